// tif_tags.cpp -- the tags libtiff learns here, files opened through
// libtiff with its messages caught, and the GDAL_METADATA text.

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <stdarg.h>
#include <stdio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "forms/tif_internal.h"

namespace {

// Arrays counted by a 32-bit count (TIFF_VARIABLE2), texts by their NUL.
const TIFFFieldInfo EXTRA_FIELDS[] = {
    {TAVO_TAG_PIXEL_SCALE, -3, -3, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char *>("ModelPixelScale")},
    {TAVO_TAG_TIEPOINT, -3, -3, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char *>("ModelTiepoint")},
    {TAVO_TAG_TRANSFORMATION, -3, -3, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char *>("ModelTransformation")},
    {TAVO_TAG_GEO_KEYS, -3, -3, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char *>("GeoKeyDirectory")},
    {TAVO_TAG_GEO_DOUBLES, -3, -3, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char *>("GeoDoubleParams")},
    {TAVO_TAG_GEO_ASCII, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char *>("GeoASCIIParams")},
    {TAVO_TAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char *>("GDALMetadata")},
    {TAVO_TAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char *>("GDALNoData")},
};

// The hook that was installed before extend, or null if there was none; extend passes each handle
// on to it.
TIFFExtendProc previous_extender = nullptr;

// libtiff runs this while it sets up a handle's directory, so the tags are known before
// TIFFGetField asks for them. It applies to any handle opened in the process after registration,
// not just the ones opened here.
void extend(TIFF *tif) {
  for (const TIFFFieldInfo &f : EXTRA_FIELDS) {
    // A tag the handle already knows keeps its present definition.
    if (TIFFFindField(tif, f.field_tag, TIFF_ANY) == nullptr) TIFFMergeFieldInfo(tif, &f, 1);
  }
  if (previous_extender != nullptr) previous_extender(tif);
}

// libtiff learns extra tags through a process-wide hook, set once.
void register_tags() {
  static std::once_flag once;
  // A second TIFFSetTagExtender call would return extend itself as the previous hook, and extend
  // would then call itself without end.
  std::call_once(once, [] { previous_extender = TIFFSetTagExtender(extend); });
}

// libtiff's last message, into a std::string (writing) or into the
// source's buffer (reading).
void format_error(char *buf, size_t size, const char *module, const char *fmt, va_list ap) {
  int n = snprintf(buf, size, "%s: ", module != nullptr && *module != '\0' ? module : "libtiff");
  // With module "LZWDecode" the prefix is 11 characters and the message starts at buf + 11. A
  // prefix that fails or does not fit is dropped, and the message is written from the start, cut
  // to size.
  if (n < 0 || static_cast<size_t>(n) >= size) n = 0;
  vsnprintf(buf + n, size - static_cast<size_t>(n), fmt, ap);
}

int keep_error(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  char buf[512];
  format_error(buf, sizeof buf, module, fmt, ap);
  *static_cast<std::string *>(user) = buf;
  // A nonzero return tells libtiff the message is dealt with, so its global handler does not print
  // it as well.
  return 1;
}

int keep_source_error(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  TAVO_TIF_SOURCE *s = static_cast<TAVO_TIF_SOURCE *>(user);
  format_error(s->error, sizeof s->error, module, fmt, ap);
  return 1;
}

int drop_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

}  // namespace

namespace {

// libtiff's I/O on a TAVO_TIF_SOURCE.
tmsize_t source_read(thandle_t h, void *buf, tmsize_t n) {
  TAVO_TIF_SOURCE *s = static_cast<TAVO_TIF_SOURCE *>(h);
  if (n <= 0 || s->pos >= s->size) return 0;
  // Cuts the request at the end of the source: at pos 90 of 100, a request for 32 bytes becomes
  // 10. libtiff sees the short count and treats it as a failed read.
  int64_t want = n < s->size - s->pos ? static_cast<int64_t>(n) : s->size - s->pos;
  int64_t done = 0;
  if (s->data != nullptr) {
    memcpy(buf, s->data + s->pos, static_cast<size_t>(want));
    done = want;
  } else {
    while (done < want) {
      // pread takes its own offset, so the position of the descriptor, which the loader's FILE
      // shares, is not moved.
      ssize_t got = pread(s->fd, static_cast<unsigned char *>(buf) + done,
                          static_cast<size_t>(want - done), static_cast<off_t>(s->pos + done));
      if (got < 0 && errno == EINTR) continue;
      // An error, or a file that has become shorter than size, ends the loop; the bytes read so
      // far are still counted.
      if (got <= 0) break;
      done += got;
    }
  }
  s->pos += done;
  return static_cast<tmsize_t>(done);
}

tmsize_t source_write(thandle_t, void *, tmsize_t) { return 0; }

toff_t source_seek(thandle_t h, toff_t off, int whence) {
  TAVO_TIF_SOURCE *s = static_cast<TAVO_TIF_SOURCE *>(h);
  // toff_t is unsigned, so a backward seek arrives as a huge number and the cast to int64_t
  // restores its sign: SEEK_END with -8 on 100 bytes gives 92. A position past the end is
  // accepted, and the next read there returns 0.
  int64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
  int64_t to = base + static_cast<int64_t>(off);
  if (to < 0) return static_cast<toff_t>(-1);
  s->pos = to;
  return static_cast<toff_t>(to);
}

// Closes nothing: the descriptor belongs to whoever filled in the source, and TIFFClose leaves
// both as they are.
int source_close(thandle_t) { return 0; }
toff_t source_size(thandle_t h) {
  return static_cast<toff_t>(static_cast<TAVO_TIF_SOURCE *>(h)->size);
}
// 0 means that no mapping is available, so the bytes come through source_read.
int source_map(thandle_t, void **, toff_t *) { return 0; }
void source_unmap(thandle_t, void *, toff_t) {}

// Options shared by both directions: messages kept, allocations bounded.
TIFFOpenOptions *open_options(TIFFErrorHandlerExtR keep, void *user, int64_t max_single_alloc) {
  // Must come before the open, since the tag hook runs while the handle is being made.
  register_tags();
  TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return nullptr;
  if (max_single_alloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(opts, max_single_alloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, keep, user);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, drop_warning, nullptr);
  return opts;
}

}  // namespace

// The handle keeps src as its I/O and error context, so src must outlive it: close the handle
// first, then free src. On null, src->error holds libtiff's last message, or is empty if it gave
// none.
TIFF *tavo_tif_open_read(TAVO_TIF_SOURCE *src) {
  src->error[0] = '\0';
  // libtiff's own buffers (tag arrays, compressed blocks) stay modest.
  TIFFOpenOptions *opts = open_options(keep_source_error, src, 256LL << 20);
  if (opts == nullptr) return nullptr;
  src->pos = 0;
  TIFF *tif = TIFFClientOpenExt("grid", "rm", src, source_read, source_write, source_seek,
                                source_close, source_size, source_map, source_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

// error must stay alive until the handle is closed, because later write failures are stored in it
// too.
TIFF *tavo_tif_open_write(const char *path, const char *mode, std::string *error) {
  error->clear();
  TIFFOpenOptions *opts = open_options(keep_error, error, 0);
  if (opts == nullptr) return nullptr;
  TIFF *tif = TIFFOpenExt(path, mode, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

namespace {

void append_escaped(std::string &out, const std::string &text) {
  // Unsigned, so that bytes from 0x80 up pass the >= 0x7F test and print as 128 to 255. Escaping
  // goes byte by byte: 0xC3 0xA9 becomes "&#195;&#169;", which unescape turns back into the same
  // two bytes.
  for (unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "&#%u;", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

// Decodes the five named entities and numeric references; anything else
// stays as written.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string ent = s.substr(i + 1, semi - i - 1);
    long code = -1;
    if (ent == "amp") code = '&';
    if (ent == "lt") code = '<';
    if (ent == "gt") code = '>';
    if (ent == "quot") code = '"';
    if (ent == "apos") code = '\'';
    if (ent.size() > 1 && ent[0] == '#') {
      char *end = nullptr;
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      code = std::strtol(ent.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
      // A reference stands for one byte, so values outside 1 to 255 are left as text; "&#xA9;"
      // gives byte 169.
      if (end == nullptr || *end != '\0' || code < 1 || code > 255) code = -1;
    }
    if (code < 0) {
      // Copies just the '&'; the characters after it go through the loop as ordinary text.
      out += s[i];
      continue;
    }
    out += static_cast<char>(code);
    // Continues after the ';', so decoded text is not decoded again: "&amp;lt;" gives "&lt;".
    i = semi;
  }
  return out;
}

// The value of attribute `name` inside the start tag text, or "".
std::string attribute(const std::string &tag, const char *name, bool *found) {
  std::string key = std::string(name) + "=";
  size_t pos = 0;
  while ((pos = tag.find(key, pos)) != std::string::npos) {
    // Needs white space before the key, so that looking for "name=" does not match inside
    // "filename=".
    bool at_word = pos > 0 && (tag[pos - 1] == ' ' || tag[pos - 1] == '\t' ||
                               tag[pos - 1] == '\n' || tag[pos - 1] == '\r');
    size_t q = pos + key.size();
    if (at_word && q < tag.size() && (tag[q] == '"' || tag[q] == '\'')) {
      size_t end = tag.find(tag[q], q + 1);
      if (end == std::string::npos) break;
      *found = true;
      return unescape(tag.substr(q + 1, end - q - 1));
    }
    pos = q;
  }
  *found = false;
  // found tells a missing attribute from one that is present but empty.
  return std::string();
}

}  // namespace

std::string tavo_tif_metadata_xml(const std::vector<TAVO_TIF_ITEM> &items) {
  std::string out = "<GDALMetadata>\n";
  for (const TAVO_TIF_ITEM &it : items) {
    out += "  <Item name=\"";
    append_escaped(out, it.name);
    out += "\"";
    if (it.sample >= 0) out += " sample=\"" + std::to_string(it.sample) + "\"";
    if (!it.role.empty()) {
      out += " role=\"";
      append_escaped(out, it.role);
      out += "\"";
    }
    out += ">";
    append_escaped(out, it.value);
    out += "</Item>\n";
  }
  out += "</GDALMetadata>\n";
  return out;
}

std::vector<TAVO_TIF_ITEM> tavo_tif_parse_metadata(const std::string &xml) {
  std::vector<TAVO_TIF_ITEM> items;
  size_t pos = 0;
  while ((pos = xml.find("<Item", pos)) != std::string::npos) {
    // The first '>' ends the tag; tavo_tif_metadata_xml keeps to this by escaping '>' in names and
    // roles.
    size_t close = xml.find('>', pos);
    if (close == std::string::npos) break;
    std::string tag = xml.substr(pos + 5, close - pos - 5);
    pos = close + 1;
    if (tag.empty() || !(tag[0] == ' ' || tag[0] == '\t' || tag[0] == '\n' || tag[0] == '\r'))
      continue;  // <Items...>, not an item
    TAVO_TIF_ITEM it;
    bool found = false;
    it.name = attribute(tag, "name", &found);
    if (!found) continue;
    std::string sample = attribute(tag, "sample", &found);
    if (found) {
      char *end = nullptr;
      long s = std::strtol(sample.c_str(), &end, 10);
      // An item whose sample is not a whole decimal number from 0 to 65535 is dropped, rather than
      // taken as one for the whole image.
      if (end == sample.c_str() || *end != '\0' || s < 0 || s > 65535) continue;
      it.sample = static_cast<int>(s);
    }
    it.role = attribute(tag, "role", &found);
    if (!tag.empty() && tag.back() == '/') {  // <Item name="x"/>: empty value
      items.push_back(it);
      continue;
    }
    size_t end = xml.find("</Item>", pos);
    // An item without its end tag is dropped and ends the scan; the items before it are kept.
    if (end == std::string::npos) break;
    it.value = unescape(xml.substr(pos, end - pos));
    pos = end + 7;
    items.push_back(it);
  }
  return items;
}

// The sample must match exactly, and the first of several equal items wins. The result points into
// items, so it is valid only while that vector is unchanged.
const std::string *tavo_tif_find_item(const std::vector<TAVO_TIF_ITEM> &items,
                                      const std::string &name, int sample) {
  for (const TAVO_TIF_ITEM &it : items) {
    if (it.sample == sample && it.name == name) return &it.value;
  }
  return nullptr;
}
