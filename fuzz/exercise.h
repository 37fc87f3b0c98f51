// exercise.h -- runs every operation of the library on whatever a load
// returns, and checks the few promises that hold for any input at all.
//
// Shared by the fuzz targets (which trap on a broken promise, so that the
// fuzzer keeps the input) and by the hostile-input tests (which report it).
// Only the public and internal headers are used: no test framework here.
#ifndef TAVO_FUZZ_EXERCISE_H
#define TAVO_FUZZ_EXERCISE_H

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "tavo_test_internal.h"

namespace tavo_exercise {

// Broken promises, one line each; empty when all held.
struct Report {
  std::vector<std::string> problems;
  void fail(const std::string &what) { problems.push_back(what); }
};

// A stream that swallows everything, opened once per process: the reports
// must be formatted (that is where a bad value would bite), not kept.
inline FILE *null_stream() {
  static FILE *fp = std::fopen("/dev/null", "w");
  return fp;
}

// A path of this process's own in the temporary folder, ending in the given
// extension, so that parallel fuzzers and tests never share a file.
inline std::string private_path(const std::string &tag, const std::string &ext) {
  const char *dir = std::getenv("TMPDIR");
  std::string base = (dir && *dir) ? dir : "/tmp";
  return base + "/tavo-" + tag + "-" + std::to_string(static_cast<long>(getpid())) + ext;
}

inline bool write_bytes(const std::string &path, const void *data, size_t size) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  bool ok = (size == 0 || std::fwrite(data, 1, size, fp) == size);
  return std::fclose(fp) == 0 && ok;
}

// The points every handle is asked about: around each of its first active
// records (inside, on every edge and corner, a quarter cell out in the
// one-cell band, far outside), plus values no grid can hold.
inline std::vector<std::array<double, 2>> probe_points(const TAVO_HDR *hdr) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::array<double, 2>> pts = {
      {0.0, 0.0},   {-0.0, -0.0},  {nan, 0.0},    {0.0, nan},      {nan, nan},
      {inf, 0.0},   {0.0, -inf},   {-inf, inf},   {1e308, 1e308},  {-1e308, 1e308},
      {1e308, 0.0}, {0.0, -1e308}, {180.0, 90.0}, {-180.0, -90.0}, {360.0, 0.0},
  };
  if (!hdr || !hdr->recs) return pts;
  int shown = 0;
  for (int i = 0; i < hdr->num_recs && shown < 2; i++) {
    const TAVO_REC &r = hdr->recs[i];
    if (!r.active) continue;
    shown++;
    const double w = r.lon_min, e = r.lon_max, s = r.lat_min, n = r.lat_max;
    const double cx = w / 2 + e / 2, cy = s / 2 + n / 2;
    const double dx = r.lon_inc / 4, dy = r.lat_inc / 4;
    // Each edge, the middle, a quarter cell inside and outside each edge,
    // and ten cells out.
    const double xs[] = {w, cx, e, w - dx, e + dx, w + dx, e - dx, w - 40 * dx, e + 40 * dx};
    const double ys[] = {s, cy, n, s - dy, n + dy, s + dy, n - dy, s - 40 * dy, n + 40 * dy};
    for (double x : xs)
      for (double y : ys) pts.push_back({x, y});
  }
  return pts;
}

// Every read-only operation, then validation, then writing both kinds and
// loading what was written.  rc is the code the load gave with the handle.
// With full false (for files of thousands of grids) the written files are
// not loaded back and only a few dump modes run.
inline void run_all(TAVO_HDR *hdr, int rc, Report &rep, const std::string &tag, bool full = true) {
  FILE *sink = null_stream();
  const std::vector<std::array<double, 2>> pts = probe_points(hdr);

  for (const auto &p : pts) {
    int status = -1;
    const TAVO_REC *rec = tavo_find_rec(hdr, p[0], p[1], &status);
    if (status < TAVO_STATUS_NOT_FOUND || status > TAVO_STATUS_NEAR)
      rep.fail("find_rec status " + std::to_string(status) + " out of range");
    if (rec) {
      if (!hdr || !hdr->recs || rec < hdr->recs || rec >= hdr->recs + hdr->num_recs)
        rep.fail("find_rec returned a pointer outside the records");
      else if (!rec->active && rc == 0) rep.fail("find_rec returned an inactive record");
      if (status == TAVO_STATUS_NOT_FOUND) rep.fail("find_rec: record with status not-found");
    } else if (status != TAVO_STATUS_NOT_FOUND) {
      rep.fail("find_rec: no record but status " + std::to_string(status));
    }
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
      if (rec) rep.fail("find_rec found a record for a non-finite point");
    }
    (void)tavo_find_rec(hdr, p[0], p[1], nullptr);
  }

  // Forward and inverse, through each entry point, in degrees and radians
  // (and with the factor 0 that stands for degrees).
  struct Pass {
    int direction;  // 1 forward, 0 inverse, through tavo_transform; -1 tavo_inverse
    double factor;
  };
  const Pass passes[] = {{1, 1.0}, {1, 0.0}, {0, 57.29577951308232}, {-1, 1.0}};
  for (const Pass &pass : passes) {
    std::vector<std::array<double, 2>> work = pts;
    auto *coord = reinterpret_cast<TAVO_COORD *>(work.data());
    int n = static_cast<int>(work.size());
    int changed = pass.direction < 0 ? tavo_inverse(hdr, pass.factor, n, coord)
                                     : tavo_transform(hdr, pass.factor, n, coord, pass.direction);
    if (changed < 0 || changed > n) rep.fail("transform count " + std::to_string(changed));
    for (size_t i = 0; i < pts.size(); i++) {
      bool finite = std::isfinite(pts[i][0]) && std::isfinite(pts[i][1]);
      if (!finite && (std::memcmp(&work[i][0], &pts[i][0], sizeof(double)) != 0 ||
                      std::memcmp(&work[i][1], &pts[i][1], sizeof(double)) != 0))
        rep.fail("a non-finite point was changed");
    }
  }
  if (tavo_forward(hdr, 1.0, 0, nullptr) != 0) rep.fail("forward of nothing changed something");

  // The extended entry point: each outcome a known one, a point left as
  // given unless transformed, the count by the rules of the plain calls; the
  // forward never fails to converge, and without the fade nothing fades.
  for (int direction : {1, 0}) {
    for (unsigned int flags : {0u, TAVO_TRANSFORM_NO_FADE}) {
      if (hdr == nullptr || pts.empty()) break;  // a bad argument: outcomes untouched
      std::vector<std::array<double, 2>> work = pts;
      std::vector<unsigned char> outcome(pts.size(), 255);
      int n = static_cast<int>(work.size());
      int changed = tavo_transform_ex(hdr, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()),
                                      direction, flags, outcome.data());
      int moved = 0, done = 0;
      for (size_t i = 0; i < pts.size(); i++) {
        const unsigned char how = outcome[i];
        const bool same = std::memcmp(work[i].data(), pts[i].data(), sizeof(TAVO_COORD)) == 0;
        moved += !same;
        done += how == TAVO_OUTCOME_INSIDE || how == TAVO_OUTCOME_FADED;
        if (how > TAVO_OUTCOME_UNREADABLE) rep.fail("outcome " + std::to_string(how));
        if (how != TAVO_OUTCOME_INSIDE && how != TAVO_OUTCOME_FADED && !same)
          rep.fail("a point not transformed was changed, outcome " + std::to_string(how));
        if (direction == 1 && how == TAVO_OUTCOME_NOT_CONVERGED)
          rep.fail("the forward reported a point not converged");
        if (flags != 0 && how == TAVO_OUTCOME_FADED) rep.fail("a faded point without the fade");
      }
      // The forward counts every point it transforms (a zero shift too),
      // the inverse those it moved.
      if (changed < moved || changed > done || (direction == 1 && changed != done))
        rep.fail("extended count " + std::to_string(changed) + " for " + std::to_string(moved) +
                 " points changed, " + std::to_string(done) + " transformed");
    }
  }

  for (int mode = 0; mode < 64; mode++) {
    // Bit 0x08 has no meaning; the others are every combination.
    if (mode & 0x08) continue;
    if (!full && mode != 0x03 && mode != 0x07 && mode != 0x37) continue;
    tavo_dump(hdr, sink, mode);
  }
  tavo_dump(hdr, nullptr, 0x37);
  for (int mode : {0, TAVO_LIST_SUMMARY})
    for (int head : {0, 1}) tavo_list(hdr, sink, mode, head);
  tavo_list(hdr, nullptr, 0, 1);

  int v1 = tavo_validate(hdr, nullptr);
  int v2 = tavo_validate(hdr, sink);
  if (!hdr && (v1 != TAVO_ERR_NULL_HDR || v2 != TAVO_ERR_NULL_HDR))
    rep.fail("validate of no handle did not give 3");

  // Binary in every byte order, then text; the file of the loaded byte
  // order, the big-endian one and the text one are loaded back.
  struct Write {
    const char *ext;
    int order;
    bool reload;
  };
  const Write writes[] = {{".gsb", TAVO_ENDIAN_INPUT_FILE, true},
                          {".gsb", TAVO_ENDIAN_BIG, true},
                          {".gsb", TAVO_ENDIAN_LITTLE, false},
                          {".gsb", TAVO_ENDIAN_NATIVE, false},
                          {".gsb", 99, false},
                          {".gsa", TAVO_ENDIAN_INPUT_FILE, true}};
  for (const Write &w : writes) {
    const std::string out = private_path(tag + "-out", w.ext);
    std::remove(out.c_str());
    int wrc = tavo_write_file(hdr, out.c_str(), w.order);
    if (wrc == 0 && full && w.reload) {
      int lrc = -1;
      TAVO_HDR *back = tavo_load_file(out.c_str(), TAVO_TRUE, TAVO_TRUE, nullptr, &lrc);
      // What the library wrote in binary from a clean load it must read
      // back.  (A handle that came with an error is there to be inspected.)
      if (w.ext[3] == 'b' && rc == 0 && lrc != 0)
        rep.fail("written binary file loads back with " + std::to_string(lrc));
      if (back) run_all(back, lrc, rep, tag + "-back", false);
      tavo_delete(back);
    }
    std::remove(out.c_str());
  }
  (void)tavo_write_file(hdr, nullptr, 0);
}

// The extent each input is also clipped to: the middle of what a plain load
// of the file covers, or a fixed window when that gives nothing usable.
inline TAVO_EXTENT middle_extent(const TAVO_HDR *hdr) {
  TAVO_EXTENT ext = {-10.0, -10.0, 10.0, 10.0};
  if (hdr && hdr->recs && std::isfinite(hdr->lon_min) && std::isfinite(hdr->lon_max) &&
      std::isfinite(hdr->lat_min) && std::isfinite(hdr->lat_max) && hdr->lon_min < hdr->lon_max &&
      hdr->lat_min < hdr->lat_max) {
    double w = hdr->lon_max - hdr->lon_min, h = hdr->lat_max - hdr->lat_min;
    ext = {hdr->lon_min + 0.3 * w, hdr->lat_min + 0.3 * h, hdr->lon_max - 0.3 * w,
           hdr->lat_max - 0.3 * h};
  }
  return ext;
}

// One outcome of loading a path in one way.
struct Outcome {
  int keep_orig, read_data;
  bool extent;
  int rc;
  bool handle;
  int fixed;  // the handle's repair bits, 0 without a handle
};

// Loads the file at path with every combination of keep_orig and read_data,
// with and without an extent (the given one, else the middle of the file);
// every handle that comes back (with an error code too) runs every
// operation, then is deleted.
inline std::vector<Outcome> load_every_way(const std::string &path, Report &rep,
                                           const std::string &tag, bool full = true,
                                           const TAVO_EXTENT *given = nullptr) {
  std::vector<Outcome> out;
  TAVO_EXTENT ext;
  if (given) {
    ext = *given;
  } else {
    int rc0 = -1;
    TAVO_HDR *plain = tavo_load_file(path.c_str(), TAVO_FALSE, TAVO_FALSE, nullptr, &rc0);
    ext = middle_extent(plain);
    tavo_delete(plain);
  }
  for (int with_extent = 0; with_extent < 2; with_extent++) {
    for (int keep = 0; keep < 2; keep++) {
      for (int data = 0; data < 2; data++) {
        TAVO_EXTENT e = ext;
        int rc = -12345;
        TAVO_HDR *h = tavo_load_file(path.c_str(), keep, data, with_extent ? &e : nullptr, &rc);
        if (rc == -12345) rep.fail("load stored no code");
        if (h && h->num_recs < 0) rep.fail("handle with a negative record count");
        // Only a clean binary or GeoTIFF load without data keeps its file
        // open.
        if (h && h->fp && (rc != 0 || data || h->file_type == TAVO_FILE_TYPE_ASC))
          rep.fail("file left open (code " + std::to_string(rc) + ")");
        // A text file loads only numbers: every value it held is finite.
        if (h && rc == 0 && h->file_type == TAVO_FILE_TYPE_ASC && h->recs) {
          for (int i = 0; i < h->num_recs; i++) {
            const TAVO_REC &r = h->recs[i];
            for (const TAVO_SHIFT *a : {r.shifts, r.accurs}) {
              for (int k = 0; a && k < r.num; k++)
                if (!std::isfinite(a[k][0]) || !std::isfinite(a[k][1]))
                  rep.fail("a text load gave a value that is not finite");
            }
          }
        }
        out.push_back({keep, data, with_extent != 0, rc, h != nullptr, h ? h->fixed : 0});
        run_all(h, rc, rep, tag, full);
        tavo_delete(h);
      }
    }
  }
  return out;
}

}  // namespace tavo_exercise

#endif
