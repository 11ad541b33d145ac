// The menu's snapshot of the engine state, built after every pass that changed something.
#pragma once

#include <cstdint>

#include "engine/model.h"
#include "engine/state.h"

namespace lw {

MenuModel make_menu_model(const EngineState& state, std::int64_t now);

}  // namespace lw
