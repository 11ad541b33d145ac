// The laptop shapes both drawn pictures share, the colour laying that stacks them, and
// the 4-by-4 supersampling that turns samples into 8-bit pixels. Only the icon files use
// this header.
#pragma once

#include <cstdint>
#include <functional>

#include "icon/picture.h"

namespace lw::icon {

// The flat base of the laptop: a band between two x edges around a centre line.
struct BaseBar {
  double left = 0;
  double right = 0;
  double centre_y = 0;
  double half_height = 0;

  bool contains(double x, double y) const;
};

// The raised lid: a circular sector from the hinge, opening upwards (y grows downwards)
// from angle 0 to `max_angle`. A positive `rim_from` keeps only the part farther than
// that from the hinge.
struct Lid {
  double hinge_x = 0;
  double hinge_y = 0;
  double radius = 0;
  double max_angle = 0;
  double rim_from = -1;

  bool contains(double x, double y) const;
};

// A colour value from 0 to 255 per channel, as the pictures name their colours.
struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
};

// One sample's colour (channels from 0 to 1) and coverage; transparent to begin with.
struct Sample {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;

  // Lays `colour` over this sample with the given opacity ("over" compositing with
  // straight, not premultiplied, channels).
  void lay(const Colour& colour, double opacity);
};

// Draws a width-by-height picture: `sample_at` gives the sample at unit coordinates (x to
// the right, y downwards), taken 16 times per pixel on a 4-by-4 grid and combined into the
// pixel's channels by their alpha-weighted average and its alpha by their mean coverage.
Picture supersample(int width, int height, const std::function<Sample(double x, double y)>& sample_at);

// Rounds to the nearest whole number, halves away from zero, and clamps to 0..255.
std::uint8_t to_byte(double value);

}  // namespace lw::icon
