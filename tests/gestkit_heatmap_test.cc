// The heatmap pieces that plot and report share: axis ticks, how frames and
// features fall into cells, and the colour codes of values.
#include "gestkit/view/heatmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gestkit/view/plot.h"

namespace {

TEST(AxisTicks, RoundStepsOfOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double lo, hi, maxTicks, minStep;
    std::vector<double> ticks;
    int decimals;
  };
  const Case kCases[] = {
      {0, 10, 5, 0, {0, 2, 4, 6, 8, 10}, 0},  // 10 / 5 = 2
      {0, 1, 4, 0, {0, 0.5, 1}, 1},           // 0.25 rounds up to 0.5
      {0, 1, 10, 0, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}, 1},
      {0, 4, 100, 1, {0, 1, 2, 3, 4}, 0},     // no finer than minStep
      {0.3, 2.9, 3, 0, {1, 2}, 0},            // ticks only within the range
      {-0.5, 0.5, 2, 0, {-0.5, 0, 0.5}, 1},
      {0, 0.03, 3, 0, {0, 0.01, 0.02, 0.03}, 2},
      {0, 250, 3, 0, {0, 100, 200}, 0},
      {3, 3, 5, 0, {3}, 0},                   // one value: itself
      {3, 2, 5, 0, {}, 0},                    // hi below lo: none
      {0, 10, 0.5, 0, {}, 0},                 // no room for a tick
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " max " << c.maxTicks);
    int decimals = -1;
    const std::vector<double> ticks = gestkit::axis_ticks(c.lo, c.hi, c.maxTicks, c.minStep,
                                                          &decimals);
    ASSERT_EQ(c.ticks.size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(c.ticks[i], ticks[i], 1e-12);
    EXPECT_EQ(c.decimals, decimals);
  }
  int decimals;
  const std::vector<double> ticks = gestkit::axis_ticks(-1, 1, 2, 0, &decimals);
  ASSERT_EQ(3u, ticks.size());
  EXPECT_EQ("0", gestkit::tick_text(ticks[1], decimals));  // never "-0"
  EXPECT_EQ("0.50", gestkit::tick_text(0.5, 2));
}

TEST(HeatGrid, FramesAndFeaturesFallIntoCellsInOrder) {
  gestkit::HeatGrid g;
  g.frames = 10;
  g.cols = 3;  // frames 0-3, 4-6 and 7-9: frame f in cell f x 3 / 10
  g.features = 5;
  g.rows = 2;  // features 0-2 and 3-4
  const int64_t firstFrames[] = {0, 4, 7, 10};
  for (std::size_t c = 0; c <= 3; ++c) EXPECT_EQ(firstFrames[c], g.first_frame(c)) << c;
  const std::size_t firstFeatures[] = {0, 3, 5};
  for (std::size_t r = 0; r <= 2; ++r) EXPECT_EQ(firstFeatures[r], g.first_feature(r)) << r;
}

TEST(PlotArea, MarginsAroundTheCells) {
  const gestkit::PlotArea a = gestkit::plot_area(1200, 700);
  EXPECT_EQ(80, a.x);
  EXPECT_EQ(78, a.y);
  EXPECT_EQ(1200 - 80 - 130, a.width);
  EXPECT_EQ(700 - 78 - 56, a.height);
  const gestkit::PlotArea tiny = gestkit::plot_area(10, 10);
  EXPECT_EQ(1, tiny.width);
  EXPECT_EQ(1, tiny.height);
}

TEST(ColourCodes, OneCodeForAValueWhicheverCallGivesIt) {
  const gestkit::ColourRange range{-1, 3};
  // Positions 0, 1/4, 1/2, 3/4 and 1 of 254 codes, rounded; past the ends
  // the nearer end; not finite 255.
  const double values[] = {-1, 0, 1, 2, 3, -7, 9, NAN, INFINITY, 0.0079};
  const uint8_t expected[] = {0, 64, 127, 191, 254, 0, 254, 255, 255, 64};
  uint8_t codes[10];
  gestkit::colour_codes(values, 10, range, codes);
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(values[i]);
    EXPECT_EQ(expected[i], codes[i]);
    EXPECT_EQ(expected[i], gestkit::colour_code(values[i], range));
  }
  // A range of one value: everything in the middle.
  const gestkit::ColourRange flat{2, 2};
  EXPECT_EQ(127, gestkit::colour_code(2, flat));
  gestkit::colour_codes(values, 1, flat, codes);
  EXPECT_EQ(127, codes[0]);
}

// The diverging scale's ends and middle are its first, sixth and last
// colours (blue #053061, near white #F7F7F7, red #67001F); between two of
// them it goes in a straight line.
TEST(DivergingScale, EndsMiddleAndStepsBetween) {
  struct Case {
    double t;
    gestkit::Rgb rgb;
  };
  const Case kCases[] = {
      {0, {0x05, 0x30, 0x61}},    {-3, {0x05, 0x30, 0x61}},
      {0.5, {0xF7, 0xF7, 0xF7}},  {1, {0x67, 0x00, 0x1F}},
      {7, {0x67, 0x00, 0x1F}},    {NAN, {0x05, 0x30, 0x61}},
      {0.1, {0x21, 0x66, 0xAC}},  // the second colour
      // Half way from #F7F7F7 to #FDDBC7: (247 + 253) / 2, (247 + 219) / 2,
      // (247 + 199) / 2.
      {0.55, {250, 233, 223}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.t);
    const gestkit::Rgb got = gestkit::diverging_colour(c.t);
    EXPECT_EQ(c.rgb.r, got.r);
    EXPECT_EQ(c.rgb.g, got.g);
    EXPECT_EQ(c.rgb.b, got.b);
  }
  // Codes: 0 and 254 the ends, 127 the middle, 255 the grey of no value.
  EXPECT_EQ(0x05, gestkit::diverging_code_colour(0).r);
  EXPECT_EQ(0x67, gestkit::diverging_code_colour(254).r);
  EXPECT_EQ(0xF7, gestkit::diverging_code_colour(127).g);
  EXPECT_EQ(gestkit::kNotFiniteColour.r, gestkit::diverging_code_colour(255).r);
}

}  // namespace
