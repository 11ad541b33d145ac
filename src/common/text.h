// Text helpers that work on UTF-8 by Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lw {

// Decodes UTF-8; each invalid sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);

// Full Unicode lower-casing (İ becomes i plus a combining dot, as Unicode says).
std::string to_lower(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Without white space at both ends.
std::string trim(std::string_view text);

// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The pieces between runs of white space; empty pieces dropped.
std::vector<std::string> split_words(std::string_view text);

// Command-line words as the agent matching reads them: split at runs of white space
// (quotes do not group), then every leading and trailing double quote stripped; pieces
// of quotes alone are dropped.
std::vector<std::string> command_line_words(std::string_view text);

// At most `count` leading scalar values.
std::string first_scalars(std::string_view text, std::size_t count);

// `text` fit for a person's terminal or one line of the log: the C0 and C1 control
// characters (line ends and tabs among them, and the escape that starts a terminal's
// control sequence) taken out, invalid UTF-8 as U+FFFD. Agents and other programs choose
// reasons and names; printed raw, they could recolour, move or clear the terminal.
std::string printable(std::string_view text);

}  // namespace lw
