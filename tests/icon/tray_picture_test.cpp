#include <gtest/gtest.h>

#include <cstdint>

#include "icon/picture.h"
#include "tests/icon/pixels.h"

namespace lw {
namespace {

using test::pixel;
using test::Rgba;

// Sample k of pixel p (k from 0 to 3) sits at (p + (k + 0.5) / 4) / 32, so a pixel's
// samples span (p + 0.125) / 32 to (p + 0.875) / 32. With that, by hand:
//  - base bar: x from 0.1 to 0.9, y within 0.055 of 0.71222 (0.65722 to 0.76722);
//  - lid: hinge (0.1, 0.65722), radius 0.74, 0 to 35 degrees above the horizontal;
//  - a fully covered pixel keeps the colour exactly, its alpha is the opacity times 255:
//    0.4 -> 102, 0.55 -> 140.25 -> 140, 0.9 -> 229.5 -> 230 (halves away from zero).
constexpr Rgba kGreyBar{142, 142, 147, 255};
constexpr Rgba kGreenBar{31, 168, 104, 255};
constexpr Rgba kClear{0, 0, 0, 0};

TEST(IconTray, ChosenPixelsOfEachState) {
  const struct {
    int c, r;
    Rgba state0, state1, state2;
    const char* why;
  } cases[] = {
      // x 0.316..0.340, y 0.660..0.684: inside the bar, below the hinge so not in the lid.
      {10, 21, kGreyBar, kGreenBar, kGreenBar, "inside the base bar"},
      // x 0.504..0.527, y 0.504..0.527: 0.45 from the hinge at about 20 degrees.
      {16, 16, {142, 142, 147, 102}, {31, 168, 104, 140}, kClear, "inside the lid, away from the rim"},
      // x 0.160..0.184, y 0.629..0.652: 0.07 from the hinge at about 25 degrees.
      {5, 20, {142, 142, 147, 102}, {31, 168, 104, 140}, kClear, "inside the lid, by the hinge"},
      // x 0.754..0.777, y 0.473..0.496: 0.67 to 0.70 from the hinge at about 15 degrees.
      {24, 15, {142, 142, 147, 102}, {31, 168, 104, 140}, {31, 168, 104, 230}, "inside the lid's rim"},
      // The samples at x = 3.125 / 32 = 0.098 fall left of the bar: 12 of 16 -> 191.25 -> 191.
      {3, 21, {142, 142, 147, 191}, {31, 168, 104, 191}, {31, 168, 104, 191}, "on the bar's left edge"},
      // Rows of samples at y 0.754 and 0.762 are in, 0.770 and 0.777 out: 8 of 16 -> 127.5 -> 128.
      {10, 24, {142, 142, 147, 128}, {31, 168, 104, 128}, {31, 168, 104, 128}, "on the bar's lower edge"},
      {0, 0, kClear, kClear, kClear, "the top left corner"},
      {31, 31, kClear, kClear, kClear, "the bottom right corner"},
  };
  const Picture pictures[] = {draw_tray_picture(0), draw_tray_picture(1), draw_tray_picture(2)};
  for (const Picture& picture : pictures) {
    ASSERT_EQ(picture.width, 32);
    ASSERT_EQ(picture.height, 32);
    ASSERT_EQ(picture.rgba.size(), 32u * 32u * 4u);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.why << " (" << c.c << ", " << c.r << ")");
    EXPECT_EQ(pixel(pictures[0], c.c, c.r), c.state0);
    EXPECT_EQ(pixel(pictures[1], c.c, c.r), c.state1);
    EXPECT_EQ(pixel(pictures[2], c.c, c.r), c.state2);
  }
}

// The lid reaches up to 0.65722 - 0.74 * sin(35 degrees) = 0.233 and right to 0.84; the bar
// spans x 0.1 to 0.9 and reaches down to 0.767. Every pixel whose samples all lie beyond
// that is fully transparent, colour included, in every state.
TEST(IconTray, FarOutsideIsTransparent) {
  for (int state = 0; state < 3; ++state) {
    const Picture picture = draw_tray_picture(state);
    int clear = 0;
    for (int r = 0; r < 32; ++r) {
      for (int c = 0; c < 32; ++c) {
        const bool far = r <= 6 || r >= 25 || c <= 2 || c >= 29;
        if (!far) continue;
        SCOPED_TRACE(testing::Message() << "state " << state << " (" << c << ", " << r << ")");
        EXPECT_EQ(pixel(picture, c, r), kClear);
        ++clear;
      }
    }
    EXPECT_EQ(clear, 32 * 32 - 26 * 18);
  }
}

TEST(IconTray, BlockedShowsOnlyTheRimAndUnknownStatesLookIdle) {
  const Picture idle = draw_tray_picture(0);
  const Picture working = draw_tray_picture(1);
  const Picture blocked = draw_tray_picture(2);
  int lid_in_working = 0, lid_in_blocked = 0;
  for (int r = 0; r < 21; ++r) {  // above the bar: only the lid is drawn there
    for (int c = 0; c < 32; ++c) {
      lid_in_working += pixel(working, c, r)[3] > 0;
      lid_in_blocked += pixel(blocked, c, r)[3] > 0;
      // The rim is part of the lid: wherever the blocked icon shows, the working one does too.
      if (pixel(blocked, c, r)[3] > 0) {
        EXPECT_GT(pixel(working, c, r)[3], 0) << c << ", " << r;
      }
    }
  }
  EXPECT_GT(lid_in_blocked, 10);
  EXPECT_LT(lid_in_blocked * 3, lid_in_working);

  EXPECT_EQ(draw_tray_picture(-1).rgba, idle.rgba);
  EXPECT_EQ(draw_tray_picture(3).rgba, idle.rgba);
}

// The pictures are the same bytes on every run and on every build (the Windows build is
// run with the same constants).
TEST(IconTray, PicturesArePinned) {
  EXPECT_EQ(test::fnv1a64(draw_tray_picture(0)), 0xcabf76c5c3d28de3ull);
  EXPECT_EQ(test::fnv1a64(draw_tray_picture(1)), 0x6ab9a96e31dec34full);
  EXPECT_EQ(test::fnv1a64(draw_tray_picture(2)), 0xe3ce31e6a8ac5ef3ull);
}

// Every size of the tray picture samples the same shapes: the middle of the base bar is
// opaque, the middle of the lid carries the lid's opacity, the corners are clear, and the
// share of the picture covered stays that of the 32-pixel one.
TEST(IconTray, EverySizeShowsTheSameShapes) {
  const auto coverage = [](const Picture& picture) {
    double alpha = 0;
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4) alpha += picture.rgba[i];
    return alpha / (255.0 * picture.width * picture.height);
  };
  const double at_32 = coverage(draw_tray_picture(1, 32));
  for (const int side : {16, 20, 24, 40, 48, 64}) {
    SCOPED_TRACE(side);
    const Picture picture = draw_tray_picture(1, side);
    ASSERT_EQ(picture.width, side);
    ASSERT_EQ(picture.rgba.size(), static_cast<std::size_t>(side * side * 4));
    const auto at = [&](double x, double y) {
      return pixel(picture, static_cast<int>(x * side), static_cast<int>(y * side));
    };
    EXPECT_EQ(at(0.5, 0.7122), (Rgba{31, 168, 104, 255}));
    EXPECT_EQ(at(0.5, 0.55), (Rgba{31, 168, 104, 140}));
    EXPECT_EQ(at(0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(at(0.99, 0.99), (Rgba{0, 0, 0, 0}));
    EXPECT_NEAR(coverage(picture), at_32, 0.01);
  }
  for (const int side : {0, -1, kMaxPictureSize + 1}) {
    EXPECT_TRUE(draw_tray_picture(1, side).rgba.empty());
    EXPECT_TRUE(draw_app_icon(side).rgba.empty());
  }
}

}  // namespace
}  // namespace lw
