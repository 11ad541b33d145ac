// Codex's config.toml, handled as lines: we only ever find, replace, insert or delete
// one whole top-level line, so everything else in the file keeps its exact bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw::approve {

// One "key = value" line at the top level, before the first table header.
struct TopLevelKey {
  std::string key;       // quotes around a quoted key removed
  std::size_t line = 0;  // index into the lines
  bool opens_multiline = false;  // its value goes on over the following lines
};

// Pieces between "\n"; a trailing newline leaves a final empty piece, "\r" stays in its
// line, and an empty text has no lines.
std::vector<std::string> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);

// Where the first "=" outside quotes stands (npos when none); quotes are followed simply,
// each one closed by the same character.
std::size_t equals_outside_quotes(std::string_view line);

// The top-level keys in file order. Multi-line strings and arrays are stepped over so an
// "=" inside them is not taken for a key.
std::vector<TopLevelKey> top_level_keys(const std::vector<std::string>& lines);

// The whole untrimmed line of the first top-level entry for `key`, without a leading
// byte-order mark; nothing when the key is not set at the top level.
std::optional<std::string> top_level_line(std::string_view text, std::string_view key);

// How many top-level entries the text has for `key`.
std::size_t top_level_count(std::string_view text, std::string_view key);

// The text with the first top-level line for `key` replaced by `line`, or deleted when
// `line` is nothing; a missing key is inserted as the very first line (after a byte-order
// mark). When the result would not hold the key exactly as meant, or would change how
// any other line reads, `error` says so and `text` is empty.
struct LineEdit {
  std::string text;
  std::optional<std::string> error;
};
LineEdit set_top_level_line(std::string_view text, std::string_view key, const std::optional<std::string>& line);

}  // namespace lw::approve
