// validate.cpp -- tavo validate and tavo convert, and the repairs they
// share.
//
// The library's report says what it found in its own fixed words; the
// tool adds one verdict line per file that a person or a script can act
// on: clean, repairable (only header texts or the end record need mending,
// which convert does), invalid (a fault in the geometry, the counts or the
// tree) or unloadable.  The header fields that were repaired and the faults
// come from the library's findings, one struct each.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geotiff.h"
#include "json.h"
#include "tool.h"

namespace tool {
namespace {

constexpr int REPAIRS_ONLY = TAVO_ERR_FILE_NEEDS_FIXING;

// One repair: the field it is about, and what it does.
struct Repair {
  std::string field;
  std::string what;
  bool gate_safe = true;  // a header text or the end record's filler
};

struct Analysis {
  int rc = 0;
  std::string report;  // the library's report
  std::vector<Repair> repairs;
  std::vector<std::string> faults;  // the report's fault lines, without indent
  std::string verdict() const {
    if (rc == 0) return "clean";
    return rc == REPAIRS_ONLY ? "repairable" : "invalid";
  }
};

std::string quoted(const char *field) {
  std::string s = "\"";
  for (int i = 0; i < 8; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  size_t end = s.find_last_not_of(' ');
  return s.substr(0, end + 1) + "\"";
}

// A header field the library mended in its image: named by its keyword,
// with the bytes it held and holds.
Repair field_repair(const TAVO_FINDING &f) {
  std::string where = f.rec >= 0 ? "sub-grid " + std::to_string(f.rec) + " " : "";
  std::string what = std::string(f.keyword ? "keyword " : "text ") + quoted(f.before) +
                     " becomes " + quoted(f.after);
  return Repair{where + f.field, what, true};
}

// A fault as one line: the report's item line, then its values in
// parentheses, as "record   1: LAT_MIN >= LAT_MAX (LAT_MIN = 1, LAT_MAX = 1)".
std::string fault_line(const TAVO_FINDING &f) {
  std::string s = f.line;
  for (int i = 0; i < f.num_values; ++i)
    s += std::string(i == 0 ? " (" : ", ") + f.values[i].label + " = " + f.values[i].text;
  return f.num_values > 0 ? s + ")" : s;
}

// The repairs that the loader recorded in hdr->fixed and that the images do
// not show: named by field where the library's words do not.
// gs is the GS_TYPE text as the file held it, quoted.
void load_repairs(const TAVO_HDR *hdr, const std::string &gs, std::vector<Repair> *out) {
  int fixed = hdr->fixed;
  if ((fixed & TAVO_FIX_LOWERCASE) != 0)
    out->push_back(Repair{"GS_TYPE", gs + " in lower case, read as " + quoted(hdr->gs_type), true});
  if ((fixed & TAVO_FIX_NON_ALPHA) != 0)
    out->push_back(
        Repair{"GS_TYPE",
               gs + " holds a character that is no letter, read as " + quoted(hdr->gs_type), true});
  // The loader has already put "NONE" in the image of a blank parent.
  if ((fixed & TAVO_FIX_PARENT_BLANK) != 0)
    out->push_back(Repair{"PARENT", "blank in a sub-grid header, read as \"NONE\"", true});
  for (int i = 0; i < hdr->num_recs && hdr->recs != nullptr; ++i) {
    if ((fixed & TAVO_FIX_SUBNAME_BLANK) != 0 && trimmed(hdr->recs[i].record_name).empty())
      out->push_back(Repair{"sub-grid " + std::to_string(i) + " SUB_NAME", "blank", true});
  }
  if ((fixed & TAVO_FIX_UNPRINTABLE) != 0 && out->empty())
    out->push_back(Repair{"header text", "held a control byte or a byte above 0x7F", true});
  if ((fixed & TAVO_FIX_END_MISSING) != 0)
    out->push_back(Repair{"END", "end record missing (is the file cut short?)", false});
  if ((fixed & TAVO_FIX_END_NAME) != 0)
    out->push_back(Repair{"END", "end record keyword is not END", false});
  if ((fixed & TAVO_FIX_END_PAD) != 0)
    out->push_back(Repair{"END", "end record filler is not zero", true});
}

// Runs the library's validation on the handle (which repairs the header
// images in place) and names what it found, from its findings.
Analysis analyse(TAVO_HDR *hdr) {
  Analysis a;
  const std::string gs = hdr->overview != nullptr ? quoted(hdr->overview->s_gs_type) : "";
  char *buf = nullptr;
  size_t size = 0;
  FILE *mem = open_memstream(&buf, &size);
  TAVO_FINDING *found = nullptr;
  int count = 0;
  a.rc = tavo_validate_ex(hdr, mem, &found, &count);
  if (mem != nullptr) {
    std::fclose(mem);
    a.report.assign(buf, size);
    std::free(buf);
  }
  for (int i = 0; i < count; ++i) {
    if (found[i].repaired) {
      a.repairs.push_back(field_repair(found[i]));
    } else if (found[i].severity == TAVO_FINDING_FAULT) {
      a.faults.push_back(fault_line(found[i]));
    }
  }
  tavo_free_findings(found);
  load_repairs(hdr, gs, &a.repairs);
  return a;
}

bool gate_safe(const Analysis &a) {
  for (const Repair &r : a.repairs) {
    if (!r.gate_safe) return false;
  }
  return true;
}

std::string repairs_text(const Analysis &a) {
  std::string s;
  for (const Repair &r : a.repairs) s += (s.empty() ? "" : "; ") + r.field + ": " + r.what;
  return s.empty() ? "header texts (see the report above)" : s;
}

int status_of(const Analysis &a, bool strict) {
  if (a.rc == 0) return EXIT_OK;
  if (a.rc == REPAIRS_ONLY && !strict && gate_safe(a)) return EXIT_OK;
  return EXIT_FINDING;
}

void analysis_json(Json &j, const std::string &name, const TAVO_HDR *hdr, const Analysis &a,
                   int status) {
  j.begin_object().key("file").value(name).key("path").value(hdr->path);
  j.key("verdict").value(a.verdict()).key("status").value(status);
  j.key("code").value(a.rc).key("code_text").value(a.rc == 0 ? "" : tavo_errmsg(a.rc, nullptr));
  j.key("repairs").begin_array();
  for (const Repair &r : a.repairs) {
    j.begin_object().key("field").value(r.field).key("what").value(r.what);
    j.key("fails_the_gate").value(!r.gate_safe).end_object();
  }
  j.end_array().key("faults").begin_array();
  for (const std::string &f : a.faults) j.value(f);
  j.end_array().key("not_applicable").begin_array();
  if (hdr->file_type == TAVO_FILE_TYPE_TIF) j.value("header texts").value("end record");
  j.end_array().key("report").value(a.report).end_object();
}

}  // namespace

int run_validate(const ValidateOptions &opt) {
  int status = EXIT_OK;
  Json j;
  if (opt.json) {
    j.begin_object().key("command").value("validate").key("strict").value(opt.strict);
    j.key("files").begin_array();
  }
  for (const std::string &f : opt.files) {
    // Values are read too: a file whose grid records are cut short cannot
    // be loaded, and is reported so, rather than only missing its end.
    GridPtr hdr = load_grid(f, true, true);
    if (!hdr) {
      if (opt.json) {
        j.begin_object().key("file").value(f).key("verdict").value("unloadable");
        j.key("status").value(EXIT_ERROR).end_object();
      } else {
        std::printf("%s: unloadable (see the message above)\n", f.c_str());
      }
      status = EXIT_ERROR;
      continue;
    }
    Analysis a = analyse(hdr.get());
    int st = status_of(a, opt.strict);
    if (opt.json) {
      analysis_json(j, f, hdr.get(), a, st);
    } else {
      std::fputs(a.report.c_str(), stdout);
      // A GeoTIFF grid's header records are made from its metadata, with
      // standard keywords, and it has no end record: those checks find
      // nothing there, and the report says that they do not apply.
      if (hdr->file_type == TAVO_FILE_TYPE_TIF)
        std::printf("%s: header texts and end record: checks that do not apply to a GeoTIFF grid\n",
                    hdr->path);
      std::string line = std::string(hdr->path) + ": " + a.verdict();
      if (a.rc == REPAIRS_ONLY) {
        line += ": " + repairs_text(a);
        line += st == EXIT_OK ? " (tavo convert repairs it)"
                              : (opt.strict ? " (--strict)" : " (tavo convert repairs it; fails)");
      } else if (a.rc != 0) {
        line += ": " + std::to_string(a.faults.size()) + " fault" +
                (a.faults.size() == 1 ? "" : "s") +
                ", the first: " + (a.faults.empty() ? tavo_errmsg(a.rc, nullptr) : a.faults[0]);
      }
      std::printf("%s\n", line.c_str());
    }
    if (st > status) status = st;
  }
  if (opt.json) {
    j.end_array().key("status").value(status).end_object();
    std::fputs(j.text().c_str(), stdout);
  }
  return finish_output(status);
}

// ---- convert ----

namespace {

// A sub-grid whose node count does not match its lattice is not written:
// its values would land on other nodes of the output (the binary form has
// no place for a count of its own), and the library transforms no point
// with it.  Each one is named; true when there is one.
bool refuse_lattice_faults(const TAVO_HDR *hdr, const std::string &in) {
  bool refused = false;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    std::string fault = r->active ? lattice_fault(r) : std::string();
    if (fault.empty()) continue;
    complain(in, "cannot convert " + sub_grid_label(r) + ": it " + fault +
                     " (see tavo validate); no file written");
    refused = true;
  }
  return refused;
}

// A text file always loads whole.  To clip one, it is written to a
// temporary binary file first, which then loads clipped.
GridPtr load_clipped_text(const std::string &in, TAVO_EXTENT *extent) {
  GridPtr whole = load_grid(in, true, true);
  if (!whole || refuse_lattice_faults(whole.get(), in)) return GridPtr();
  const char *dir = std::getenv("TMPDIR");
  std::string tmp = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tavo-XXXXXX.gsb";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), 4);
  if (fd < 0) {
    complain(tmp, std::string("cannot create a temporary file: ") + std::strerror(errno));
    return GridPtr();
  }
  close(fd);
  int rc = tavo_write_file(whole.get(), name.data(), TAVO_ENDIAN_NATIVE);
  whole.reset();
  GridPtr hdr;
  if (rc != 0) {
    complain(name.data(), tavo_errmsg(rc, nullptr));
  } else {
    hdr = load_grid(name.data(), true, true, extent);
  }
  std::remove(name.data());
  return hdr;
}

// The input of a conversion, clipped when asked.
GridPtr load_input(const ConvertOptions &opt, TAVO_EXTENT *clip) {
  if (clip != nullptr && tavo_filetype(locate_grid(opt.in, nullptr).c_str()) == TAVO_FILE_TYPE_ASC)
    return load_clipped_text(opt.in, clip);
  return load_grid(opt.in, true, true, clip);
}

// The repairs that the library's writer does not make, in the header
// images: the GS_TYPE text as the loader read it, and "NONE" for a blank
// parent.  With those, the output validates clean.
void repair_images(TAVO_HDR *hdr) {
  if (hdr->overview != nullptr && (hdr->fixed & (TAVO_FIX_LOWERCASE | TAVO_FIX_NON_ALPHA)) != 0) {
    std::memcpy(hdr->overview->s_gs_type, hdr->gs_type, 8);
  }
  for (int i = 0; i < hdr->num_recs && hdr->subfiles != nullptr; ++i) {
    if (hdr->recs[i].parent == nullptr && trimmed(hdr->subfiles[i].s_parent, 8).empty())
      std::memcpy(hdr->subfiles[i].s_parent, "NONE    ", 8);
  }
}

// The one place that chooses the output's form by its extension.
int write_output(TAVO_HDR *hdr, const ConvertOptions &opt) {
  errno = 0;
  int rc = tavo_write_file(hdr, opt.out.c_str(), opt.byte_order);
  int err = errno;
  if (rc != 0) {
    std::string text = tavo_errmsg(rc, nullptr);
    if (rc == TAVO_ERR_CANNOT_OPEN_FILE && err != 0)
      text += std::string(" (") + std::strerror(err) + ")";
    if (rc == TAVO_ERR_NOT_FINITE)
      text += " (the grid holds a NaN or an infinity, which a text file cannot; a .gsb can)";
    if (rc == TAVO_ERR_NO_GEOTIFF) text += " (" + geotiff_hint(rc) + ")";
    complain(opt.out, text);
    return EXIT_ERROR;
  }
  return EXIT_OK;
}

}  // namespace

int run_convert(const ConvertOptions &opt) {
  TAVO_EXTENT window = {0.0, 0.0, 0.0, 0.0};
  TAVO_EXTENT *clip = nullptr;
  if (!opt.extent.empty()) {
    if (!parse_extent(opt.extent, &window)) {
      complain("--extent", "expected W,S,E,N: four numbers in degrees, separated by commas");
      return EXIT_ERROR;
    }
    clip = &window;
  }
  // Check the output name before the work: the library would refuse it
  // only after loading the whole input.
  const int out_type = tavo_filetype(opt.out.c_str());
  if (out_type == TAVO_FILE_TYPE_UNKNOWN) {
    complain(opt.out, std::string(tavo_errmsg(TAVO_ERR_UNKNOWN_FILE_TYPE, nullptr)) +
                          " (a grid file name ends in .gsb, .gsa or .tif)");
    return EXIT_ERROR;
  }
  GeotiffLayout layout;
  if (!parse_geotiff_options(opt.geotiff, out_type == TAVO_FILE_TYPE_TIF, &layout))
    return EXIT_ERROR;
  GridPtr hdr = load_input(opt, clip);
  if (!hdr || refuse_lattice_faults(hdr.get(), opt.in)) return EXIT_ERROR;
  if (hdr->file_type == TAVO_FILE_TYPE_TIF && tiff_has_double_samples(hdr->path))
    complain(opt.in,
             "note: its 64-bit float samples are rounded to 32-bit floats, the precision of "
             "every form of a grid-shift file, so the output may differ from it in their last "
             "digits");
  Analysis a = analyse(hdr.get());
  repair_images(hdr.get());
  for (const Repair &r : a.repairs) complain(opt.in, "repaired " + r.field + ": " + r.what);
  if (a.rc != 0 && a.rc != REPAIRS_ONLY) {
    complain(opt.in,
             "has faults that conversion does not repair (see tavo validate): " +
                 (a.faults.empty() ? std::string(tavo_errmsg(a.rc, nullptr)) : a.faults[0]));
  }
  ConvertOptions out = opt;
  // A GeoTIFF input's own byte order, as the binary input's is.
  if (out.byte_order == TAVO_ENDIAN_INPUT_FILE && hdr->file_type == TAVO_FILE_TYPE_TIF)
    out.byte_order = tiff_is_big_endian(hdr->path) ? TAVO_ENDIAN_BIG : TAVO_ENDIAN_LITTLE;
  int status = write_output(hdr.get(), out);
  if (status == EXIT_OK && out_type == TAVO_FILE_TYPE_TIF)
    status = apply_geotiff_options(opt.out, layout);
  return status;
}

}  // namespace tool
