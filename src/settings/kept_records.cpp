#include "settings/kept_records.h"

#include <algorithm>
#include <system_error>

#include "common/gcc12_string_warnings.h"
#include "common/paths.h"
#include "os/private_files.h"

namespace lw {
namespace {

constexpr std::string_view kBroken = ".broken-";
constexpr const char* kRecords[] = {"restore", "touched"};

std::int64_t unix_seconds_of(os::FileTime time) {
  return time > os::kUnixEpochAsFileTime ? static_cast<std::int64_t>((time - os::kUnixEpochAsFileTime) / 10'000'000)
                                         : 0;
}

std::string stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string(name.substr(0, dot));
}

// "restore" for "restore.json" and for its copies "restore.broken-1700000000.json".
std::string what_it_names(std::string_view stem) {
  return stem == "touched" ? "an app it names may still be slowed or paused"
                           : "a power setting it names may not be put back yet";
}

}  // namespace

bool record_changed(const std::filesystem::path& file, const RecordDisk& disk) {
  return os::private_file_stamp(file) != disk.stamp;
}

std::optional<std::string> set_aside_record(const std::filesystem::path& dir, std::string_view name,
                                            RecordDisk& disk) {
  const std::string base = stem_of(name) + std::string(kBroken) +
                           std::to_string(disk.stamp ? unix_seconds_of(disk.stamp->write_time) : 0);
  std::string copy = base + ".json";
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(dir / path_from_utf8(copy), ec)); ++n) {
    copy = base + "-" + std::to_string(n) + ".json";
  }
  // A rename keeps every byte, whatever the size, and cannot fail half-way.
  if (auto error = os::replace_file(dir / path_from_utf8(name), dir / path_from_utf8(copy))) return error;
  disk = RecordDisk{};
  disk.set_aside_as = copy;
  return std::nullopt;
}

std::vector<std::string> set_aside_records(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    for (const char* record : kRecords) {
      const std::string prefix = std::string(record) + std::string(kBroken);
      if (name.size() > prefix.size() + 5 && name.starts_with(prefix) && name.ends_with(".json")) {
        found.push_back(name);
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

LW_GCC12_STRING_WARNINGS_OFF
std::optional<std::string> kept_records_warning(const std::filesystem::path& dir, const RecordDisk& restore,
                                                const RecordDisk& touched) {
  for (const auto& [record, disk] : {std::pair{"restore", &restore}, std::pair{"touched", &touched}}) {
    if (disk->unreadable) {
      return "Lidwarden couldn't read all of " + std::string(record) + ".json, so it keeps the file as it is: " +
             what_it_names(record);
    }
  }
  const std::vector<std::string> copies = set_aside_records(dir);
  if (copies.empty()) return std::nullopt;
  const std::string& copy = copies.front();
  const std::string stem = copy.substr(0, copy.find('.'));
  return "Lidwarden couldn't read all of " + stem + ".json and kept it as " + copy + ": " + what_it_names(stem);
}
LW_GCC12_STRING_WARNINGS_ON

}  // namespace lw
