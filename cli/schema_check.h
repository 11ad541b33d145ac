// Checks a value against the part of JSON Schema the MCP server's tool schemas use, so
// that every call is held to exactly the schema the server publishes.
#pragma once

#include <string>
#include <vector>

#include "common/json_file.h"

namespace lw::cli {

// The keywords the check understands: "type" (a name or a list of names: object, array,
// string, number, integer, boolean, null), "enum", "minimum", "maximum", "properties",
// "required" and "additionalProperties" (false, true or a schema); "title" and
// "description" only describe. Anything else would be ignored, so a test keeps the
// published schemas within this list.
const std::vector<std::string>& known_schema_keywords();

// Every keyword in `schema` and the schemas inside it that is not known; empty when the
// check understands all of it.
std::vector<std::string> unknown_schema_keywords(const Json& schema);

// What is wrong with `value`, one phrase per fault naming the member (`name` for the
// value itself, for example "the arguments"): "minutes must be a number, not the text
// \"ten\"". Empty when it conforms.
std::vector<std::string> schema_problems(const Json& schema, const Json& value, const std::string& name);

}  // namespace lw::cli
