// The four read-only reports: "status" for the companion tool, "panel" for the phone page,
// "power" (why the battery drains with the lid shut) and "energy" (which apps use the
// processor). Each is built afresh from the engine state on the engine thread; nothing is
// cached between calls. Replies are sorted maps, so members come out in byte order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_file.h"
#include "engine/holds.h"
#include "engine/state.h"
#include "os/os.h"
#include "settings/config.h"

namespace lw {

// Where the phone panel finds the machine's name when COMPUTERNAME is not set.
inline constexpr const char* kHostNameFile = "/etc/hostname";

// One decimal, halves away from zero: 0.25 gives 0.3, -0.25 gives -0.3.
double round_1(double value);

// A hold as the hold command replies it: the runtime.json members, absent ones as null.
Json hold_object(const Hold& hold);

// The headline title and detail joined by " · ": the "status" member of every ok reply.
std::string status_text(const EngineState& state);

// The rule the lid-closed measures give an app under the configured preset and appRules:
// the app's own rule when it has one, otherwise the preset's default for its class.
// Protected names and exempt processes are not considered here.
AppRule lid_closed_rule(std::string_view app, const Config& config);

Json status_report(const EngineState& state, std::int64_t now_unix);
// `host_file` is read only when COMPUTERNAME is unset.
Json panel_report(const EngineState& state, std::int64_t now_unix, os::Environment& env,
                  const std::filesystem::path& host_file = kHostNameFile);
Json power_report(const EngineState& state);
Json energy_report(const EngineState& state);

}  // namespace lw
