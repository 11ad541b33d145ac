// What goes back to a phone for a command: a few members of the command's reply, the
// phone panel, and a size the relay and the phone page handle comfortably.
#pragma once

#include <cstddef>
#include <string>

#include "common/json_file.h"

namespace lw {

inline constexpr std::size_t kMaxPhoneReplyBytes = 2800;

// "ok", "error" and "next" from the command's reply; for "schema" its settings, each cut
// down to what the phone page shows; then the panel. Nothing else is forwarded.
Json phone_reply(const std::string& name, const Json& command_reply, Json panel);

// Makes the reply's compact text fit kMaxPhoneReplyBytes, giving up the least useful
// parts of the panel first; the reply stays as it is once it fits, and goes out even when
// it still does not after the last step.
void fit_phone_reply(Json& reply);

}  // namespace lw
