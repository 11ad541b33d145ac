// The app's replies as people read them. Replies come from another program, so every
// member may be missing or of another type: such members are left out, never fatal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_file.h"

namespace lw::cli {

// The member `key` of `object`; nothing when it is missing or `object` is no object.
const Json* member(const Json& object, const char* key);

// The text for a successful reply to `command` (the app's command name) sent with `args`;
// `now` (Unix seconds) turns end times into "in 25 min". For "set" and "loosen", `settings` is the
// "schema" reply read after the change, from which the value in force is told (without
// it the text only says the setting changed). Ends with a line break.
std::string format_reply(std::string_view command, const Json& args, const Json& reply, std::int64_t now,
                         const Json* settings = nullptr);

// `text` with the control characters of each line taken out (common/text.h printable),
// its line ends kept: what the tool prints for a person.
std::string printable_lines(std::string_view text);

// For a command the app answered but that changed nothing because nothing matched (no
// hold of that id, no such agent or watched app, no rule of that app to remove): the
// sentence saying so. Nothing when the command did what it was asked.
std::optional<std::string> nothing_matched(std::string_view command, const Json& args, const Json& reply);
// For a release of one hold by its id that ended none: the sentence that says so. The
// app counts that as done (a hold may just have run out); the person or agent who named
// the hold asked for one that is not there, and is told so as an error.
std::optional<std::string> release_miss(std::string_view command, const Json& args, const Json& reply);

}  // namespace lw::cli
