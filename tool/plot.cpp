// plot.cpp -- tavo plot: a picture of a grid file, as SVG.
//
// The picture shows the size of the shift in metres as a heat map over the
// area the grids govern, the outline of every sub-grid (coloured by its
// depth in the tree, and labelled with its name), a colour bar, axes in
// degrees and a title.  Longitudes are drawn shrunk by the cosine of the
// middle latitude, so that the map is not stretched east-west.
//
// The heat map is sampled on a raster of cells a few pixels wide: each
// cell's centre is carried through the grid by the library itself, and
// cells of one colour next to each other in a row are drawn as one
// rectangle, which keeps the file small.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"

namespace tool {
namespace {

constexpr int MARGIN_LEFT = 78, MARGIN_RIGHT = 150, MARGIN_TOP = 64, MARGIN_BOTTOM = 56;
constexpr int CELL = 3;     // heat map cell, pixels
constexpr int LEVELS = 64;  // colours of the heat map
constexpr double PI = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

// A perceptually even map from dark violet through blue and green to
// yellow, as five stops with straight lines between them.
Rgb colour_at(double t) {
  static const Rgb STOPS[] = {
      {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
  t = std::min(1.0, std::max(0.0, t)) * 4.0;
  int i = std::min(3, static_cast<int>(t));
  double f = t - i;
  const Rgb &a = STOPS[i], &b = STOPS[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

std::string hex(const Rgb &c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(c.r)),
                static_cast<int>(std::lround(c.g)), static_cast<int>(std::lround(c.b)));
  return buf;
}

// Outline colours by depth: black, red, orange, magenta, cyan, then again.
const char *const DEPTH_COLOURS[] = {"#111111", "#e41a1c", "#ff7f00", "#f781bf", "#00bcd4"};
const char *depth_colour(int depth) { return DEPTH_COLOURS[depth % 5]; }

std::string escaped(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c < 0x20 || c >= 0x7f) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// A step of 1, 2 or 5 times a power of ten that cuts span into about n parts.
double nice_step(double span, int n) {
  if (!(span > 0) || !std::isfinite(span)) return 1.0;
  double raw = span / n;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  return 10.0 * p;
}

std::string tick_text(double v, double step, const char *pos, const char *neg) {
  int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  std::string t = fixed_text(std::fabs(v), decimals);
  if (std::fabs(v) < step * 1e-6) return fixed_text(0.0, decimals) + "\xC2\xB0";
  return t + "\xC2\xB0" + (v > 0 ? pos : neg);
}

struct Frame {
  double west, south, east, north;  // degrees
  double x0, y0, width, height;     // pixels
  double x(double lon) const { return x0 + (lon - west) / (east - west) * width; }
  double y(double lat) const { return y0 + (north - lat) / (north - south) * height; }
};

// [low, high] padded by 4 % on each side; a span of nothing (a grid of one
// row or column) or of no number becomes one degree around its middle.
void padded(double low, double high, double *from, double *to) {
  double span = high - low;
  if (!(span > 1e-9) || !std::isfinite(span)) {
    double mid = std::isfinite(low) ? low : 0.0;
    *from = mid - 0.5;
    *to = mid + 0.5;
    return;
  }
  *from = low - span * 0.04;
  *to = high + span * 0.04;
}

Frame make_frame(const TAVO_HDR *hdr, int picture_width) {
  Frame f;
  padded(hdr->lon_min, hdr->lon_max, &f.west, &f.east);
  padded(hdr->lat_min, hdr->lat_max, &f.south, &f.north);
  double mid = std::max(-80.0, std::min(80.0, (f.south + f.north) / 2));
  double aspect = (f.north - f.south) / ((f.east - f.west) * std::cos(mid * PI / 180.0));
  f.x0 = MARGIN_LEFT;
  f.y0 = MARGIN_TOP;
  f.width = picture_width - MARGIN_LEFT - MARGIN_RIGHT;
  f.height = f.width * aspect;
  double max_height = picture_width * 1.1;
  if (f.height > max_height) {
    f.width *= max_height / f.height;
    f.height = max_height;
  }
  f.height = std::max(f.height, 160.0);
  return f;
}

struct Heat {
  int nx = 0, ny = 0;
  std::vector<double> metres;  // per cell, row 0 at the north; NaN outside
  double low = 0, high = 0;
};

Heat sample(const TAVO_HDR *hdr, const Frame &f) {
  Heat h;
  h.nx = std::max(1, static_cast<int>(f.width / CELL));
  h.ny = std::max(1, static_cast<int>(f.height / CELL));
  h.metres.assign(static_cast<size_t>(h.nx) * static_cast<size_t>(h.ny), std::nan(""));
  bool any = false;
  for (int j = 0; j < h.ny; ++j) {
    double lat = f.north - (j + 0.5) * (f.north - f.south) / h.ny;
    for (int i = 0; i < h.nx; ++i) {
      double lon = f.west + (i + 0.5) * (f.east - f.west) / h.nx;
      const TAVO_COORD c[1] = {{lon, lat}};
      TAVO_VALUES v;
      // The band outside a grid where the shift fades out is left blank:
      // the map shows where the grids are.
      if (tavo_values(hdr, 1.0, 1, c, &v) == 0 || v.outcome != TAVO_OUTCOME_INSIDE) continue;
      double m = std::hypot(v.east, v.north);
      h.metres[static_cast<size_t>(j) * static_cast<size_t>(h.nx) + static_cast<size_t>(i)] = m;
      h.low = any ? std::min(h.low, m) : m;
      h.high = any ? std::max(h.high, m) : m;
      any = true;
    }
  }
  if (h.high - h.low < 1e-9) h.high = h.low + 1e-3;  // a flat field still gets a bar
  return h;
}

void draw_heat(std::string &svg, const Heat &h, const Frame &f) {
  double cw = f.width / h.nx, ch = f.height / h.ny;
  svg += "<g shape-rendering=\"crispEdges\">\n";
  for (int j = 0; j < h.ny; ++j) {
    int i = 0;
    while (i < h.nx) {
      double m =
          h.metres[static_cast<size_t>(j) * static_cast<size_t>(h.nx) + static_cast<size_t>(i)];
      if (std::isnan(m)) {
        ++i;
        continue;
      }
      int level = std::min(LEVELS - 1, static_cast<int>((m - h.low) / (h.high - h.low) * LEVELS));
      int start = i;
      while (i < h.nx) {
        double v =
            h.metres[static_cast<size_t>(j) * static_cast<size_t>(h.nx) + static_cast<size_t>(i)];
        if (std::isnan(v) || std::min(LEVELS - 1, static_cast<int>((v - h.low) / (h.high - h.low) *
                                                                   LEVELS)) != level)
          break;
        ++i;
      }
      svg += "<rect x=\"" + num(f.x0 + start * cw) + "\" y=\"" + num(f.y0 + j * ch) +
             "\" width=\"" + num((i - start) * cw + 0.3) + "\" height=\"" + num(ch + 0.3) +
             "\" fill=\"" + hex(colour_at((level + 0.5) / LEVELS)) + "\"/>\n";
    }
  }
  svg += "</g>\n";
}

void draw_outlines(std::string &svg, const TAVO_HDR *hdr, const Frame &f, int *max_depth) {
  int active = 0;
  for (int i = 0; i < hdr->num_recs; ++i) active += hdr->recs[i].active ? 1 : 0;
  *max_depth = 0;
  std::string labels;
  for (int i = 0; i < hdr->num_recs; ++i) {
    const TAVO_REC &r = hdr->recs[i];
    if (!r.active) continue;
    int depth = depth_of(&r);
    *max_depth = std::max(*max_depth, depth);
    double x = f.x(r.lon_min), y = f.y(r.lat_max);
    double w = f.x(r.lon_max) - x, h = f.y(r.lat_min) - y;
    svg += "<rect class=\"subgrid\" data-name=\"" + escaped(trimmed(r.record_name)) +
           "\" data-depth=\"" + std::to_string(depth) + "\" x=\"" + num(x) + "\" y=\"" + num(y) +
           "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\" fill=\"none\" stroke=\"" +
           depth_colour(depth) + "\" stroke-width=\"" + (depth == 0 ? "2" : "1.5") + "\"/>\n";
    // A label needs room; with many sub-grids only the larger ones get one.
    if (w >= 44 && h >= 16 && (active <= 40 || w >= 90)) {
      labels += "<text x=\"" + num(x + 4) + "\" y=\"" + num(y + 13) + "\" fill=\"" +
                depth_colour(depth) +
                "\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\" "
                "font-size=\"11\">" +
                escaped(trimmed(r.record_name)) + "</text>\n";
    }
  }
  svg += labels;
}

void draw_axes(std::string &svg, const Frame &f) {
  svg += "<rect x=\"" + num(f.x0) + "\" y=\"" + num(f.y0) + "\" width=\"" + num(f.width) +
         "\" height=\"" + num(f.height) + "\" fill=\"none\" stroke=\"#444444\"/>\n";
  double lon_step = nice_step(f.east - f.west, 6), lat_step = nice_step(f.north - f.south, 6);
  double bottom = f.y0 + f.height;
  for (double v = std::ceil(f.west / lon_step) * lon_step; v <= f.east && v + lon_step > v;
       v += lon_step) {
    double x = f.x(v);
    svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(bottom) + "\" x2=\"" + num(x) + "\" y2=\"" +
           num(bottom + 5) + "\" stroke=\"#444444\"/>\n";
    svg += "<text x=\"" + num(x) + "\" y=\"" + num(bottom + 18) +
           "\" text-anchor=\"middle\" font-size=\"11\">" + tick_text(v, lon_step, "E", "W") +
           "</text>\n";
  }
  for (double v = std::ceil(f.south / lat_step) * lat_step; v <= f.north && v + lat_step > v;
       v += lat_step) {
    double y = f.y(v);
    svg += "<line x1=\"" + num(f.x0 - 5) + "\" y1=\"" + num(y) + "\" x2=\"" + num(f.x0) +
           "\" y2=\"" + num(y) + "\" stroke=\"#444444\"/>\n";
    svg += "<text x=\"" + num(f.x0 - 8) + "\" y=\"" + num(y + 4) +
           "\" text-anchor=\"end\" font-size=\"11\">" + tick_text(v, lat_step, "N", "S") +
           "</text>\n";
  }
  svg += "<text x=\"" + num(f.x0 + f.width / 2) + "\" y=\"" + num(bottom + 40) +
         "\" text-anchor=\"middle\" font-size=\"12\">longitude</text>\n";
  svg += "<text transform=\"translate(" + num(f.x0 - 60) + " " + num(f.y0 + f.height / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"12\">latitude</text>\n";
}

void draw_colour_bar(std::string &svg, const Heat &h, const Frame &f, int max_depth) {
  double x = f.x0 + f.width + 28, y = f.y0, w = 18, ht = std::min(f.height, 320.0);
  svg += "<defs><linearGradient id=\"bar\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
  for (int k = 0; k <= 8; ++k) {
    svg += "<stop offset=\"" + num(k / 8.0) + "\" stop-color=\"" + hex(colour_at(k / 8.0)) + "\"/>";
  }
  svg += "</linearGradient></defs>\n";
  svg += "<text x=\"" + num(x) + "\" y=\"" + num(y - 10) + "\" font-size=\"12\">shift (m)</text>\n";
  svg += "<rect id=\"colour-bar\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) +
         "\" height=\"" + num(ht) + "\" fill=\"url(#bar)\" stroke=\"#444444\"/>\n";
  double step = nice_step(h.high - h.low, 5);
  int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  for (double v = std::ceil(h.low / step) * step; v <= h.high + step * 1e-9 && v + step > v;
       v += step) {
    double ty = y + ht - (v - h.low) / (h.high - h.low) * ht;
    svg += "<line x1=\"" + num(x + w) + "\" y1=\"" + num(ty) + "\" x2=\"" + num(x + w + 4) +
           "\" y2=\"" + num(ty) + "\" stroke=\"#444444\"/>\n";
    svg += "<text x=\"" + num(x + w + 7) + "\" y=\"" + num(ty + 4) + "\" font-size=\"11\">" +
           fixed_text(v, decimals) + "</text>\n";
  }
  // The outline colours, under the bar.
  double ly = y + ht + 30;
  svg += "<text x=\"" + num(x) + "\" y=\"" + num(ly) + "\" font-size=\"12\">outlines</text>\n";
  for (int d = 0; d <= max_depth && d < 5; ++d) {
    double yy = ly + 16 + d * 16;
    svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(yy - 4) + "\" x2=\"" + num(x + 18) +
           "\" y2=\"" + num(yy - 4) + "\" stroke=\"" + depth_colour(d) +
           "\" stroke-width=\"2\"/>\n";
    svg += "<text x=\"" + num(x + 24) + "\" y=\"" + num(yy) + "\" font-size=\"11\">" +
           (d == 0 ? std::string("top level") : "depth " + std::to_string(d)) + "</text>\n";
  }
}

std::string title_of(const TAVO_HDR *hdr, const std::string &name) {
  std::string slash_free =
      name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
  std::string t = escaped(slash_free);
  if (hdr->overview != nullptr) {
    t += ": " + escaped(trimmed(hdr->overview->s_system_f, 8)) + " \xE2\x86\x92 " +
         escaped(trimmed(hdr->overview->s_system_t, 8));
  }
  return t;
}

}  // namespace

int run_plot(const PlotOptions &opt) {
  GridPtr hdr = load_grid(opt.grid, true, true);
  if (!hdr) return EXIT_ERROR;
  Frame f = make_frame(hdr.get(), opt.width);
  Heat heat = sample(hdr.get(), f);
  int total_width = opt.width;
  int total_height = static_cast<int>(f.y0 + f.height + MARGIN_BOTTOM);
  total_height = std::max(total_height, static_cast<int>(f.y0) + 420);

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(total_width) +
         "\" height=\"" + std::to_string(total_height) + "\" viewBox=\"0 0 " +
         std::to_string(total_width) + " " + std::to_string(total_height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + num(f.x0) + "\" y=\"26\" font-size=\"17\" font-weight=\"bold\">" +
         title_of(hdr.get(), opt.grid) + "</text>\n";
  int active = 0;
  for (int i = 0; i < hdr->num_recs; ++i) active += hdr->recs[i].active ? 1 : 0;
  svg += "<text x=\"" + num(f.x0) +
         "\" y=\"46\" font-size=\"12\" fill=\"#444444\">size of the "
         "shift in metres, " +
         std::to_string(active) + " sub-grid" + (active == 1 ? "" : "s") + " outlined, from " +
         fixed_text(heat.low, 3) + " to " + fixed_text(heat.high, 3) + " m</text>\n";
  svg += "<rect x=\"" + num(f.x0) + "\" y=\"" + num(f.y0) + "\" width=\"" + num(f.width) +
         "\" height=\"" + num(f.height) + "\" fill=\"#f2f2f2\"/>\n";
  draw_heat(svg, heat, f);
  int max_depth = 0;
  draw_outlines(svg, hdr.get(), f, &max_depth);
  draw_axes(svg, f);
  draw_colour_bar(svg, heat, f, max_depth);
  svg += "</svg>\n";
  return write_document(opt.output, svg);
}

}  // namespace tool
