/*
 * Builds LayerZoomRules from a layer's settings, a tile and a zoom, and checks the tolerance,
 * minimum area and combine flag it derives. Each "below" limit is exclusive, and a limit of 0
 * turns its rule off, since no unsigned zoom lies under it.
 */
#include "output/layer_zoom_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

LayerSpec spec(uint32_t simplifyBelow, double level, double length, double ratio, uint32_t filterBelow, double area,
               uint32_t combineBelow) {
  LayerSpec s;
  s.simplify_below = simplifyBelow;
  s.simplify_level = level;
  s.simplify_length = length;
  s.simplify_ratio = ratio;
  s.filter_below = filterBelow;
  s.filter_area = area;
  s.combine_polygons_below = combineBelow;
  return s;
}

// The row whose centre lies nearest the latitude, at the zoom.
TileXY tileAtLatitude(double lat, uint32_t zoom) { return tileOfPoint(0.0, projectLatitude(lat), zoom); }

}  // namespace

// The level applies unchanged one zoom under the limit and is multiplied by the ratio for each
// zoom further down: 0.01 at 13, 0.01 * 2 * 2 = 0.04 at 11.
TEST(LayerZoomRules, SimplificationToleranceDoublesPerZoomBelowTheLimit) {
  const LayerSpec s = spec(14, 0.01, 0, 2, 0, 0.5, 0);
  struct Case {
    uint32_t zoom;
    double tolerance;
  } cases[] = {{13, 0.01}, {12, 0.02}, {11, 0.04}, {14, 0.0}, {15, 0.0}};
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(LayerZoomRules(s, TileXY(0, 0), c.zoom).simplifyTolerance, c.tolerance) << c.zoom;
}

TEST(LayerZoomRules, LengthInMetresScalesWithTheTileCentreLatitude) {
  // At zoom 6 the row 18 is centred near latitude 60 (cos ≈ 0.5).
  const uint32_t zoom = 6;
  const TileXY tile(0, 18);
  // Mean of the row's two edges in projected degrees: (73.125 + 78.75) / 2 = 75.9375, which the
  // next line unprojects to about 60.24.
  const double latp = ((180 - std::ldexp(19.0, -6) * 360) + (180 - std::ldexp(18.0, -6) * 360)) * 0.5;
  const double c =
      std::cos((2 * std::atan(std::exp(latp * 0.017453292519943295)) * 57.29577951308232 - 90) * 0.017453292519943295);
  // Zoom 6 is one under the limit 7, so no ratio applies, and the length of 100 takes precedence
  // over the level 0.01.
  const LayerZoomRules rules(spec(7, 0.01, 100, 2, 0, 0.5, 0), tile, zoom);
  EXPECT_DOUBLE_EQ(rules.simplifyTolerance, 100 / c * 1.5696123057604772e-07 * 57.29577951308232);
  EXPECT_NEAR(rules.simplifyTolerance, 0.0017986, 2e-5);
}

TEST(LayerZoomRules, AreaFilterAndCombining) {
  const LayerSpec s = spec(0, 0.01, 0, 2, 12, 0.5, 9);
  const TileXY equator11 = tileAtLatitude(0.0, 11);
  // 0.5 * 1.5696e-07 * 57.2958 = 4.4966e-06, as the cosine is about 1 here; one zoom lower it
  // doubles.
  EXPECT_NEAR(LayerZoomRules(s, equator11, 11).minPolygonArea, 4.4966e-06, 1e-9);
  EXPECT_NEAR(LayerZoomRules(s, tileAtLatitude(0.0, 10), 10).minPolygonArea, 2 * 4.4966e-06, 2e-9);
  EXPECT_EQ(LayerZoomRules(s, tileAtLatitude(0.0, 12), 12).minPolygonArea, 0.0);
  EXPECT_EQ(LayerZoomRules(s, equator11, 11).simplifyTolerance, 0.0);
  EXPECT_TRUE(LayerZoomRules(s, equator11, 8).combinePolygons);
  EXPECT_FALSE(LayerZoomRules(s, equator11, 9).combinePolygons);
}
