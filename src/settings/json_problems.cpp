#include "settings/json_problems.h"

#include <algorithm>

#include "common/gcc12_string_warnings.h"
#include "common/json_file.h"

namespace lw {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }
bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The parser's first complaint: how many bytes it had read, and its message.
struct ParseFailure {
  std::size_t bytes_read = 0;
  int id = 0;
  std::string message;
};

class FirstFailure : public nlohmann::json_sax<OrderedJson> {
 public:
  std::optional<ParseFailure> failure;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    failure = ParseFailure{position, error.id, error.what()};
    return false;
  }
};

// The last character the parser read, which is where it gave up.
std::size_t failure_offset(std::string_view text, const ParseFailure& failure) {
  return std::min(failure.bytes_read == 0 ? 0 : failure.bytes_read - 1, text.size());
}

std::size_t number_start(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && is_number_char(text[start - 1])) --start;
  return start;
}

// Where the string holding the character at `inside` opens: the nearest quote before it
// that no backslash escapes.
std::size_t string_start(std::string_view text, std::size_t inside) {
  for (std::size_t i = std::min(inside, text.size()); i-- > 0;) {
    if (text[i] != '"') continue;
    std::size_t slashes = 0;
    while (i > slashes && text[i - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return i;
  }
  return inside;
}

// The start of the string, number or word whose last character is at `end`: an editor
// user looks for where the token begins.
std::size_t token_start(std::string_view text, std::size_t end) {
  if (end >= text.size()) return end;
  if (text[end] == '"') return string_start(text, end);
  if (is_number_char(text[end])) return number_start(text, end);
  std::size_t start = end;
  while (start > 0 && is_word_char(text[start - 1])) --start;
  return start;
}

// The first failure of the strict parser. Numbers too large for a double are read by our
// tolerant reader, so each one is blanked out (same length, so offsets hold) and the
// parse tried again.
std::optional<ParseFailure> first_failure(std::string text) {
  for (;;) {
    FirstFailure catcher;
    if (OrderedJson::sax_parse(text.begin(), text.end(), &catcher, nlohmann::detail::input_format_t::json,
                               /*strict=*/true, /*ignore_comments=*/false)) {
      return std::nullopt;
    }
    if (!catcher.failure) return std::nullopt;
    // 406: number overflow.
    if (catcher.failure->id != 406) return catcher.failure;
    const std::size_t end = failure_offset(text, *catcher.failure);
    if (end >= text.size() || !is_number_char(text[end])) return catcher.failure;
    const std::size_t start = number_start(text, end);
    text[start] = '0';
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(start) + 1, text.begin() + static_cast<std::ptrdiff_t>(end) + 1,
              ' ');
  }
}

char previous_token_char(std::string_view text, std::size_t offset) {
  while (offset > 0) {
    const char c = text[--offset];
    if (!is_space(c)) return c;
  }
  return '\0';
}

bool has(std::string_view message, std::string_view part) { return message.find(part) != std::string_view::npos; }

// The parser's message says what it met ("unexpected string literal") and what it
// wanted ("expected '}'"); people need fewer, plainer words.
LW_GCC12_STRING_WARNINGS_OFF
TextProblem describe(std::string_view text, const ParseFailure& failure) {
  const std::string_view message = failure.message;
  const std::size_t unexpected = message.find("unexpected ");
  const std::string_view met =
      unexpected == std::string_view::npos
          ? std::string_view{}
          : message.substr(unexpected + 11, message.find(';', unexpected) - unexpected - 11);
  const bool met_token = met.ends_with("literal") || met == "'{'" || met == "'['";
  // Point at the start of the token the parser stumbled on, not at its last character.
  std::size_t offset = failure_offset(text, failure);
  if (met.ends_with("literal")) {
    offset = token_start(text, offset);
  } else if (has(message, "missing closing quote") || has(message, "control character")) {
    offset = string_start(text, offset);
  } else if (has(message, "invalid literal") && offset > 0 && offset < text.size() && !is_word_char(text[offset]) &&
             is_word_char(text[offset - 1])) {
    offset = token_start(text, offset - 1);  // "tru}": the word, not the brace after it
  } else if (has(message, "invalid number") && offset > 0) {
    offset = number_start(text, offset < text.size() && is_number_char(text[offset]) ? offset : offset - 1);
  }
  const char c = offset < text.size() ? text[offset] : '\0';

  std::string what = "this is not valid JSON";
  if (met == "end of input") {
    what = first_token_offset(text) >= text.size() ? "the file is empty" : "the file ends too early";
  } else if ((c == '}' || c == ']') && previous_token_char(text, offset) == ',') {
    what = std::string("extra comma before ") + c;
  } else if (has(message, "expected end of input")) {
    what = "extra text after the end";
  } else if (has(message, "missing closing quote")) {
    what = "a closing quote is missing";
  } else if (has(message, "control character")) {
    what = "a line break or tab inside quotes";
  } else if (has(message, "ill-formed UTF-8")) {
    what = "text that is not UTF-8";
  } else if (has(message, "invalid string")) {
    what = "a wrong backslash escape";
  } else if (has(message, "invalid number") || failure.id == 406) {
    what = "a malformed number";
  } else if (has(message, "invalid literal")) {
    what = c == '/' ? "comments are not allowed" : c == '\'' ? "text needs double quotes" : "a word without double quotes";
  } else if (has(message, "expected ':'")) {
    what = "a colon is missing";
  } else if (met_token && (has(message, "expected '}'") || has(message, "expected ']'"))) {
    what = "a comma is missing";
  } else if (has(message, "expected string literal")) {
    what = "a name in double quotes is missing";
  } else if (has(message, "or a literal")) {
    what = "a value is missing";
  }
  return TextProblem{position_of(text, offset), std::move(what)};
}
LW_GCC12_STRING_WARNINGS_ON

}  // namespace

TextPosition position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  // Inside a multi-byte character, the character itself is meant.
  while (offset > 0 && offset < text.size() && is_continuation(text[offset])) --offset;
  TextPosition at;
  std::size_t i = text.starts_with(kByteOrderMark) && offset >= kByteOrderMark.size() ? kByteOrderMark.size() : 0;
  for (; i < offset; ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if (c != '\r' && !is_continuation(c)) {
      // A carriage return ends a Windows line; an editor shows no column for it.
      ++at.column;
    }
  }
  return at;
}

std::optional<TextProblem> json_syntax_problem(std::string_view text) {
  const auto failure = first_failure(std::string(text));
  if (!failure) return std::nullopt;
  return describe(text, *failure);
}

std::size_t first_token_offset(std::string_view text) {
  std::size_t i = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

std::optional<std::size_t> member_offset(std::string_view text, std::string_view key) {
  std::optional<std::size_t> found;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) return found;
      if (depth == 1) {
        std::size_t next = end + 1;
        while (next < text.size() && is_space(text[next])) ++next;
        if (next < text.size() && text[next] == ':') {
          const std::string_view raw = text.substr(i, end - i + 1);
          // Escapes in a name are rare; the JSON parser decodes them when present.
          std::optional<std::string> name;
          if (raw.find('\\') == std::string_view::npos) {
            name = std::string(raw.substr(1, raw.size() - 2));
          } else if (const auto decoded = parse_json(raw); decoded && decoded->is_string()) {
            name = decoded->get<std::string>();
          }
          if (name && *name == key) found = i;
        }
      }
      i = end;
    }
  }
  return found;
}

}  // namespace lw
