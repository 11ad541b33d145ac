#include "icon/picture.h"
#include "icon/shapes.h"

namespace lw {

namespace {

constexpr double kLidAngle = 0.6108652381980153;  // 35 degrees
constexpr icon::Colour kGrey{142, 142, 147};
constexpr icon::Colour kGreen{31, 168, 104};

constexpr icon::BaseBar kBase{0.1, 0.9, 0.7122232814498871, 0.055};

struct Look {
  icon::Colour colour;
  double lid_opacity;
  double rim_from;  // negative: the whole lid
};

Look look_of(int icon_state) {
  switch (icon_state) {
    case 1: return {kGreen, 0.55, -1};
    // Blocked: the same green, but only a thin rim of the lid, so it reads as "not working".
    case 2: return {kGreen, 0.9, 0.65};
    default: return {kGrey, 0.4, -1};
  }
}

}  // namespace

Picture draw_tray_picture(int icon_state, int size) {
  if (size <= 0 || size > kMaxPictureSize) return {};
  const Look look = look_of(icon_state);
  const icon::Lid lid{0.1, 0.6572232814498871, 0.74, kLidAngle, look.rim_from};
  return icon::supersample(size, size, [&](double x, double y) {
    icon::Sample sample;
    if (lid.contains(x, y)) sample.lay(look.colour, look.lid_opacity);
    if (kBase.contains(x, y)) sample.lay(look.colour, 1);
    return sample;
  });
}

}  // namespace lw
