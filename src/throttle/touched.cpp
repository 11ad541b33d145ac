/*
 * Turns the list of slowed and paused processes into JSON and back, and guards the file that holds
 * it. Reading is lenient for single entries, but touched_unreadable() tells a file without a
 * usable list from a missing or blank one, which load_touched() cannot, as it returns an empty
 * list for all of them. save_touched() asks it first, so a file that cannot be understood is
 * neither replaced nor removed.
 */
#include "throttle/touched.h"

#include <system_error>

#include "common/json_file.h"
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

}  // namespace

std::vector<Touched> read_touched(std::string_view text) {
  std::vector<Touched> out;
  const auto doc = parse_json(text);
  if (!doc || !doc->is_array()) return out;
  for (const auto& item : *doc) {
    if (!item.is_object()) continue;
    const auto pid_value = whole_number(get_member(item, "pid"));
    const auto start_value = whole_number(get_member(item, "start"));
    const auto exe = get_string(item, "exe");
    const auto paused = get_bool(item, "paused");
    // A bad entry is skipped and the others are kept. Without the range check the cast below would
    // cut 4294967296 down to pid 0.
    if (!pid_value || *pid_value > 0xFFFFFFFFu || !start_value || !exe || !paused) continue;
    Touched t;
    t.pid = static_cast<std::uint32_t>(*pid_value);
    t.exe = *exe;
    t.start = *start_value;
    t.paused = *paused;
    // Not read through whole_number, which would refuse a negative value; an integer that
    // number_as_i64 cannot give becomes kUnknownPrevious.
    if (const OrderedJson* previous = get_member(item, "previous"); previous && previous->is_number_integer()) {
      t.previous = number_as_i64(*previous).value_or(kUnknownPrevious);
    }
    t.unit = get_string(item, "unit");
    out.push_back(std::move(t));
  }
  return out;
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

std::vector<Touched> load_touched(const std::filesystem::path& dir) {
  const auto text = read_file(dir / kTouchedFile);
  return text ? read_touched(*text) : std::vector<Touched>{};
}

bool touched_unreadable(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kTouchedFile;
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone counts as present rather
  // than missing.
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) return false;
  const auto text = read_file(file);
  if (!text) return true;
  // An empty file names nothing.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return false;
  const auto doc = parse_json(*text);
  return !doc || !doc->is_array();
}

std::optional<std::string> save_touched(const std::filesystem::path& dir, const std::vector<Touched>& list) {
  if (touched_unreadable(dir)) return std::string(kTouchedUnreadable);
  // An empty list is stored as no file at all. Removing a file that is not there is no error, so
  // this succeeds in that case too.
  if (list.empty()) {
    std::error_code error;
    std::filesystem::remove(dir / kTouchedFile, error);
    if (error) return error.message();
    return std::nullopt;
  }
  return write_atomic(dir / kTouchedFile, touched_text(list));
}

}  // namespace lw
