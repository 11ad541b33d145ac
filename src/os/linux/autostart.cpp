// Start at login on Linux: the Run key's values as XDG autostart entries.
#include <algorithm>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"
#include "os/linux/self_start.h"

namespace lw::os::linux_start {
namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The words of a Windows command line as the Run key holds it: the program runs to the
// closing quote when it starts with one, else to the first blank; the arguments follow.
std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t rest = 0;
  if (!command.empty() && command.front() == '"') {
    const std::size_t close = command.find('"', 1);
    words.emplace_back(command.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    rest = close == std::string_view::npos ? command.size() : close + 1;
  } else {
    const std::size_t blank = std::min(command.find(' '), command.find('\t'));
    words.emplace_back(command.substr(0, blank));
    rest = blank == std::string_view::npos ? command.size() : blank;
  }
  for (auto& word : split_words(command.substr(rest))) words.push_back(std::move(word));
  return words;
}

// One Exec word: quoted, with ", `, $ and \ escaped for the quoting and that backslash,
// like every backslash, escaped again for the string value; "%" doubled for the field codes.
std::optional<std::string> exec_word(std::string_view word) {
  std::string out = "\"";
  for (const char c : word) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '\\') out += "\\\\\\";
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out + "\"";
}

// The entry's file name, or nothing for a name we would not put in a file name.
std::optional<std::string> file_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == ' ') {
      out.push_back('-');
    } else if (plain) {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  if (out.front() == '.') return std::nullopt;
  return out + ".desktop";
}

class AutostartRegistry : public Registry {
 public:
  explicit AutostartRegistry(Environment& env) : env_(env) {}

  bool set_string(const std::string& key, const std::string& name, const std::string& value) override {
    const auto file = entry_file(key, name);
    const auto text = autostart_entry(name, value);
    if (!file || !text) return false;
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    std::filesystem::path temp = *file;
    temp += ".tmp";
    if (write_file(temp, *text, true)) return false;
    return !replace_file(temp, *file);
  }

  std::optional<std::string> get_string(const std::string&, const std::string&) override { return std::nullopt; }

  bool delete_value(const std::string& key, const std::string& name) override {
    const auto file = entry_file(key, name);
    if (!file) return false;
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    return !std::filesystem::exists(*file, ec) && !ec;
  }

 private:
  std::optional<std::filesystem::path> entry_file(const std::string& key, const std::string& name) {
    if (!same_ascii(key, kRunKey)) return std::nullopt;
    const auto file = file_name(name);
    const auto home = config_home(env_);
    if (!file || !home) return std::nullopt;
    return *home / "autostart" / *file;
  }

  Environment& env_;
};

}  // namespace

std::optional<std::string> autostart_entry(std::string_view name, std::string_view command) {
  const auto words = command_words(command);
  if (words.front().empty()) return std::nullopt;
  std::string exec;
  for (const auto& word : words) {
    const auto quoted = exec_word(word);
    if (!quoted) return std::nullopt;
    exec += (exec.empty() ? "" : " ") + *quoted;
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(name) + "\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n";
}

std::unique_ptr<Registry> make_autostart_registry(Environment& env) { return std::make_unique<AutostartRegistry>(env); }

}  // namespace lw::os::linux_start
