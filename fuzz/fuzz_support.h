// What the fuzz targets share: a private scratch folder per process, writing the input
// where a reader that only takes a path finds it, and the check that turns a broken
// invariant into a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lw::fuzz {

// A folder of this process's own (in /dev/shm where there is one, else the system's
// temporary folder), made at first use and removed at exit. Every call returns the same one.
const std::filesystem::path& scratch_dir();

// The input as text.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Replaces `path` with exactly `bytes` (the parent folders made when missing).
void put_file(const std::filesystem::path& path, std::string_view bytes);

// Reports a broken invariant, with the input's size, and aborts: libFuzzer keeps the input.
[[noreturn]] void fail(const char* what, const char* file, int line);

}  // namespace lw::fuzz

#define LW_FUZZ_CHECK(condition)                                         \
  do {                                                                   \
    if (!(condition)) ::lw::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (false)
