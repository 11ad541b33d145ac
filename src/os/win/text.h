// Text at the seam: the program speaks UTF-8, Win32 speaks UTF-16. Only code in os/win
// uses these.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace lw::os::win {

// Invalid sequences become U+FFFD rather than failing: a name or value we cannot convert
// exactly is still better shown than dropped.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// Text in a code page of the system (CP_OEMCP: what console programs write to a pipe)
// as UTF-8; bytes the code page does not know become U+FFFD or the page's default.
std::string from_code_page(std::string_view bytes, UINT code_page);
// The same into `out`, in the room it has.
void narrow_into(std::wstring_view utf16, std::string& out);
// Paths are UTF-16 inside; std::filesystem::path::string() would go through the ANSI code
// page and can throw.
std::string narrow_path(const std::filesystem::path& path);

// The system's sentence for an error code, without the line end and the final full stop
// ("Access is denied"), in English where the system has it.
std::string system_message(DWORD code);

// "<step>: <system message>", the form every failing file step reports.
std::string step_error(std::string_view step, DWORD code);

}  // namespace lw::os::win
