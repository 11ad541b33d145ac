// Where a hand-edited JSON file goes wrong, in the terms an editor shows: line and
// column, and a few plain words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lw {

// 1-based. Columns count characters (UTF-8 code points), as an editor's status bar does,
// not bytes; a byte-order mark at the start is not counted.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
  bool operator==(const TextPosition&) const = default;
};

// The position of byte `offset` in `text` (the end of the text when past it).
TextPosition position_of(std::string_view text, std::size_t offset);

struct TextProblem {
  std::optional<TextPosition> at;  // nothing when it could not be placed
  std::string what;                // "extra comma before }"
};

// Why `text` is not JSON: its first error. Nothing when the text parses as the strict
// parser sees it (the tolerant reader may still refuse it, for nesting too deep).
std::optional<TextProblem> json_syntax_problem(std::string_view text);

// The byte offset of the member named `key` in the top-level object of `text`, which
// must already have parsed; the last one when it is given twice (that value is the one
// read). Nothing when it cannot be found.
std::optional<std::size_t> member_offset(std::string_view text, std::string_view key);

// The offset of the first character that is not white space (or a byte-order mark).
std::size_t first_token_offset(std::string_view text);

}  // namespace lw
