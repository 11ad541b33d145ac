// The command table: one dispatcher that turns a command name and its arguments into a
// reply object, for the companion tool (through the request folder) and the phone.
#pragma once

#include <optional>
#include <string>

#include "common/json_file.h"

namespace lw {

class Engine;

// Runs one command against the live engine; every failure is an error reply.
Json run_command(Engine& engine, const std::string& name, const Json& args);
// The phone may run only a few commands; the rest are answered "not allowed".
Json run_phone_command(Engine& engine, const std::string& name, const Json& args);

Json ok_reply(const Engine& engine);
Json error_reply(const std::string& message);

// Argument readers; a missing member, or arguments that are not an object, read as absent.
std::optional<std::string> arg_text(const Json& args, const char* name);
std::optional<bool> arg_flag(const Json& args, const char* name);
// 0 or a positive finite number (a JSON number or a numeric string), at most `cap`.
std::optional<double> arg_number(const Json& args, const char* name, double cap);

}  // namespace lw
