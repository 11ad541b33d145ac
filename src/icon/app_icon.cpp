#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "icon/app_icon_detail.h"
#include "icon/picture.h"
#include "icon/shapes.h"

namespace lw {

namespace icon {

namespace {

constexpr Colour kWhite{255, 255, 255};
constexpr Colour kDark{8, 52, 26};      // lower left
constexpr Colour kLight{20, 108, 64};   // upper right
constexpr Colour kGlow{63, 214, 156};   // the soft light in the upper right corner

// The tray picture's laptop, scaled to fill the tile's middle.
constexpr BaseBar kBase{0, 1, 0.786788218175523, 0.03571428571428571};
constexpr Lid kLid{0, 0.7510739324612373, 1.0, 0.6108652381980153};
constexpr double kLaptopScale = 0.5152;
constexpr double kLaptopLift = 0.0184;

// A square from 0.04 to 0.96 with corners of radius 0.2.
bool on_tile(double x, double y) {
  const double dx = x - std::clamp(x, 0.24, 0.76);
  const double dy = y - std::clamp(y, 0.24, 0.76);
  return dx * dx + dy * dy <= 0.04;
}

double mix(double from, double to, double t) { return from * (1 - t) + to * t; }

Colour background(double x, double y) {
  const double t = std::clamp((1 - y + x) / 2, 0.0, 1.0);
  Colour colour{mix(kDark.red, kLight.red, t), mix(kDark.green, kLight.green, t), mix(kDark.blue, kLight.blue, t)};
  const double d = std::sqrt((x - 0.86) * (x - 0.86) + (y - 0.18) * (y - 0.18));
  const double fade = 1 - std::clamp(d / 0.75, 0.0, 1.0);
  const double w = fade * fade * 0.95;
  colour.red = kGlow.red * w + colour.red * (1 - w);
  colour.green = kGlow.green * w + colour.green * (1 - w);
  colour.blue = kGlow.blue * w + colour.blue * (1 - w);
  // Whole levels, as a stored tile colour would be.
  return {static_cast<double>(to_byte(colour.red)), static_cast<double>(to_byte(colour.green)),
          static_cast<double>(to_byte(colour.blue))};
}

Sample sample_at(double x, double y) {
  Sample sample;
  if (!on_tile(x, y)) return sample;
  sample.lay(background(x, y), 1);
  const double lx = (x - 0.5) / kLaptopScale + 0.5;
  const double ly = (y + kLaptopLift - 0.5) / kLaptopScale + 0.5;
  if (kLid.contains(lx, ly)) sample.lay(kWhite, 0.38);
  if (kBase.contains(lx, ly)) sample.lay(kWhite, 1);
  return sample;
}

}  // namespace

Picture draw_app_icon_undithered(int size) {
  if (size <= 0 || size > kMaxPictureSize) return {};
  return supersample(size, size, sample_at);
}

double dither_noise(int c, int r) {
  // Unsigned 32-bit arithmetic wraps around, which the hash relies on.
  const std::uint32_t s = (static_cast<std::uint32_t>(r) * 0x85EBCA77u) ^ 0xC2B2AE3Du;
  std::uint32_t h = (static_cast<std::uint32_t>(c) * 0x9E3779B1u) ^ s;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return (static_cast<double>(h & 0xFFFFu) / 65535 + static_cast<double>(h >> 16) / 65535 - 1) * 0.035 * 255;
}

}  // namespace icon

// The dither breaks the smooth gradient's 8-bit steps into noise instead of visible bands;
// the white laptop stays crisp.
Picture draw_app_icon(int size) {
  Picture picture = icon::draw_app_icon_undithered(size);
  for (int r = 0; r < picture.height; ++r) {
    for (int c = 0; c < picture.width; ++c) {
      std::uint8_t* pixel = picture.rgba.data() + (static_cast<std::size_t>(r) * picture.width + c) * 4;
      if (pixel[3] == 0) continue;
      if (pixel[0] > 250 && pixel[1] > 250 && pixel[2] > 250) continue;
      const double noise = icon::dither_noise(c, r);
      for (int channel = 0; channel < 3; ++channel) pixel[channel] = icon::to_byte(pixel[channel] + noise);
    }
  }
  return picture;
}

std::string draw_app_icon_file() {
  std::vector<Picture> pictures;
  for (const int size : kAppIconFileSizes) pictures.push_back(draw_app_icon(size));
  return encode_ico(pictures);
}

}  // namespace lw
