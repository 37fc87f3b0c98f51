// _tavo.cpp -- the compiled core of the Python package: a handle type and
// the loops over numpy arrays.  The Python layer (tavo/_grid.py) checks and
// broadcasts the arguments; the functions here trust the shapes and dtypes
// they are given and do the per-point work with the GIL released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "search/search.h"  // tavo_forward_arrays: the library's own, compiled in
#include "tavo.h"

namespace py = pybind11;

namespace {

// One loaded grid.  Transformations, searches, dumps and listings only read
// the handle and take the lock shared; validation and writing repair the
// kept header images in place and take it exclusively, so that Python
// threads can share one grid without following the library's rules by hand.
struct Handle {
  TAVO_HDR *hdr;
  std::shared_mutex lock;
  // The bytes a handle loaded from memory may read on demand: released
  // after the handle (members go after the destructor's body).
  py::object data;

  explicit Handle(TAVO_HDR *h, py::object bytes = py::none()) : hdr(h), data(std::move(bytes)) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { tavo_delete(hdr); }
};

// Collects what the library prints on a stream into a string.
class Capture {
 public:
  Capture() : fp_(open_memstream(&buf_, &size_)) {
    if (fp_ == nullptr) throw std::bad_alloc();
  }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  ~Capture() {
    if (fp_ != nullptr) std::fclose(fp_);
    std::free(buf_);
  }
  FILE *stream() { return fp_; }
  std::string text() {
    std::fclose(fp_);
    fp_ = nullptr;
    return std::string(buf_ == nullptr ? "" : buf_, size_);
  }

 private:
  char *buf_ = nullptr;
  size_t size_ = 0;
  FILE *fp_;
};

// An 8-byte (or NUL-terminated) text of the file, without its padding.
py::str clean_text(const char *s, size_t max_len) {
  size_t n = 0;
  while (n < max_len && s[n] != '\0') n++;
  size_t b = 0;
  while (b < n && (s[b] == ' ' || s[b] == '\t')) b++;
  while (n > b && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  PyObject *o = PyUnicode_DecodeLatin1(s + b, static_cast<Py_ssize_t>(n - b), nullptr);
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// ---- walking n-dimensional strided arrays ----

constexpr int MAX_DIMS = 32;

// The common shape of a set of same-shaped arrays, with adjacent
// dimensions merged where every array's strides allow it, so that the
// usual contiguous or simply strided arrays are walked as one dimension.
struct Layout {
  int ndim = 0;
  ssize_t shape[MAX_DIMS];
  ssize_t count = 1;
};

struct Flat;

class Cursor {
 public:
  Cursor() = default;
  Cursor(char *ptr, const Layout &layout, const ssize_t *strides)
      : ptr_(ptr), ndim_(layout.ndim), shape_(layout.shape) {
    std::copy(strides, strides + ndim_, strides_);
    std::fill(index_, index_ + ndim_, 0);
  }
  double get() const {
    double v;
    std::memcpy(&v, ptr_, sizeof v);
    return v;
  }
  void put(double v) { std::memcpy(ptr_, &v, sizeof v); }
  char *ptr() const { return ptr_; }
  // The array as one run of elements of this size with a fixed stride,
  // when it is one.
  bool flat(Flat &f, size_t size) const;
  void next() {
    int d = ndim_ - 1;
    ptr_ += strides_[d];
    while (++index_[d] == shape_[d] && d > 0) {
      ptr_ -= strides_[d] * shape_[d];
      index_[d] = 0;
      d--;
      ptr_ += strides_[d];
    }
  }

 private:
  char *ptr_ = nullptr;
  int ndim_ = 0;
  const ssize_t *shape_ = nullptr;
  ssize_t strides_[MAX_DIMS] = {};
  ssize_t index_[MAX_DIMS] = {};
};

// A one-dimensional run of elements with a fixed stride: the fast path for
// the usual arrays.
struct Flat {
  char *base = nullptr;
  ssize_t stride = 0;

  template <typename T>
  T *at(ssize_t i) const {
    return reinterpret_cast<T *>(base + i * stride);
  }
  bool contiguous(size_t size) const { return stride == static_cast<ssize_t>(size); }
};

bool Cursor::flat(Flat &f, size_t size) const {
  if (ndim_ != 1 || strides_[0] % static_cast<ssize_t>(size) != 0 ||
      reinterpret_cast<uintptr_t>(ptr_) % size != 0)
    return false;
  f.base = ptr_;
  f.stride = strides_[0];
  return true;
}

// ---- copying points in and out of the library's (lon, lat) pairs ----
//
// The library takes interleaved pairs; the caller has two arrays.  The
// forward of contiguous arrays needs no copies (tavo_forward_arrays reads
// and writes them where they lie).  For the rest, every point is copied
// into a buffer of pairs and its result out of it again, and these two
// copies are nearly all the time the binding adds to the library's: on
// contiguous arrays they move four points per two 256-bit loads and stores
// where the processor has AVX2, two per 128-bit pair otherwise.  Moves
// only: the values keep their bits.

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TAVO_PY_X86  1
#define TAVO_PY_AVX2 __attribute__((target("avx2")))

// Asked once per call: __builtin_cpu_supports reads what the runtime found
// at start-up.
bool has_avx2() { return __builtin_cpu_supports("avx2") != 0; }

TAVO_PY_AVX2 void gather_avx2(const double *a, const double *b, int m, TAVO_COORD *buf) {
  int i = 0;
  for (; i + 3 < m; i += 4) {
    const __m256d x = _mm256_loadu_pd(a + i);     // a0 a1 a2 a3
    const __m256d y = _mm256_loadu_pd(b + i);     // b0 b1 b2 b3
    const __m256d lo = _mm256_unpacklo_pd(x, y);  // a0 b0 a2 b2
    const __m256d hi = _mm256_unpackhi_pd(x, y);  // a1 b1 a3 b3
    _mm256_storeu_pd(buf[i], _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(buf[i + 2], _mm256_permute2f128_pd(lo, hi, 0x31));
  }
  for (; i < m; i++) {
    buf[i][0] = a[i];
    buf[i][1] = b[i];
  }
}

// stream: the outputs are too large to stay in the caches, so their lines
// are written without being read first (non-temporal stores), when both
// are on the same 32-byte phase.
TAVO_PY_AVX2 void scatter_avx2(const TAVO_COORD *buf, int m, double *a, double *b, bool stream) {
  int i = 0;
  const uintptr_t phase = reinterpret_cast<uintptr_t>(a) % 32;
  stream = stream && phase % sizeof(double) == 0 && phase == reinterpret_cast<uintptr_t>(b) % 32;
  if (stream) {
    for (; i < m && reinterpret_cast<uintptr_t>(a + i) % 32 != 0; i++) {
      a[i] = buf[i][0];
      b[i] = buf[i][1];
    }
  }
  for (; i + 3 < m; i += 4) {
    const __m256d p = _mm256_loadu_pd(buf[i]);             // a0 b0 a1 b1
    const __m256d q = _mm256_loadu_pd(buf[i + 2]);         // a2 b2 a3 b3
    const __m256d x = _mm256_permute2f128_pd(p, q, 0x20);  // a0 b0 a2 b2
    const __m256d y = _mm256_permute2f128_pd(p, q, 0x31);  // a1 b1 a3 b3
    if (stream) {
      _mm256_stream_pd(a + i, _mm256_unpacklo_pd(x, y));
      _mm256_stream_pd(b + i, _mm256_unpackhi_pd(x, y));
    } else {
      _mm256_storeu_pd(a + i, _mm256_unpacklo_pd(x, y));
      _mm256_storeu_pd(b + i, _mm256_unpackhi_pd(x, y));
    }
  }
  for (; i < m; i++) {
    a[i] = buf[i][0];
    b[i] = buf[i][1];
  }
}
#else
bool has_avx2() { return false; }
#endif

void gather_sse2(const double *a, const double *b, int m, TAVO_COORD *buf) {
  int i = 0;
#ifdef __SSE2__
  for (; i + 1 < m; i += 2) {
    const __m128d x = _mm_loadu_pd(a + i);
    const __m128d y = _mm_loadu_pd(b + i);
    _mm_storeu_pd(buf[i], _mm_unpacklo_pd(x, y));
    _mm_storeu_pd(buf[i + 1], _mm_unpackhi_pd(x, y));
  }
#endif
  for (; i < m; i++) {
    buf[i][0] = a[i];
    buf[i][1] = b[i];
  }
}

void scatter_sse2(const TAVO_COORD *buf, int m, double *a, double *b, bool stream) {
  int i = 0;
#ifdef __SSE2__
  const uintptr_t phase = reinterpret_cast<uintptr_t>(a) % 16;
  stream = stream && phase % sizeof(double) == 0 && phase == reinterpret_cast<uintptr_t>(b) % 16;
  if (stream && phase != 0 && m > 0) {
    a[0] = buf[0][0];
    b[0] = buf[0][1];
    i = 1;
  }
  for (; i + 1 < m; i += 2) {
    const __m128d p = _mm_loadu_pd(buf[i]);
    const __m128d q = _mm_loadu_pd(buf[i + 1]);
    if (stream) {
      _mm_stream_pd(a + i, _mm_unpacklo_pd(p, q));
      _mm_stream_pd(b + i, _mm_unpackhi_pd(p, q));
    } else {
      _mm_storeu_pd(a + i, _mm_unpacklo_pd(p, q));
      _mm_storeu_pd(b + i, _mm_unpackhi_pd(p, q));
    }
  }
#else
  (void)stream;
#endif
  for (; i < m; i++) {
    a[i] = buf[i][0];
    b[i] = buf[i][1];
  }
}

// Both coordinates of points start.. start + m - 1 into buf.
void gather(bool avx2, const Flat &lon, const Flat &lat, ssize_t start, int m, TAVO_COORD *buf) {
  if (lon.contiguous(sizeof(double)) && lat.contiguous(sizeof(double))) {
#ifdef TAVO_PY_X86
    if (avx2) return gather_avx2(lon.at<double>(start), lat.at<double>(start), m, buf);
#endif
    return gather_sse2(lon.at<double>(start), lat.at<double>(start), m, buf);
  }
  for (int i = 0; i < m; i++) {
    buf[i][0] = *lon.at<double>(start + i);
    buf[i][1] = *lat.at<double>(start + i);
  }
}

// The results of points start.. start + m - 1 out of buf into both outputs.
void scatter(bool avx2, const TAVO_COORD *buf, const Flat &lon, const Flat &lat, ssize_t start,
             int m, bool stream) {
  if (lon.contiguous(sizeof(double)) && lat.contiguous(sizeof(double))) {
#ifdef TAVO_PY_X86
    if (avx2) return scatter_avx2(buf, m, lon.at<double>(start), lat.at<double>(start), stream);
#endif
    return scatter_sse2(buf, m, lon.at<double>(start), lat.at<double>(start), stream);
  }
  for (int i = 0; i < m; i++) {
    *lon.at<double>(start + i) = buf[i][0];
    *lat.at<double>(start + i) = buf[i][1];
  }
}

// mask[i]: whether point i was transformed, by its outcome.
void mark(const unsigned char *why, int m, unsigned char *mask) {
  for (int i = 0; i < m; i++)
    mask[i] = static_cast<unsigned char>(why[i] == TAVO_OUTCOME_INSIDE) |
              static_cast<unsigned char>(why[i] == TAVO_OUTCOME_FADED);
}

// Refuses what the Python layer should never pass: the loops below rely on
// the element types.
void check_array(const py::array &a, char kind, ssize_t itemsize, bool write, const char *what) {
  if (a.dtype().kind() != kind || a.itemsize() != itemsize)
    throw py::type_error(std::string(what) + ": wrong element type");
  if (write && !a.writeable()) throw py::value_error(std::string(what) + ": read-only");
}

// Builds the merged layout of arrays (all of the first one's shape) and a
// cursor for each.
Layout plan(const std::vector<py::array *> &arrays, std::vector<Cursor> &cursors) {
  const py::array &first = *arrays[0];
  int nd = static_cast<int>(first.ndim());
  if (nd > MAX_DIMS) throw py::value_error("too many dimensions");
  for (const py::array *a : arrays) {
    if (a->ndim() != nd) throw py::value_error("arrays differ in shape");
    for (int d = 0; d < nd; d++)
      if (a->shape(d) != first.shape(d)) throw py::value_error("arrays differ in shape");
  }

  Layout layout;
  std::vector<std::vector<ssize_t>> strides(arrays.size());
  for (int d = 0; d < nd; d++) {
    ssize_t len = first.shape(d);
    layout.count *= len;
    if (len == 1) continue;  // a dimension of one element moves nothing
    bool merge = layout.ndim > 0;
    for (size_t k = 0; merge && k < arrays.size(); k++)
      merge = strides[k].back() == arrays[k]->strides(d) * len;
    if (merge) {
      layout.shape[layout.ndim - 1] *= len;
      for (size_t k = 0; k < arrays.size(); k++) strides[k].back() = arrays[k]->strides(d);
    } else {
      layout.shape[layout.ndim++] = len;
      for (size_t k = 0; k < arrays.size(); k++) strides[k].push_back(arrays[k]->strides(d));
    }
  }
  if (layout.ndim == 0) {  // a scalar, or only dimensions of length one
    layout.ndim = 1;
    layout.shape[0] = 1;
    for (auto &s : strides) s.push_back(0);
  }
  cursors.clear();
  for (size_t k = 0; k < arrays.size(); k++)
    cursors.emplace_back(static_cast<char *>(const_cast<void *>(arrays[k]->data())), layout,
                         strides[k].data());
  return layout;
}

// Points handed to the library per call: their 32 KB buffer stays in the
// caches nearest the core while the library works on it.
constexpr int CHUNK = 2048;

// New outputs of at least this many points are written with streaming
// stores: their pages were just zeroed by the kernel, and reading their
// lines back for the stores only costs.  Outputs the caller gives (out=)
// are often reused and still cached, where plain stores are faster.
constexpr ssize_t STREAM_MIN = 1 << 16;

// Transforms lon/lat into out_lon/out_lat (which may be the inputs
// themselves).  outcome (uint8, or None) receives each point's
// TAVO_OUTCOME_* value, mask (bool, or None) whether the point was
// transformed (inside a grid or in a fade band).  fresh: the outputs are new
// arrays (see STREAM_MIN).  Returns the library's count of changed points.
//
// One pass over the points, a chunk at a time: the forward of contiguous
// arrays goes to the library as they are; otherwise the chunk's pairs are
// gathered into a buffer that stays in the caches nearest the core,
// transformed there, and scattered out.  A contiguous outcome array takes
// the library's outcomes where they are written, and the mask is made from
// them while they are still cached.
long long transform(py::object hobj, py::array lon, py::array lat, py::array out_lon,
                    py::array out_lat, py::object mask_obj, py::object outcome_obj,
                    double deg_factor, int direction, unsigned int flags, bool fresh) {
  Handle &h = hobj.cast<Handle &>();
  py::array mask, outcome;
  std::vector<py::array *> arrays = {&lon, &lat, &out_lon, &out_lat};
  check_array(lon, 'f', 8, false, "lon");
  check_array(lat, 'f', 8, false, "lat");
  check_array(out_lon, 'f', 8, true, "lon_out");
  check_array(out_lat, 'f', 8, true, "lat_out");
  const bool with_mask = !mask_obj.is_none();
  const bool with_outcome = !outcome_obj.is_none();
  if (with_mask) {
    mask = mask_obj.cast<py::array>();
    check_array(mask, 'b', 1, true, "mask");
    arrays.push_back(&mask);
  }
  if (with_outcome) {
    outcome = outcome_obj.cast<py::array>();
    check_array(outcome, 'u', 1, true, "outcome");
    arrays.push_back(&outcome);
  }
  const size_t k_mask = 4, k_outcome = with_mask ? 5 : 4;
  std::vector<Cursor> c;
  Layout layout = plan(arrays, c);
  long long changed = 0;

  py::gil_scoped_release nogil;
  std::shared_lock<std::shared_mutex> read(h.lock);
  Flat f[4], f_mask, f_outcome;
  bool flat = layout.ndim == 1;
  for (int k = 0; flat && k < 4; k++) flat = c[k].flat(f[k], sizeof(double));
  // The forward of four contiguous arrays reads and writes them where they
  // lie, with no pairs between them and the library.
  bool direct = flat && direction != 0;
  for (int k = 0; direct && k < 4; k++) direct = f[k].contiguous(sizeof(double));
  // Left uninitialised: every pair is written before it is read.
  std::unique_ptr<TAVO_COORD[]> buf(
      direct ? nullptr : new TAVO_COORD[std::min<ssize_t>(CHUNK, layout.count)]);
  const bool mask_flat = flat && with_mask && c[k_mask].flat(f_mask, 1) && f_mask.contiguous(1);
  const bool outcome_flat =
      flat && with_outcome && c[k_outcome].flat(f_outcome, 1) && f_outcome.contiguous(1);
  // The outcomes go straight into a contiguous outcome array, else into
  // why, from where the mask and other outcome arrays take them.
  std::unique_ptr<unsigned char[]> why(
      (with_mask || with_outcome) && !outcome_flat ? new unsigned char[CHUNK] : nullptr);
  const bool stream = flat && !direct && fresh && layout.count >= STREAM_MIN;
  const bool avx2 = has_avx2();
  for (ssize_t start = 0; start < layout.count; start += CHUNK) {
    const int m = static_cast<int>(std::min<ssize_t>(CHUNK, layout.count - start));
    unsigned char *why_ptr = outcome_flat ? f_outcome.at<unsigned char>(start) : why.get();
    if (direct) {
      changed +=
          tavo_forward_arrays(h.hdr, deg_factor, m, f[0].at<double>(start), f[1].at<double>(start),
                              f[2].at<double>(start), f[3].at<double>(start), flags, why_ptr);
    } else if (flat) {
      gather(avx2, f[0], f[1], start, m, buf.get());
      changed += tavo_transform_ex(h.hdr, deg_factor, m, buf.get(), direction, flags, why_ptr);
      scatter(avx2, buf.get(), f[2], f[3], start, m, stream);
    } else {
      for (int i = 0; i < m; i++) {
        buf[i][0] = c[0].get();
        buf[i][1] = c[1].get();
        c[0].next();
        c[1].next();
      }
      changed += tavo_transform_ex(h.hdr, deg_factor, m, buf.get(), direction, flags, why_ptr);
      for (int i = 0; i < m; i++) {
        c[2].put(buf[i][0]);
        c[3].put(buf[i][1]);
        c[2].next();
        c[3].next();
      }
    }
    if (mask_flat) {
      mark(why_ptr, m, f_mask.at<unsigned char>(start));
    } else if (with_mask) {
      unsigned char done[CHUNK];
      mark(why_ptr, m, done);
      for (int i = 0; i < m; i++) {
        *c[k_mask].ptr() = static_cast<char>(done[i]);
        c[k_mask].next();
      }
    }
    for (int i = 0; with_outcome && !outcome_flat && i < m; i++) {
      *c[k_outcome].ptr() = static_cast<char>(why[i]);
      c[k_outcome].next();
    }
  }
#ifdef __SSE2__
  if (stream) _mm_sfence();
#endif
  return changed;
}

// For each point the governing record's number in the file (-1 for none)
// into rec_out (int32) and its status into status_out (int8).
void find(py::object hobj, py::array lon, py::array lat, py::array rec_out, py::array status_out,
          double deg_factor) {
  Handle &h = hobj.cast<Handle &>();
  std::vector<py::array *> arrays = {&lon, &lat, &rec_out, &status_out};
  check_array(lon, 'f', 8, false, "lon");
  check_array(lat, 'f', 8, false, "lat");
  check_array(rec_out, 'i', 4, true, "rec_out");
  check_array(status_out, 'i', 1, true, "status_out");
  std::vector<Cursor> c;
  Layout layout = plan(arrays, c);
  const double factor = deg_factor <= 0.0 ? 1.0 : deg_factor;

  py::gil_scoped_release nogil;
  std::shared_lock<std::shared_mutex> read(h.lock);
  for (ssize_t i = 0; i < layout.count; i++) {
    int status = TAVO_STATUS_NOT_FOUND;
    const TAVO_REC *r = tavo_find_rec(h.hdr, c[0].get() * factor, c[1].get() * factor, &status);
    int32_t rec = r == nullptr ? -1 : static_cast<int32_t>(r - h.hdr->recs);
    int8_t st = static_cast<int8_t>(status);
    std::memcpy(c[2].ptr(), &rec, sizeof rec);
    std::memcpy(c[3].ptr(), &st, sizeof st);
    for (Cursor &k : c) k.next();
  }
}

// The values of the grid at each point (tavo_values), into flat
// contiguous outputs of the points' count: rec_out (int32, the record's
// number or -1), status_out (int8), outcome_out (uint8), has_acc_out
// (bool) and numbers_out (float64, ten rows of one number per point, in the
// order of TAVO_VALUES: dlon, dlat, lon_shift, lat_shift, east, north,
// lon_accuracy, lat_accuracy, east_accuracy, north_accuracy).  Returns the
// count of points with a shift.
long long point_values(py::object hobj, py::array lon, py::array lat, py::array rec_out,
                       py::array status_out, py::array outcome_out, py::array has_acc_out,
                       py::array numbers_out, double deg_factor) {
  Handle &h = hobj.cast<Handle &>();
  std::vector<py::array *> arrays = {&lon, &lat};
  check_array(lon, 'f', 8, false, "lon");
  check_array(lat, 'f', 8, false, "lat");
  check_array(rec_out, 'i', 4, true, "rec_out");
  check_array(status_out, 'i', 1, true, "status_out");
  check_array(outcome_out, 'u', 1, true, "outcome_out");
  check_array(has_acc_out, 'b', 1, true, "has_acc_out");
  check_array(numbers_out, 'f', 8, true, "numbers_out");
  std::vector<Cursor> c;
  Layout layout = plan(arrays, c);
  const ssize_t n = layout.count;
  for (const py::array *a : {&rec_out, &status_out, &outcome_out, &has_acc_out})
    if (a->size() != n || !(a->flags() & py::array::c_style))
      throw py::value_error("values: outputs must be contiguous, one entry per point");
  if (numbers_out.size() != 10 * n || !(numbers_out.flags() & py::array::c_style))
    throw py::value_error("values: numbers_out must be contiguous, ten rows of the points");
  auto *rec = static_cast<int32_t *>(rec_out.mutable_data());
  auto *status = static_cast<int8_t *>(status_out.mutable_data());
  auto *outcome = static_cast<uint8_t *>(outcome_out.mutable_data());
  auto *has_acc = static_cast<bool *>(has_acc_out.mutable_data());
  auto *numbers = static_cast<double *>(numbers_out.mutable_data());
  long long with_shift = 0;

  py::gil_scoped_release nogil;
  std::shared_lock<std::shared_mutex> read(h.lock);
  const ssize_t size = std::min<ssize_t>(CHUNK, n);
  std::unique_ptr<TAVO_COORD[]> buf(new TAVO_COORD[size]);
  std::vector<TAVO_VALUES> got(size);
  for (ssize_t start = 0; start < n; start += CHUNK) {
    int m = static_cast<int>(std::min<ssize_t>(CHUNK, n - start));
    for (int i = 0; i < m; i++) {
      buf[i][0] = c[0].get();
      buf[i][1] = c[1].get();
      c[0].next();
      c[1].next();
    }
    with_shift += tavo_values(h.hdr, deg_factor, m, buf.get(), got.data());
    for (int i = 0; i < m; i++) {
      const TAVO_VALUES &v = got[i];
      ssize_t k = start + i;
      rec[k] = v.rec == nullptr ? -1 : static_cast<int32_t>(v.rec - h.hdr->recs);
      status[k] = static_cast<int8_t>(v.status);
      outcome[k] = static_cast<uint8_t>(v.outcome);
      has_acc[k] = v.has_accuracy != 0;
      const double row[10] = {v.dlon,          v.dlat,          v.lon_shift,    v.lat_shift,
                              v.east,          v.north,         v.lon_accuracy, v.lat_accuracy,
                              v.east_accuracy, v.north_accuracy};
      for (int j = 0; j < 10; j++) numbers[j * n + k] = row[j];
    }
  }
  return with_shift;
}

// ---- loading and the handle's contents ----

TAVO_EXTENT *to_extent(const py::object &extent, TAVO_EXTENT &ext) {
  if (extent.is_none()) return nullptr;
  auto v = extent.cast<std::vector<double>>();
  if (v.size() != 4) throw py::value_error("extent needs four numbers");
  ext = {v[0], v[1], v[2], v[3]};
  return &ext;
}

// (handle, 0), or (None, code) when the load failed.
py::tuple loaded(TAVO_HDR *hdr, int rc, py::object data = py::none()) {
  if (rc != 0 || hdr == nullptr) {
    tavo_delete(hdr);
    return py::make_tuple(py::none(), rc != 0 ? rc : TAVO_ERR_NO_MEMORY);
  }
  auto *h = new Handle(hdr, std::move(data));
  return py::make_tuple(py::cast(h, py::return_value_policy::take_ownership), 0);
}

py::tuple load(const py::bytes &path, bool keep_orig, bool read_data, py::object extent) {
  std::string p = path;
  TAVO_EXTENT ext{};
  TAVO_EXTENT *e = to_extent(extent, ext);
  int rc = 0;
  TAVO_HDR *hdr;
  {
    py::gil_scoped_release nogil;
    hdr = tavo_load_file(p.c_str(), keep_orig, read_data, e, &rc);
  }
  return loaded(hdr, rc);
}

// Loads from the bytes of a whole file.  The handle keeps the bytes object
// (immutable), which a binary file loaded on demand reads from.
py::tuple load_buffer(const py::bytes &data, int filetype, bool keep_orig, bool read_data,
                      py::object extent) {
  TAVO_EXTENT ext{};
  TAVO_EXTENT *e = to_extent(extent, ext);
  char *ptr = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(data.ptr(), &ptr, &size) != 0) throw py::error_already_set();
  int rc = 0;
  TAVO_HDR *hdr;
  {
    py::gil_scoped_release nogil;
    hdr = tavo_load_buffer(ptr, static_cast<size_t>(size), filetype, keep_orig, read_data, e, &rc);
  }
  return loaded(hdr, rc, data);
}

// A read-only view of one record's value pairs, kept alive by the handle.
py::object values(py::object hobj, const TAVO_REC &r, const TAVO_SHIFT *v) {
  if (v == nullptr) return py::none();
  std::vector<ssize_t> shape;
  if (r.nrows > 0 && r.ncols > 0 && static_cast<long long>(r.nrows) * r.ncols == r.num)
    shape = {r.nrows, r.ncols, 2};
  else shape = {std::max(r.num, 0), 2};
  py::array_t<float> a(shape, reinterpret_cast<const float *>(v), hobj);
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return std::move(a);
}

py::list records(py::object hobj) {
  Handle &h = hobj.cast<Handle &>();
  std::shared_lock<std::shared_mutex> read(h.lock);
  const TAVO_HDR *hdr = h.hdr;
  py::list out;
  for (int i = 0; hdr->recs != nullptr && i < hdr->num_recs; i++) {
    const TAVO_REC &r = hdr->recs[i];
    py::dict d;
    d["index"] = r.rec_num;
    d["active"] = r.active != 0;
    d["name"] = clean_text(r.record_name, sizeof r.record_name);
    d["parent_name"] = clean_text(r.parent_name, sizeof r.parent_name);
    d["parent"] = r.parent == nullptr ? py::object(py::none()) : py::int_(r.parent->rec_num);
    py::list children;
    for (const TAVO_REC *k = r.sub; k != nullptr; k = k->next) children.append(k->rec_num);
    d["children"] = children;
    d["count"] = r.num;
    d["nrows"] = r.nrows;
    d["ncols"] = r.ncols;
    d["lat_min"] = r.lat_min;
    d["lat_max"] = r.lat_max;
    d["lat_inc"] = r.lat_inc;
    d["lon_min"] = r.lon_min;
    d["lon_max"] = r.lon_max;
    d["lon_inc"] = r.lon_inc;
    d["shifts"] = values(hobj, r, r.shifts);
    d["accuracies"] = values(hobj, r, r.accurs);
    if (hdr->subfiles != nullptr) {
      const TAVO_FILE_SF &sf = hdr->subfiles[i];
      d["created"] = clean_text(sf.s_created, sizeof sf.s_created);
      d["updated"] = clean_text(sf.s_updated, sizeof sf.s_updated);
    } else {
      d["created"] = py::none();
      d["updated"] = py::none();
    }
    out.append(d);
  }
  return out;
}

py::dict header(py::object hobj) {
  Handle &h = hobj.cast<Handle &>();
  std::shared_lock<std::shared_mutex> read(h.lock);
  const TAVO_HDR *hdr = h.hdr;
  py::dict d;
  d["gs_type"] = clean_text(hdr->gs_type, sizeof hdr->gs_type);
  d["num_file"] = hdr->num_recs;
  d["lat_min"] = hdr->lat_min;
  d["lat_max"] = hdr->lat_max;
  d["lon_min"] = hdr->lon_min;
  d["lon_max"] = hdr->lon_max;
  d["fixed"] = hdr->fixed;
  d["shift_to_seconds"] = hdr->dat_conv;
  const TAVO_FILE_OV *ov = hdr->overview;
  py::object none = py::none();
  d["num_orec"] = ov ? py::object(py::int_(ov->i_num_orec)) : none;
  d["num_srec"] = ov ? py::object(py::int_(ov->i_num_srec)) : none;
  d["version"] = ov ? py::object(clean_text(ov->s_version, 8)) : none;
  d["system_f"] = ov ? py::object(clean_text(ov->s_system_f, 8)) : none;
  d["system_t"] = ov ? py::object(clean_text(ov->s_system_t, 8)) : none;
  d["major_f"] = ov ? py::object(py::float_(ov->d_major_f)) : none;
  d["minor_f"] = ov ? py::object(py::float_(ov->d_minor_f)) : none;
  d["major_t"] = ov ? py::object(py::float_(ov->d_major_t)) : none;
  d["minor_t"] = ov ? py::object(py::float_(ov->d_minor_t)) : none;
  return d;
}

// ---- writing and reports ----

int write_file(py::object hobj, const py::bytes &path, int byte_order) {
  Handle &h = hobj.cast<Handle &>();
  std::string p = path;
  py::gil_scoped_release nogil;
  std::unique_lock<std::shared_mutex> excl(h.lock);
  return tavo_write_file(h.hdr, p.c_str(), byte_order);
}

py::tuple validate(py::object hobj) {
  Handle &h = hobj.cast<Handle &>();
  int rc;
  std::string text;
  {
    py::gil_scoped_release nogil;
    std::unique_lock<std::shared_mutex> excl(h.lock);
    Capture cap;
    rc = tavo_validate(h.hdr, cap.stream());
    text = cap.text();
  }
  return py::make_tuple(rc, py::bytes(text));
}

py::bytes dump(py::object hobj, int mode) {
  Handle &h = hobj.cast<Handle &>();
  std::string text;
  {
    py::gil_scoped_release nogil;
    std::shared_lock<std::shared_mutex> read(h.lock);
    Capture cap;
    tavo_dump(h.hdr, cap.stream(), mode);
    text = cap.text();
  }
  return py::bytes(text);
}

py::bytes list(py::object hobj, int mode, bool heading) {
  Handle &h = hobj.cast<Handle &>();
  std::string text;
  {
    py::gil_scoped_release nogil;
    std::shared_lock<std::shared_mutex> read(h.lock);
    Capture cap;
    tavo_list(h.hdr, cap.stream(), mode, heading);
    text = cap.text();
  }
  return py::bytes(text);
}

}  // namespace

PYBIND11_MODULE(_tavo, m) {
  m.doc() = "Compiled core of the tavo package; use the tavo module instead.";
  py::class_<Handle>(m, "Handle").def_property_readonly("path", [](const Handle &h) {
    return py::bytes(h.hdr->path);
  });
  // The header's constants, so that the Python layer copies none of them.
  m.attr("VERSION") = TAVO_VERSION_STRING;
  m.attr("FILE_TYPE_UNKNOWN") = TAVO_FILE_TYPE_UNKNOWN;
  m.attr("FILE_TYPE_BIN") = TAVO_FILE_TYPE_BIN;
  m.attr("FILE_TYPE_ASC") = TAVO_FILE_TYPE_ASC;
  m.attr("FILE_TYPE_TIF") = TAVO_FILE_TYPE_TIF;
#ifdef TAVO_PY_GEOTIFF
  m.attr("GEOTIFF") = true;  // built with libtiff: .tif files load
#else
  m.attr("GEOTIFF") = false;
#endif
  m.attr("STATUS_NOT_FOUND") = TAVO_STATUS_NOT_FOUND;
  m.attr("STATUS_INSIDE") = TAVO_STATUS_INSIDE;
  m.attr("STATUS_NORTH_EDGE") = TAVO_STATUS_NORTH_EDGE;
  m.attr("STATUS_WEST_EDGE") = TAVO_STATUS_WEST_EDGE;
  m.attr("STATUS_NW_CORNER") = TAVO_STATUS_NW_CORNER;
  m.attr("STATUS_NEAR") = TAVO_STATUS_NEAR;
  m.attr("OUTCOME_OUTSIDE") = TAVO_OUTCOME_OUTSIDE;
  m.attr("OUTCOME_INSIDE") = TAVO_OUTCOME_INSIDE;
  m.attr("OUTCOME_FADED") = TAVO_OUTCOME_FADED;
  m.attr("OUTCOME_NOT_CONVERGED") = TAVO_OUTCOME_NOT_CONVERGED;
  m.attr("OUTCOME_UNREADABLE") = TAVO_OUTCOME_UNREADABLE;
  m.attr("TRANSFORM_NO_FADE") = TAVO_TRANSFORM_NO_FADE;
  m.attr("ENDIAN_INPUT_FILE") = TAVO_ENDIAN_INPUT_FILE;
  m.attr("ENDIAN_BIG") = TAVO_ENDIAN_BIG;
  m.attr("ENDIAN_LITTLE") = TAVO_ENDIAN_LITTLE;
  m.attr("ENDIAN_NATIVE") = TAVO_ENDIAN_NATIVE;
  m.attr("DUMP_HDRS_EXT") = TAVO_DUMP_HDRS_EXT;
  m.attr("DUMP_HDRS_INT") = TAVO_DUMP_HDRS_INT;
  m.attr("DUMP_SUMMARY") = TAVO_DUMP_SUMMARY;
  m.attr("DUMP_DATA") = TAVO_DUMP_DATA;
  m.attr("DUMP_DATA_ACC") = TAVO_DUMP_DATA_ACC;
  m.attr("LIST_SUMMARY") = TAVO_LIST_SUMMARY;
  m.attr("ERR_INV_EXTENT") = TAVO_ERR_INV_EXTENT;
  m.attr("ERR_ORIG_DATA_NOT_KEPT") = TAVO_ERR_ORIG_DATA_NOT_KEPT;
  m.attr("ERR_DATA_NOT_READ") = TAVO_ERR_DATA_NOT_READ;
  m.attr("ERR_CANNOT_OPEN_FILE") = TAVO_ERR_CANNOT_OPEN_FILE;
  m.attr("ERR_UNKNOWN_FILE_TYPE") = TAVO_ERR_UNKNOWN_FILE_TYPE;
  m.attr("ERR_NO_GEOTIFF") = TAVO_ERR_NO_GEOTIFF;
  m.def("load", &load);
  m.def("load_buffer", &load_buffer);
  m.def("transform", &transform);
  m.def("find", &find);
  m.def("values", &point_values);
  m.def("records", &records);
  m.def("header", &header);
  m.def("write", &write_file);
  m.def("validate", &validate);
  m.def("dump", &dump);
  m.def("list", &list);
  m.def("errmsg", [](int code) { return std::string(tavo_errmsg(code, nullptr)); });
  m.def("filetype", [](const py::bytes &path) {
    std::string p = path;
    return tavo_filetype(p.c_str());
  });
}
