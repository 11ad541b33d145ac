#include "common/app_name.h"

#include <algorithm>

#include "common/text.h"

namespace lw {
namespace {

constexpr std::string_view kScriptRuntimes[] = {"node", "bun", "deno", "python", "python3", "pythonw"};

}  // namespace

std::string app_name_of(std::string_view text) {
  std::string name;
  app_name_into(text, name);
  return name;
}

void app_name_into(std::string_view text, std::string& out) {
  const auto slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  } else {
    out = to_lower(text);
  }
  // ".exe" alone is too short to strip: something must stand before the ending.
  if (out.size() > 4 && out.ends_with(".exe")) out.resize(out.size() - 4);
}

bool is_script_runtime(std::string_view name) {
  return std::find(std::begin(kScriptRuntimes), std::end(kScriptRuntimes), name) != std::end(kScriptRuntimes);
}

bool wants_command_line(std::string_view name) {
  // Codex's own helpers (its app-server daemon) run its executable too.
  if (is_script_runtime(name) || name == "codex") return true;
  if (!name.starts_with("python") || name.size() == 6) return false;
  return std::all_of(name.begin() + 6, name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace lw
