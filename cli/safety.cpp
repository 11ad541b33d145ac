/*
 * Describes a safety change in plain words and has the person confirm it by typing the key and
 * value back. The typed line is compared with text built from the same arguments that are sent
 * afterwards, so what is confirmed is what is requested. A false result means the caller must send
 * nothing.
 */
#include "safety.h"

#include <optional>

#include <fmt/format.h>

#include "common/text.h"

namespace lw::cli {

// Any key other than the two named ones is described as the battery limit, so a new safety key
// needs its own branch here.
std::string safety_change_text(const Json& args) {
  const std::string key = args.value("key", "");
  const std::string value = args.value("value", "");
  const bool on = value == "on";
  if (key == "heat_guard") {
    return on ? "This turns the heat guard on: when the laptop gets hot, Lidwarden switches to its strictest "
                "rules, and lets it sleep if the heat gets critical."
              : "This turns the heat guard off: Lidwarden no longer reacts when the laptop gets hot, not even "
                "when the heat gets critical.";
  }
  if (key == "only_on_power") {
    return on ? "This makes Lidwarden keep the laptop awake only while the charger covers the load."
              : "This lets Lidwarden keep the laptop awake on battery too, not only on the charger.";
  }
  if (value == "0") return "This sets the battery limit to 0: Lidwarden never lets the laptop sleep for a low battery.";
  return fmt::format("This sets the battery limit to {0}%: Lidwarden lets the laptop sleep when the battery "
                     "reaches {0}%.",
                     value);
}

// For key "heat_guard" and value "off" the expected line is "heat_guard off"; a bare "off" or an
// empty line is refused.
bool confirmed_at_terminal(const Json& args, Console& console) {
  const std::string expected = args.value("key", "") + " " + args.value("value", "");
  std::optional<std::string> answer;
  if (console.ask_at_terminal) {
    answer = console.ask_at_terminal(
        fmt::format("{}\nTo make this change, type {} and press Enter (anything else changes nothing): ",
                    safety_change_text(args), expected));
  }
  // No terminal function and a function that returns nothing end up here alike.
  if (!answer) {
    console.err(
        "lidwarden safety: this asks you to type a confirmation at a terminal, and there is none here (an agent's "
        "commands run without one). Nothing was changed.\n");
    return false;
  }
  // Spaces around the answer are a slip of the fingers, not a different answer.
  if (trim(*answer) != expected) {
    console.err("Nothing was changed.\n");
    return false;
  }
  return true;
}

}  // namespace lw::cli
