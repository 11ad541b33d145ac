#include "approve/toml_lines.h"

#include <algorithm>

namespace lw::approve {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A byte-order mark belongs to the file, not to its first line: it is set aside while
// the lines are read and put back in front when they are written.
std::string_view without_bom(std::string_view text) {
  return text.substr(0, kBom.size()) == kBom ? text.substr(kBom.size()) : text;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// "[" minus "]" outside quoted strings and before a comment.
long bracket_balance(std::string_view text) {
  long balance = 0;
  char quote = 0;
  bool escaped = false;
  for (const char c : text) {
    if (quote == '"') {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quote = 0;
      }
      continue;
    }
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '#') break;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++balance;
    } else if (c == ']') {
      --balance;
    }
  }
  return balance;
}


std::string key_name(std::string_view before_equals) {
  std::string_view key = trim_ascii(before_equals);
  if (key.size() > 1 && key.front() == key.back() && (key.front() == '"' || key.front() == '\'')) {
    key = key.substr(1, key.size() - 2);
  }
  return std::string(key);
}

std::vector<std::string> names_except(const std::vector<TopLevelKey>& keys, std::string_view key) {
  std::vector<std::string> names;
  for (const auto& entry : keys) {
    if (entry.key != key) names.push_back(entry.key);
  }
  return names;
}

}  // namespace

std::size_t equals_outside_quotes(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '=') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::vector<TopLevelKey> top_level_keys(const std::vector<std::string>& lines) {
  std::vector<TopLevelKey> keys;
  std::string_view open_string;  // the delimiter of a multi-line string we are inside
  long depth = 0;                // bracket depth of a multi-line array we are inside
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    if (!open_string.empty()) {
      if (count_of(line, open_string) % 2 == 1) open_string = {};
      continue;
    }
    if (depth > 0) {
      depth = std::max(0L, depth + bracket_balance(line));
      continue;
    }
    const std::string_view trimmed = trim_ascii(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') break;  // the first table: nothing after it is top-level
    const std::size_t equals = equals_outside_quotes(trimmed);
    if (equals == std::string_view::npos) continue;
    TopLevelKey entry{key_name(trimmed.substr(0, equals)), index, false};
    const std::string_view value = trimmed.substr(equals + 1);
    if (count_of(value, "\"\"\"") % 2 == 1) {
      open_string = "\"\"\"";
    } else if (count_of(value, "'''") % 2 == 1) {
      open_string = "'''";
    } else {
      depth = std::max(0L, bracket_balance(value));
    }
    entry.opens_multiline = !open_string.empty() || depth > 0;
    keys.push_back(std::move(entry));
  }
  return keys;
}

std::optional<std::string> top_level_line(std::string_view text, std::string_view key) {
  const std::vector<std::string> lines = split_lines(without_bom(text));
  for (const auto& entry : top_level_keys(lines)) {
    if (entry.key == key) return lines[entry.line];
  }
  return std::nullopt;
}

std::size_t top_level_count(std::string_view text, std::string_view key) {
  const auto keys = top_level_keys(split_lines(without_bom(text)));
  return static_cast<std::size_t>(
      std::count_if(keys.begin(), keys.end(), [&](const TopLevelKey& e) { return e.key == key; }));
}

LineEdit set_top_level_line(std::string_view text, std::string_view key, const std::optional<std::string>& line) {
  const LineEdit refused{
      {}, "Couldn't edit " + std::string(key) + " in Codex's config.toml safely, so it was left alone."};
  const std::string_view body = without_bom(text);
  const std::string_view bom = text.substr(0, text.size() - body.size());
  std::vector<std::string> lines = split_lines(body);
  const std::vector<TopLevelKey> before = top_level_keys(lines);
  const auto found = std::find_if(before.begin(), before.end(), [&](const TopLevelKey& e) { return e.key == key; });
  if (found != before.end()) {
    // Replacing or deleting the first line of a value that runs on would leave its other
    // lines standing on their own.
    if (found->opens_multiline) return refused;
    if (line) {
      lines[found->line] = *line;
    } else {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found->line));
    }
  } else if (line) {
    lines.insert(lines.begin(), *line);
  }
  const std::vector<TopLevelKey> after = top_level_keys(lines);
  const auto wanted = line ? 1 : 0;
  const auto count = std::count_if(after.begin(), after.end(), [&](const TopLevelKey& e) { return e.key == key; });
  if (count != wanted || names_except(before, key) != names_except(after, key)) return refused;
  if (line) {
    const auto entry = std::find_if(after.begin(), after.end(), [&](const TopLevelKey& e) { return e.key == key; });
    if (entry->opens_multiline) return refused;
  }
  return LineEdit{std::string(bom) + join_lines(lines), std::nullopt};
}

}  // namespace lw::approve
