// The application icon's two stages, apart, so tests can tell the dither from the drawing.
#pragma once

#include "icon/picture.h"

namespace lw::icon {

// The icon as drawn, before the dither.
Picture draw_app_icon_undithered(int size = kAppIconSize);

// The noise the dither adds to each colour channel of the pixel at column `c`, row `r`:
// a hash of the position scaled to about plus or minus 9 levels, the same on every run
// and every machine.
double dither_noise(int c, int r);

}  // namespace lw::icon
