#include "throttle/touched.h"

#include <system_error>

#include "common/json_file.h"
#include "os/private_files.h"
#include "settings/files.h"

namespace lw {
namespace {

// Identities are whole numbers: anything else (a fraction, a negative number) names no
// process.
std::optional<std::uint64_t> whole_number(const OrderedJson* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// The entries of a touched.json text; `whole` turns false for anything left out.
std::vector<Touched> read_entries(std::string_view text, bool& whole) {
  std::vector<Touched> out;
  const auto doc = parse_json(text);
  if (!doc || !doc->is_array()) {
    whole = false;
    return out;
  }
  for (const auto& item : *doc) {
    const auto pid_value = whole_number(get_member(item, "pid"));
    const auto start_value = whole_number(get_member(item, "start"));
    const auto exe = get_string(item, "exe");
    const auto paused = get_bool(item, "paused");
    if (!item.is_object() || !pid_value || *pid_value > 0xFFFFFFFFu || !start_value || !exe || !paused) {
      whole = false;
      continue;
    }
    Touched t;
    t.pid = static_cast<std::uint32_t>(*pid_value);
    t.exe = *exe;
    t.start = *start_value;
    t.paused = *paused;
    if (const OrderedJson* previous = get_member(item, "previous"); previous && previous->is_number_integer()) {
      t.previous = number_as_i64(*previous).value_or(kUnknownPrevious);
    }
    t.unit = get_string(item, "unit");
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::vector<Touched> read_touched(std::string_view text) {
  bool whole = true;
  return read_entries(text, whole);
}

std::string touched_text(const std::vector<Touched>& list) {
  OrderedJson array = OrderedJson::array();
  for (const auto& t : list) {
    OrderedJson o = OrderedJson::object();
    o["pid"] = t.pid;
    o["exe"] = t.exe;
    o["start"] = t.start;
    o["paused"] = t.paused;
    o["previous"] = t.previous;
    o["unit"] = t.unit ? OrderedJson(*t.unit) : OrderedJson(nullptr);
    array.push_back(std::move(o));
  }
  return to_file_text(array);
}

std::string touched_row(const Touched& t) {
  return t.exe + " (pid " + std::to_string(t.pid) + ", " + (t.paused ? "paused" : "slowed") + ")";
}

TouchedFile read_touched_file(const std::filesystem::path& dir) {
  TouchedFile found;
  // Our own record: never read through a link, never larger than a record gets.
  const os::FileRead file = os::read_private_file(dir / kTouchedFile, kMaxDataFileBytes);
  found.disk.stamp = file.stamp;
  if (file.kind == os::FileRead::Kind::missing) return found;
  bool whole = file.kind == os::FileRead::Kind::text;
  if (whole) found.list = read_entries(file.text, whole);
  found.disk.unreadable = !whole;
  return found;
}

std::vector<Touched> load_touched(const std::filesystem::path& dir) { return read_touched_file(dir).list; }

std::optional<std::string> save_touched(const std::filesystem::path& dir, const std::vector<Touched>& list,
                                        RecordDisk& disk) {
  if (disk.unreadable) {
    // Nothing of ours to add: the file stays as it is, for the person or a later read.
    if (list.empty()) return std::nullopt;
    if (auto error = set_aside_record(dir, kTouchedFile, disk)) return error;
  }
  const std::filesystem::path file = dir / kTouchedFile;
  std::optional<std::string> error;
  if (list.empty()) {
    std::error_code removed;
    std::filesystem::remove(file, removed);
    if (removed) error = removed.message();
  } else {
    error = write_atomic(file, touched_text(list));
  }
  // What is on disk now is ours: a change the owner sees later is somebody else's.
  disk.stamp = os::private_file_stamp(file);
  return error;
}

std::optional<std::string> save_touched(const std::filesystem::path& dir, const std::vector<Touched>& list) {
  RecordDisk disk = read_touched_file(dir).disk;
  return save_touched(dir, list, disk);
}

}  // namespace lw
