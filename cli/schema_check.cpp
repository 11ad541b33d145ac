/*
 * Checks a JSON value against a small subset of JSON Schema and words each mismatch as a sentence
 * for the caller. The check walks schema and value together: type first, then choices, then range,
 * then the members of an object, which leads back into the same check with a longer dotted name.
 * Problems are added to one shared list instead of stopping at the first, so a single answer can
 * name several mistakes. A separate walk over the schema alone finds keywords this subset doesn't
 * know.
 */
#include "schema_check.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"

namespace lw::cli {
namespace {

// Longer texts are cut in messages: an agent's mistake can be a whole paragraph.
constexpr std::size_t kShownTextLimit = 60;

// Null both when the key is absent and when the value is no object, so callers need one test. The
// pointer leads into the object passed in and is good only as long as that lives.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Judged by value, not by how it was written: 3.0 passes and 3.5 doesn't. The finite test is
// needed because infinity equals its own floor.
bool whole(const Json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  return std::isfinite(number) && number == std::floor(number);
}

bool has_type(const Json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "integer") return whole(value);
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  return false;
}

std::string type_phrase(const std::string& type) {
  if (type == "object") return "an object";
  if (type == "array") return "a list";
  if (type == "string") return "a text";
  if (type == "number") return "a number";
  if (type == "integer") return "a whole number";
  if (type == "boolean") return "true or false";
  if (type == "null") return "null";
  return type;
}

// "a, b or c" (or "and").
std::string listed(const std::vector<std::string>& phrases, const char* last) {
  std::string out;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    // The joining word comes only before the final phrase, so one phrase stands alone and two read
    // "a or b" without a comma.
    if (i > 0) out += i + 1 == phrases.size() ? fmt::format(" {} ", last) : std::string(", ");
    out += phrases[i];
  }
  return out;
}

// An empty name stands for the outermost value, which has no key of its own.
std::string label(const std::string& name) { return name.empty() ? "the arguments" : name; }

// The value as the message shows it: texts quoted (and cut), numbers as written.
std::string shown(const Json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "a list";
  if (value.is_string()) {
    // Cut by code points, not bytes, so a character of several bytes is never split.
    std::u32string text = utf8_decode(value.get<std::string>());
    const bool cut = text.size() > kShownTextLimit;
    if (cut) text.resize(kShownTextLimit);
    // Dumping adds the quotes and escapes line ends, which keeps the message on one line. The
    // replace handler avoids the exception that invalid UTF-8 would otherwise raise.
    std::string quoted = Json(utf8_encode(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The dots go before the closing quote, which is the last character.
    if (cut) quoted.insert(quoted.size() - 1, "...");
    return "the text " + quoted;
  }
  return value.dump();
}

std::string number_text(const Json& limit) { return limit.dump(); }

// Declared ahead because this and check_object call each other for nested objects.
void check(const Json& schema, const Json& value, const std::string& name, std::vector<std::string>& problems);

// Accepts a single type name or a list of them, where one match is enough. Without any type name
// nothing is checked, and type_ok is only ever cleared, so the caller must set it to true first.
void check_type(const Json& type, const Json& value, const std::string& name, std::vector<std::string>& problems,
                bool& type_ok) {
  std::vector<std::string> names;
  if (type.is_string()) names.push_back(type.get<std::string>());
  if (type.is_array()) {
    for (const auto& t : type) {
      if (t.is_string()) names.push_back(t.get<std::string>());
    }
  }
  if (names.empty()) return;
  // "number" and "integer" together read as "a number".
  if (std::find(names.begin(), names.end(), "number") != names.end()) {
    // Nothing is lost by this, as "number" already accepts whole numbers.
    names.erase(std::remove(names.begin(), names.end(), "integer"), names.end());
  }
  if (std::any_of(names.begin(), names.end(), [&](const std::string& t) { return has_type(value, t); })) return;
  type_ok = false;
  std::vector<std::string> phrases;
  for (const auto& t : names) phrases.push_back(type_phrase(t));
  problems.push_back(fmt::format("{} must be {}, not {}", label(name), listed(phrases, "or"), shown(value)));
}

void check_object(const Json& schema, const Json& value, const std::string& name, std::vector<std::string>& problems) {
  const Json* properties = member(schema, "properties");
  const Json* additional = member(schema, "additionalProperties");
  auto declared = [&](const std::string& key) { return properties != nullptr && properties->contains(key); };
  auto child_name = [&](const std::string& key) { return name.empty() ? key : name + "." + key; };

  // Only a literal false forbids undeclared members; each one is then reported along with the
  // names that would be accepted.
  if (additional != nullptr && *additional == false) {
    std::vector<std::string> takes;
    if (properties != nullptr && properties->is_object()) {
      for (const auto& [key, sub] : properties->items()) takes.push_back(key);
    }
    for (const auto& [key, sub] : value.items()) {
      if (declared(key)) continue;
      problems.push_back(takes.empty()
                             ? fmt::format("there is no argument {} (none are taken)", child_name(key))
                             : fmt::format("there is no argument {} (the arguments are {})", child_name(key),
                                           listed(takes, "and")));
    }
  }
  if (const Json* required = member(schema, "required"); required != nullptr && required->is_array()) {
    for (const auto& key : *required) {
      if (key.is_string() && !value.contains(key.get<std::string>())) {
        problems.push_back(fmt::format("{} is missing", child_name(key.get<std::string>())));
      }
    }
  }
  // A declared member is checked against its own schema, any other against additionalProperties if
  // that is a schema. Names grow on the way down: member "b" of "a" is reported as "a.b".
  for (const auto& [key, sub] : value.items()) {
    if (declared(key)) {
      check((*properties)[key], sub, child_name(key), problems);
    } else if (additional != nullptr && additional->is_object()) {
      check(*additional, sub, child_name(key), problems);
    }
  }
}

void check(const Json& schema, const Json& value, const std::string& name, std::vector<std::string>& problems) {
  if (!schema.is_object()) return;
  bool type_ok = true;
  if (const Json* type = member(schema, "type")) check_type(*type, value, name, problems, type_ok);
  // One wrong type says enough; its range or choices would only repeat it.
  if (!type_ok) return;
  if (const Json* choices = member(schema, "enum"); choices != nullptr && choices->is_array()) {
    if (std::find(choices->begin(), choices->end(), value) == choices->end()) {
      std::vector<std::string> choices_text;
      for (const auto& c : *choices) choices_text.push_back(c.is_string() ? c.get<std::string>() : c.dump());
      problems.push_back(fmt::format("{} must be one of {}; not {}", label(name), listed(choices_text, "or"),
                                     shown(value)));
      // A value outside the choices gets this one message, with no range message on top.
      return;
    }
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    // Limits are inclusive: with a minimum of 5, 5 passes and 4 is reported. The negated
    // comparison also catches a NaN, for which every ordinary comparison is false.
    if (const Json* minimum = member(schema, "minimum"); minimum != nullptr && minimum->is_number() &&
                                                         !(number >= minimum->get<double>())) {
      problems.push_back(fmt::format("{} must be at least {}, not {}", label(name), number_text(*minimum), shown(value)));
    }
    if (const Json* maximum = member(schema, "maximum"); maximum != nullptr && maximum->is_number() &&
                                                         !(number <= maximum->get<double>())) {
      problems.push_back(fmt::format("{} must be at most {}, not {}", label(name), number_text(*maximum), shown(value)));
    }
  }
  if (value.is_object()) check_object(schema, value, name, problems);
}

// Names under "properties" are argument names, not keywords, so the walk goes into their schemas
// without testing the names themselves. A keyword found in several places is listed each time.
void collect_unknown(const Json& schema, std::vector<std::string>& unknown) {
  if (!schema.is_object()) return;
  const auto& known = known_schema_keywords();
  for (const auto& [key, sub] : schema.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) unknown.push_back(key);
  }
  if (const Json* properties = member(schema, "properties"); properties != nullptr && properties->is_object()) {
    for (const auto& [key, sub] : properties->items()) collect_unknown(sub, unknown);
  }
  if (const Json* additional = member(schema, "additionalProperties")) collect_unknown(*additional, unknown);
}

}  // namespace

// "title" and "description" are known but have no effect on the check. Any other keyword added
// here needs code in the check too, or schemas could use it without it being enforced.
const std::vector<std::string>& known_schema_keywords() {
  static const std::vector<std::string> keywords = {"type",       "enum",     "minimum",
                                                    "maximum",    "properties", "required",
                                                    "additionalProperties", "title", "description"};
  return keywords;
}

std::vector<std::string> unknown_schema_keywords(const Json& schema) {
  std::vector<std::string> unknown;
  collect_unknown(schema, unknown);
  return unknown;
}

// An empty result means the value fits. The name starts the dotted path in messages; an empty one
// leaves top-level members with their bare keys.
std::vector<std::string> schema_problems(const Json& schema, const Json& value, const std::string& name) {
  std::vector<std::string> problems;
  check(schema, value, name, problems);
  return problems;
}

}  // namespace lw::cli
