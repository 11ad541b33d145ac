#include "hooks_codex.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "approve/toml_lines.h"
#include "commands.h"
#include "common/paths.h"
#include "hooks_files.h"

namespace lw::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "notify";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(byte));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads TOML strings and arrays of them from one line, as far as a notify value uses
// them. Anything else (a multi-line string, a number, an array running on to the next
// line) gives nothing: such a notify is not one this program wrote.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  std::optional<std::vector<std::string>> string_array() {
    skip_space();
    if (!take('[')) return std::nullopt;
    std::vector<std::string> items;
    for (;;) {
      skip_space();
      if (take(']')) break;
      auto item = string();
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      skip_space();
      if (take(',')) continue;
      if (!take(']')) return std::nullopt;
      break;
    }
    skip_space();
    if (at_ < text_.size() && text_[at_] != '#') return std::nullopt;
    return items;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
  }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool starts(std::string_view piece) const { return text_.substr(at_, piece.size()) == piece; }

  std::optional<std::string> string() {
    if (starts("\"\"\"") || starts("'''")) return std::nullopt;
    if (take('\'')) {
      const std::size_t end = text_.find('\'', at_);
      if (end == std::string_view::npos) return std::nullopt;
      std::string value(text_.substr(at_, end - at_));
      at_ = end + 1;
      return value;
    }
    if (!take('"')) return std::nullopt;
    std::string value;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return value;
      if (c != '\\') {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) return std::nullopt;
        value += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case 'b': value += '\b'; break;
        case 't': value += '\t'; break;
        case 'n': value += '\n'; break;
        case 'f': value += '\f'; break;
        case 'r': value += '\r'; break;
        case 'e': value += '\x1B'; break;
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'x':
        case 'u':
        case 'U': {
          const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          auto code = hex(digits);
          if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
          append_utf8(value, *code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> hex(std::size_t digits) {
    if (text_.size() - at_ < digits) return std::nullopt;
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text_[at_++];
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      if (code > 0x0FFFFFFF) return std::nullopt;
      code = code * 16 + digit;
    }
    return code;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The value of a "key = value" line: what follows the first "=" outside quotes.
std::optional<std::vector<std::string>> notify_value(std::string_view line) {
  const std::size_t equals = approve::equals_outside_quotes(line);
  if (equals == std::string_view::npos) return std::nullopt;
  return LineReader(line.substr(equals + 1)).string_array();
}

std::vector<std::string> wanted_value(std::string_view tool) {
  return {std::string(tool), "hook", "codex", "finished"};
}

enum class Notify {
  kNone,     // no notify at the top level
  kOurs,     // exactly the one install writes
  kOlder,    // this program's, with other words after "hook codex"
  kForeign,  // someone else's program, or a value this program did not write
  kTwice,    // set more than once: not valid TOML, and no edit of ours could mend it
};

Notify notify_state(const std::optional<std::string>& text, std::string_view tool) {
  if (!text) return Notify::kNone;
  const std::size_t count = approve::top_level_count(*text, kKey);
  if (count == 0) return Notify::kNone;
  if (count > 1) return Notify::kTwice;
  const auto value = notify_value(approve::top_level_line(*text, kKey).value_or(""));
  if (!value) return Notify::kForeign;
  if (*value == wanted_value(tool)) return Notify::kOurs;
  if (value->size() >= 3 && (*value)[0] == tool && (*value)[1] == "hook" && (*value)[2] == "codex") {
    return Notify::kOlder;
  }
  return Notify::kForeign;
}

// Our line with the line end the file uses (that of the line it replaces, else of the
// first line): a file written with CR LF gets CR LF.
std::string line_for(const std::string& text, std::string_view tool) {
  std::optional<std::string> reference = approve::top_level_line(text, kKey);
  if (!reference) {
    const std::string_view body = std::string_view(text).substr(text.starts_with(kBom) ? kBom.size() : 0);
    if (const std::size_t end = body.find('\n'); end != std::string_view::npos) reference = body.substr(0, end);
  }
  std::string line = codex_notify_line(tool);
  if (reference && reference->ends_with('\r')) line += '\r';
  return line;
}

// The file as install wants it; the sentence saying why not otherwise.
struct Edit {
  std::optional<std::string> text;
  std::optional<std::string> error;
};

Edit with_ours(const std::optional<std::string>& text, std::string_view tool) {
  if (!text || text->empty()) return {codex_notify_line(tool) + "\n", std::nullopt};
  auto edit = approve::set_top_level_line(*text, kKey, line_for(*text, tool));
  if (edit.error) return {std::nullopt, edit.error};
  return {std::move(edit.text), std::nullopt};
}

Edit without_ours(const std::string& text) {
  auto edit = approve::set_top_level_line(text, kKey, std::nullopt);
  if (edit.error) return {std::nullopt, edit.error};
  return {std::move(edit.text), std::nullopt};
}

std::string twice_message(const std::string& where) {
  return fmt::format(
      "lidwarden: {} sets notify more than once, which is not valid TOML; it was left as it is. Fix it, then run "
      "the command again.\n",
      where);
}

std::string foreign_message(const std::string& where, const std::string& theirs, std::string_view tool) {
  return fmt::format(
      "lidwarden: {} already names a notify program:\n"
      "  {}\n"
      "Codex runs only one, so it was left as it is. Either have that program also run\n"
      "  \"{}\" hook codex finished\n"
      "(Codex's JSON argument may follow; it is ignored), or put this line in place of it:\n"
      "  {}\n",
      where, theirs, tool, codex_notify_line(tool));
}

std::string trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  const std::size_t last = line.find_last_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return std::string(line.substr(first, last - first + 1));
}

int status(Notify state, const std::string& where, Console& console) {
  switch (state) {
    case Notify::kOurs:
      console.out(fmt::format("Codex: installed in {}\n", where));
      break;
    case Notify::kOlder:
      console.out(fmt::format("Codex: an older notify of this program in {} (lidwarden hooks install renews it)\n",
                              where));
      break;
    case Notify::kForeign:
      console.out(fmt::format("Codex: not installed; {} names another notify program\n", where));
      break;
    case Notify::kNone:
      console.out(fmt::format("Codex: not installed (it would go in {})\n", where));
      break;
    case Notify::kTwice:
      console.err(twice_message(where));
      return kExitHooksFailed;
  }
  return kExitOk;
}

}  // namespace

std::optional<fs::path> codex_config_path(os::Environment& env) {
  if (auto codex_home = folder_from_env(env, "CODEX_HOME")) return *codex_home / "config.toml";
  const auto home = user_home(env);
  if (!home) return std::nullopt;
  return *home / ".codex" / "config.toml";
}

std::string codex_notify_line(std::string_view tool) {
  return fmt::format("notify = [{}, \"hook\", \"codex\", \"finished\"]", toml_basic_string(tool));
}

int run_codex_notify(std::string_view action, const fs::path& config, std::string_view tool, Console& console) {
  const std::string where = path_to_utf8(config);
  const FileRead file = read_agent_file(config);
  if (file.error) {
    console.err(fmt::format("lidwarden: {}\n", *file.error));
    return kExitHooksFailed;
  }
  const Notify state = notify_state(file.text, tool);
  if (action == "status") return status(state, where, console);
  if (state == Notify::kTwice) {
    console.err(twice_message(where));
    return kExitHooksFailed;
  }
  const bool install = action == "install";
  if (!install && !file.text) {
    console.out(fmt::format("Nothing to remove: there is no {}\n", where));
    return kExitOk;
  }
  if (install && state == Notify::kOurs) {
    console.out(fmt::format("Already installed: the Codex notify hook in {}\n", where));
    return kExitOk;
  }
  if (install && state == Notify::kForeign) {
    console.err(foreign_message(where, trimmed(approve::top_level_line(*file.text, kKey).value_or("")), tool));
    return kExitHooksFailed;
  }
  if (!install && state != Notify::kOurs && state != Notify::kOlder) {
    console.out(fmt::format("Nothing to remove: no Codex notify hook of this program in {}\n", where));
    return kExitOk;
  }
  const Edit edit = install ? with_ours(file.text, tool) : without_ours(*file.text);
  std::optional<std::string> error = edit.error;
  if (!error) error = write_agent_file(config, file.text, *edit.text);
  if (error) {
    console.err(fmt::format("lidwarden: {}\n", *error));
    return kExitHooksFailed;
  }
  console.out(install ? fmt::format("Installed the Codex notify hook in {}\n", where)
                      : fmt::format("Removed the Codex notify hook from {}\n", where));
  return kExitOk;
}

}  // namespace lw::cli
