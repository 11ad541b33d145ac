#include "os/win/command_line.h"

#include <windows.h>

#include <algorithm>

#include "os/win/text.h"

namespace lw::os::win {
namespace {

// The name of an entry. Entries such as "=C:=C:\work" (the current folder per drive)
// begin with '=', which belongs to the name.
std::wstring_view name_of(std::wstring_view entry) {
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE);
}

}  // namespace

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  // Backslashes are only special right before a quote: there each one is doubled, and
  // the quote gets one more to make it literal. The closing quote counts as such a quote.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // argv[0] follows simpler rules (no backslash escapes, and a path holds no quotes):
  // plain quotes are always right for it.
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    line += widen(quote_argument(arg));
  }
  return line;
}

std::vector<std::wstring> child_environment(std::vector<std::wstring> current, const EnvChanges& changes) {
  for (const auto& [name, value] : changes) {
    const std::wstring wide_name = widen(name);
    std::erase_if(current, [&](const std::wstring& entry) {
      return compare_names(name_of(entry), wide_name) == CSTR_EQUAL;
    });
    if (value) current.push_back(wide_name + L"=" + widen(*value));
  }
  std::stable_sort(current.begin(), current.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });
  return current;
}

std::wstring environment_block(const std::vector<std::wstring>& entries) {
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // An empty block still needs its two NULs.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::vector<std::wstring> current_environment() {
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    std::wstring_view text(entry);
    entries.emplace_back(text);
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace lw::os::win
