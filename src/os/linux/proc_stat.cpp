#include "os/linux/proc_stat.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace lw::os::linux_proc {
namespace {

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::uint64_t ticks_per_second() {
  static const std::uint64_t ticks = [] {
    long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<std::uint64_t>(t) : 100;
  }();
  return ticks;
}

std::uint64_t ticks_to_ns(std::uint64_t ticks) {
  const std::uint64_t tps = ticks_per_second();
  return ticks / tps * 1'000'000'000ULL + ticks % tps * 1'000'000'000ULL / tps;
}

std::optional<std::uint64_t> boot_time_once() {
  static const std::optional<std::uint64_t> boot = boot_time();
  return boot;
}

std::size_t stat_name_end(std::string_view text) {
  constexpr std::size_t kLongestName = 64;
  const void* open = std::memchr(text.data(), '(', std::min<std::size_t>(text.size(), 32));
  if (open == nullptr) return text.rfind(')');
  const std::size_t from = static_cast<std::size_t>(static_cast<const char*>(open) - text.data());
  const std::size_t window = std::min(text.size() - from, kLongestName + 2);
  const void* close = ::memrchr(text.data() + from, ')', window);
  return close == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(close) - text.data());
}

namespace {

// The unsigned number that is the whole of [first, last); false for anything else (a
// sign, another character, nothing at all, too large a value).
template <typename T>
bool whole_number(const char* first, const char* last, T& out) {
  if (first == last) return false;
  // Numbers short enough never to overflow (all of them, in practice) are read digit by
  // digit; longer ones are left to from_chars, which tells an overflow.
  if (last - first <= std::numeric_limits<T>::digits10) {
    T value = 0;
    for (; first != last; ++first) {
      const unsigned digit = static_cast<unsigned char>(*first) - static_cast<unsigned>('0');
      if (digit > 9) return false;
      value = static_cast<T>(value * 10 + digit);
    }
    out = value;
    return true;
  }
  const auto [end, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && end == last;
}

// Steps over the spaces at `at`, then over one field: its extent is [first, at).
inline const char* next_field(const char*& at, const char* end) {
  while (at != end && *at == ' ') ++at;
  const char* first = at;
  while (at != end && *at != ' ') ++at;
  return first;
}

}  // namespace

std::optional<StatFields> parse_stat(std::string_view text) {
  const auto close = stat_name_end(text);
  if (close == std::string_view::npos) return std::nullopt;
  StatFields out;
  const auto open = text.find('(');
  if (open < close) out.comm = text.substr(open + 1, close - open - 1);
  // The fields after the name, numbered as in proc(5), each a run of characters other
  // than spaces; those in between are stepped over, not read: 3 state, 4 ppid, 9 flags,
  // 14 utime, 15 stime, 22 starttime.
  const char* at = text.data() + close + 1;
  const char* const end = text.data() + text.size();
  const auto skip = [&](int count) {
    for (int i = 0; i < count; ++i) {
      if (next_field(at, end) == at) return false;
    }
    return true;
  };
  const char* first = next_field(at, end);
  if (first == at) return std::nullopt;
  out.state = *first;
  if (first = next_field(at, end); !whole_number(first, at, out.ppid)) return std::nullopt;
  if (!skip(4)) return std::nullopt;
  if (first = next_field(at, end); !whole_number(first, at, out.flags)) return std::nullopt;
  if (!skip(4)) return std::nullopt;
  if (first = next_field(at, end); !whole_number(first, at, out.utime)) return std::nullopt;
  if (first = next_field(at, end); !whole_number(first, at, out.stime)) return std::nullopt;
  if (!skip(6)) return std::nullopt;
  if (first = next_field(at, end); !whole_number(first, at, out.start_ticks)) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> boot_time() {
  auto text = slurp("/proc/stat");
  if (!text) return std::nullopt;
  const auto at = text->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  const char* begin = text->data() + at + 7;
  auto [p, ec] = std::from_chars(begin, text->data() + text->size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

FileTime start_as_filetime(std::uint64_t boot_unix, std::uint64_t start_ticks) {
  const std::uint64_t tps = ticks_per_second();
  const std::uint64_t whole = start_ticks / tps;
  const std::uint64_t part = start_ticks % tps;
  return kUnixEpochAsFileTime + (boot_unix + whole) * 10'000'000ULL + part * 10'000'000ULL / tps;
}

std::optional<FileTime> running_start(std::uint32_t pid) {
  const std::optional<std::uint64_t> boot = boot_time_once();
  if (!boot || pid == 0) return std::nullopt;
  auto text = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto fields = parse_stat(*text);
  if (!fields || fields->state == 'Z' || fields->state == 'X') return std::nullopt;
  return start_as_filetime(*boot, fields->start_ticks);
}

}  // namespace lw::os::linux_proc
