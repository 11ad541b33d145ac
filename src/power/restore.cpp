#include "power/restore.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/json_file.h"
#include "os/private_files.h"
#include "settings/files.h"

namespace lw {
namespace {

// Thrown inside this file only, when a member has a type the record cannot hold: the
// whole file then counts as missing.
struct BadRecord {};

std::uint32_t u32(const OrderedJson& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  throw BadRecord{};
}

std::string text(const OrderedJson& v) {
  if (!v.is_string()) throw BadRecord{};
  return v.get<std::string>();
}

const OrderedJson& element(const OrderedJson& array, std::size_t i, std::size_t size) {
  if (!array.is_array() || array.size() != size) throw BadRecord{};
  return array[i];
}

// A member that is absent or null.
const OrderedJson* present(const OrderedJson& object, const char* key) {
  const OrderedJson* m = get_member(object, key);
  return m == nullptr || m->is_null() ? nullptr : m;
}

// Reads each member through `read`, which either takes it or finds it is not the
// record (BadRecord); `strict` lets a bad member spoil the whole file, otherwise it is
// left out and `whole` turns false.
Restore parse(const OrderedJson& o, bool strict, bool& whole) {
  if (!o.is_object()) throw BadRecord{};
  Restore r;
  const auto member = [&](auto&& take) {
    try {
      take();
    } catch (const BadRecord&) {
      if (strict) throw;
      whole = false;
    }
  };
  if (const OrderedJson* list = get_member(o, "lid_more")) {
    member([&] {
      if (!list->is_array()) throw BadRecord{};
      for (const auto& e : *list) {
        member([&] { r.lid_more.push_back({text(element(e, 0, 3)), u32(e[1]), u32(e[2])}); });
      }
    });
  }
  if (const OrderedJson* v = present(o, "power_profile")) member([&] { r.power_profile = text(*v); });
  if (const OrderedJson* v = present(o, "power_overlay")) member([&] { r.power_overlay = text(*v); });
  // The lid action and its plan belong together: without its plan the action would be
  // written to whichever plan is active then.
  const OrderedJson* action = present(o, "lid_action");
  const OrderedJson* scheme = present(o, "lid_scheme");
  member([&] {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> lid;
    std::optional<std::string> plan;
    if (action) lid = {{u32(element(*action, 0, 2)), u32((*action)[1])}};
    if (scheme) plan = text(*scheme);
    r.lid_action = lid;
    r.lid_scheme = plan;
  });
  if (const OrderedJson* v = present(o, "sleep_idle")) {
    member([&] {
      SleepIdle idle;
      idle.plan = text(element(*v, 0, 2));
      const OrderedJson& values = (*v)[1];
      for (std::size_t i = 0; i < 4; ++i) idle.values[i] = u32(element(values, i, 4));
      r.sleep_idle = std::move(idle);
    });
  }
  if (const OrderedJson* v = present(o, "boost_dc")) {
    member([&] { r.boost_dc = BoostDc{text(element(*v, 0, 2)), u32((*v)[1])}; });
  }
  if (const OrderedJson* v = get_member(o, "linux_tuned")) {
    member([&] {
      if (!v->is_boolean()) throw BadRecord{};
      r.linux_tuned = v->get<bool>();
    });
  }
  if (const OrderedJson* v = present(o, "power_overlay_ac")) r.power_overlay_ac = text(*v);
  if (const OrderedJson* v = present(o, "power_overlay_dc")) r.power_overlay_dc = text(*v);
  return r;
}

}  // namespace

std::optional<Restore> parse_restore(std::string_view content) {
  const auto parsed = parse_json_strict(content);
  if (!parsed) return std::nullopt;
  try {
    bool whole = true;
    return parse(*parsed, /*strict=*/true, whole);
  } catch (const BadRecord&) {
    return std::nullopt;
  }
}

RestoreRead read_restore_parts(std::string_view content) {
  RestoreRead read;
  // A member given twice leaves open which of the two is the record: none is taken.
  const auto parsed = parse_json_strict(content);
  try {
    if (!parsed) throw BadRecord{};
    read.record = parse(*parsed, /*strict=*/false, read.whole);
  } catch (const BadRecord&) {
    read.record = Restore{};
    read.whole = false;
  }
  return read;
}

Restore read_restore(std::string_view content) { return parse_restore(content).value_or(Restore{}); }

Restore load_restore(const std::filesystem::path& dir) { return read_restore_file(dir).record; }

RestoreFile read_restore_file(const std::filesystem::path& dir) {
  RestoreFile found;
  // Our own record: never read through a link, never larger than a record gets.
  const os::FileRead file = os::read_private_file(dir / kRestoreFile, kMaxDataFileBytes);
  found.disk.stamp = file.stamp;
  if (file.kind == os::FileRead::Kind::missing) return found;
  // An empty file is no record we wrote (an empty record deletes the file): what it held
  // was lost on the way to the disk, and may have named something still changed.
  RestoreRead read = file.kind == os::FileRead::Kind::text ? read_restore_parts(file.text) : RestoreRead{{}, false};
  found.record = std::move(read.record);
  found.disk.unreadable = !read.whole;
  return found;
}

void merge_restore(Restore& into, const Restore& from) {
  for (const auto& entry : from.lid_more) {
    const bool known = std::any_of(into.lid_more.begin(), into.lid_more.end(),
                                   [&](const LidMore& e) { return e.plan == entry.plan; });
    if (!known) into.lid_more.push_back(entry);
  }
  if (!into.power_profile) into.power_profile = from.power_profile;
  if (!into.power_overlay) into.power_overlay = from.power_overlay;
  if (!into.lid_action) {
    into.lid_action = from.lid_action;
    into.lid_scheme = from.lid_scheme;
  }
  if (!into.sleep_idle) into.sleep_idle = from.sleep_idle;
  if (!into.boost_dc) into.boost_dc = from.boost_dc;
  into.linux_tuned = into.linux_tuned || from.linux_tuned;
  if (!into.power_overlay_ac) into.power_overlay_ac = from.power_overlay_ac;
  if (!into.power_overlay_dc) into.power_overlay_dc = from.power_overlay_dc;
}

std::string restore_text(const Restore& r) {
  OrderedJson o = OrderedJson::object();
  OrderedJson more = OrderedJson::array();
  for (const auto& e : r.lid_more) more.push_back({e.plan, e.ac, e.dc});
  o["lid_more"] = std::move(more);
  o["power_profile"] = r.power_profile ? OrderedJson(*r.power_profile) : OrderedJson(nullptr);
  o["power_overlay"] = r.power_overlay ? OrderedJson(*r.power_overlay) : OrderedJson(nullptr);
  o["lid_action"] = r.lid_action ? OrderedJson::array({r.lid_action->first, r.lid_action->second}) : OrderedJson(nullptr);
  o["lid_scheme"] = r.lid_scheme ? OrderedJson(*r.lid_scheme) : OrderedJson(nullptr);
  if (r.sleep_idle) {
    OrderedJson values = OrderedJson::array();
    for (std::uint32_t v : r.sleep_idle->values) values.push_back(v);
    o["sleep_idle"] = OrderedJson::array({r.sleep_idle->plan, std::move(values)});
  } else {
    o["sleep_idle"] = nullptr;
  }
  o["boost_dc"] = r.boost_dc ? OrderedJson::array({r.boost_dc->plan, r.boost_dc->value}) : OrderedJson(nullptr);
  o["linux_tuned"] = r.linux_tuned;
  // Newer members only when they hold something, so a record without them is written back
  // as it was read.
  if (r.power_overlay_ac) o["power_overlay_ac"] = *r.power_overlay_ac;
  if (r.power_overlay_dc) o["power_overlay_dc"] = *r.power_overlay_dc;
  return to_file_text(o);
}

std::optional<std::string> save_restore(const std::filesystem::path& dir, const Restore& record, RecordDisk& disk) {
  if (disk.unreadable) {
    // Nothing of ours to add: the file stays as it is, for the person or a later read.
    if (record.empty()) return std::nullopt;
    if (auto error = set_aside_record(dir, kRestoreFile, disk)) return error;
  }
  const std::filesystem::path file = dir / kRestoreFile;
  std::optional<std::string> error;
  if (record.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  } else {
    error = write_atomic(file, restore_text(record));
  }
  // What is on disk now is ours: a change the owner sees later is somebody else's.
  disk.stamp = os::private_file_stamp(file);
  return error;
}

std::optional<std::string> save_restore(const std::filesystem::path& dir, const Restore& record) {
  RecordDisk disk = read_restore_file(dir).disk;
  return save_restore(dir, record, disk);
}

}  // namespace lw
