#include "icon/shapes.h"

#include <cmath>
#include <cstddef>

namespace lw::icon {

bool BaseBar::contains(double x, double y) const {
  return x >= left && x <= right && std::abs(y - centre_y) <= half_height;
}

bool Lid::contains(double x, double y) const {
  const double dx = x - hinge_x;
  const double dy = hinge_y - y;
  if (dy < 0) return false;
  // The cheap distance test first: most samples fail it and skip the arc tangent.
  const double distance = std::sqrt(dx * dx + dy * dy);
  if (distance > radius || distance <= rim_from) return false;
  const double angle = std::atan2(dy, dx);
  return angle >= 0 && angle <= max_angle;
}

void Sample::lay(const Colour& colour, double opacity) {
  const double new_alpha = alpha * (1 - opacity) + opacity;
  if (new_alpha > 0) {
    red = (red * alpha * (1 - opacity) + colour.red / 255 * opacity) / new_alpha;
    green = (green * alpha * (1 - opacity) + colour.green / 255 * opacity) / new_alpha;
    blue = (blue * alpha * (1 - opacity) + colour.blue / 255 * opacity) / new_alpha;
  }
  alpha = new_alpha;
}

std::uint8_t to_byte(double value) {
  const double rounded = std::round(value);  // halves away from zero
  if (!(rounded > 0)) return 0;               // NaN too
  if (rounded > 255) return 255;
  return static_cast<std::uint8_t>(rounded);
}

Picture supersample(int width, int height, const std::function<Sample(double x, double y)>& sample_at) {
  Picture picture;
  if (width <= 0 || height <= 0) return picture;
  picture.width = width;
  picture.height = height;
  picture.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::size_t at = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      double red = 0, green = 0, blue = 0, alpha = 0;
      for (int i = 0; i < 4; ++i) {
        const double y = (r + (i + 0.5) / 4) / height;
        for (int j = 0; j < 4; ++j) {
          const double x = (c + (j + 0.5) / 4) / width;
          const Sample s = sample_at(x, y);
          red += s.red * s.alpha;
          green += s.green * s.alpha;
          blue += s.blue * s.alpha;
          alpha += s.alpha;
        }
      }
      if (alpha > 0) {
        picture.rgba[at] = to_byte(red / alpha * 255);
        picture.rgba[at + 1] = to_byte(green / alpha * 255);
        picture.rgba[at + 2] = to_byte(blue / alpha * 255);
      }
      picture.rgba[at + 3] = to_byte(alpha / 16 * 255);
      at += 4;
    }
  }
  return picture;
}

}  // namespace lw::icon
