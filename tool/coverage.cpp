// coverage.cpp -- tavo coverage: where a grid file's sub-grids lie, as a
// GeoJSON FeatureCollection (RFC 7946) that GIS programs open directly.
//
// Each active sub-grid is one Feature: a Polygon whose one ring is the
// sub-grid's rectangle in longitude, latitude (degrees, positive east),
// closed, and counter-clockwise as RFC 7946 asks of an exterior ring.

#include <string>

#include "json.h"
#include "tool.h"

namespace tool {

namespace {

void ring(Json &j, double w, double s, double e, double n) {
  const double corners[5][2] = {{w, s}, {e, s}, {e, n}, {w, n}, {w, s}};
  j.begin_array().begin_array();
  for (const auto &c : corners) j.begin_array().value(c[0]).value(c[1]).end_array();
  j.end_array().end_array();
}

std::string coverage_json(const TAVO_HDR *hdr, const std::string &name) {
  Json j;
  j.begin_object().key("type").value("FeatureCollection");
  j.key("name").value(name);
  j.key("bbox").begin_array().value(hdr->lon_min).value(hdr->lat_min);
  j.value(hdr->lon_max).value(hdr->lat_max).end_array();
  j.key("features").begin_array();
  for (int i = 0; i < hdr->num_recs && hdr->recs != nullptr; ++i) {
    const TAVO_REC &r = hdr->recs[i];
    if (!r.active) continue;
    j.begin_object().key("type").value("Feature").key("id").value(i);
    j.key("geometry").begin_object().key("type").value("Polygon").key("coordinates");
    ring(j, r.lon_min, r.lat_min, r.lon_max, r.lat_max);
    j.end_object();
    j.key("properties").begin_object();
    j.key("file").value(name);
    subgrid_members(j, r);
    j.key("lon_inc_deg").value(r.lon_inc).key("lat_inc_deg").value(r.lat_inc);
    j.key("lon_inc_arcsec")
        .value(r.lon_inc * 3600.0)
        .key("lat_inc_arcsec")
        .value(r.lat_inc * 3600.0);
    j.end_object().end_object();
  }
  j.end_array().end_object();
  return j.text();
}

}  // namespace

int run_coverage(const CoverageOptions &opt) {
  GridPtr hdr = load_grid(opt.grid, false, false);
  if (!hdr) return EXIT_ERROR;
  return write_document(opt.output, coverage_json(hdr.get(), opt.grid));
}

}  // namespace tool
