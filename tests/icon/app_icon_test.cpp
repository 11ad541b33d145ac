#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "icon/app_icon_detail.h"
#include "icon/picture.h"
#include "tests/icon/pixels.h"

namespace lw {
namespace {

using test::pixel;
using test::Rgba;

constexpr Rgba kClear{0, 0, 0, 0};

TEST(IconApp, RoundedTileWithTransparentCorners) {
  const Picture icon = draw_app_icon();
  ASSERT_EQ(icon.width, 128);
  ASSERT_EQ(icon.height, 128);
  ASSERT_EQ(icon.rgba.size(), 128u * 128u * 4u);
  // Outside the square (x or y below 0.04) and in the rounded-off corner: at pixel 10 the
  // samples are about 0.16 from the corner circle's centre at 0.24, beyond its radius 0.2.
  for (const auto& [c, r] : {std::pair{0, 0}, {127, 0}, {0, 127}, {127, 127}, {4, 64}, {10, 10}, {117, 117}}) {
    SCOPED_TRACE(testing::Message() << "(" << c << ", " << r << ")");
    EXPECT_EQ(pixel(icon, c, r), kClear);
  }
  // The same distance in from the straight edges is inside the tile.
  for (const auto& [c, r] : {std::pair{10, 64}, {64, 10}, {117, 64}, {64, 117}}) {
    SCOPED_TRACE(testing::Message() << "(" << c << ", " << r << ")");
    EXPECT_EQ(pixel(icon, c, r)[3], 255);
  }
}

TEST(IconApp, GradientRunsFromDarkLowerLeftToLightUpperRight) {
  const Picture icon = draw_app_icon();
  const Rgba lower_left = pixel(icon, 20, 107);
  const Rgba upper_right = pixel(icon, 107, 20);
  for (int channel = 0; channel < 3; ++channel) EXPECT_LT(lower_left[channel] + 20, upper_right[channel]) << channel;
  // From the lower left round by the left edge and the top edge to the light in the upper
  // right (all off the laptop), every channel only grows.
  const Picture plain = icon::draw_app_icon_undithered();
  const std::pair<int, int> path[] = {{20, 107}, {10, 64}, {64, 10}, {107, 20}};
  for (int k = 0; k + 1 < 4; ++k) {
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_LT(pixel(plain, path[k].first, path[k].second)[channel],
                pixel(plain, path[k + 1].first, path[k + 1].second)[channel])
          << k << " " << channel;
    }
  }
}

// Worked out by hand for pixel (20, 107): its samples lie 0.96 from the light (beyond its
// reach of 0.75) and have t = (41 + (j - i) / 4) / 256 between 0.157 and 0.163, which gives
// every sample (8 + 12t, 52 + 56t, 26 + 38t) = (10, 61, 32) after rounding. The dither hash
// for column 20, row 107 is 0x8191017C, so the noise is
// (0x017C / 65535 + 0x8191 / 65535 - 1) * 0.035 * 255 = -4.356.
TEST(IconApp, OnePixelWorkedOutByHand) {
  EXPECT_EQ(pixel(icon::draw_app_icon_undithered(), 20, 107), (Rgba{10, 61, 32, 255}));
  EXPECT_NEAR(icon::dither_noise(20, 107), -4.356070038910507, 1e-12);
  EXPECT_EQ(pixel(draw_app_icon(), 20, 107), (Rgba{6, 57, 28, 255}));
  // The hash wraps around 32 bits: these positions overflow every multiplication.
  EXPECT_NEAR(icon::dither_noise(0, 0), 0.7862062256809351, 1e-12);
  EXPECT_NEAR(icon::dither_noise(127, 127), 2.312178988326848, 1e-12);
  EXPECT_NEAR(icon::dither_noise(107, 20), 3.1265758754863824, 1e-12);
}

TEST(IconApp, DitherSparesTheWhiteBaseAndTransparentPixels) {
  const Picture plain = icon::draw_app_icon_undithered();
  const Picture icon = draw_app_icon();
  int white = 0, changed = 0;
  for (int r = 0; r < 128; ++r) {
    for (int c = 0; c < 128; ++c) {
      SCOPED_TRACE(testing::Message() << "(" << c << ", " << r << ")");
      const Rgba before = pixel(plain, c, r);
      const Rgba after = pixel(icon, c, r);
      EXPECT_EQ(after[3], before[3]);
      if (before[3] == 0 || (before[0] > 250 && before[1] > 250 && before[2] > 250)) {
        EXPECT_EQ(after, before);
        white += before[3] == 255;
        continue;
      }
      changed += after != before;
      const double noise = icon::dither_noise(c, r);
      for (int channel = 0; channel < 3; ++channel) {
        const double expected = std::min(255.0, std::max(0.0, std::round(before[channel] + noise)));
        EXPECT_EQ(after[channel], static_cast<int>(expected)) << channel;
      }
    }
  }
  // The base bar: about 66 pixels wide and 4 rows high, all opaque white.
  EXPECT_GT(white, 200);
  EXPECT_GT(changed, 8000);
  // The translucent lid (white at 0.38 over the tile) is dithered like the tile.
  const Rgba lid = pixel(plain, 64, 68);
  EXPECT_EQ(lid[3], 255);
  EXPECT_GT(lid[0], 90);
  EXPECT_LT(lid[0], 250);
  EXPECT_EQ(pixel(icon, 64, 68), (Rgba{lid[0] + 2, lid[1] + 2, lid[2] + 2, 255}));  // noise 2.05 at (64, 68)
}

}  // namespace
}  // namespace lw
