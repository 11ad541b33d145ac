#include "throttle/throttler.h"

#include <algorithm>
#include <unordered_map>

#include "common/app_name.h"
#include "os/process_control.h"
#include "throttle/app_classes.h"
#include "throttle/protected.h"

namespace lw {

bool Throttler::refused(std::uint32_t pid) {
  // The system's own processes and this one are never touched, whatever a file says.
  return pid <= 4 || pid == processes_.own_pid();
}

void Throttler::pick_up_leftovers() {
  // touched.json is read again only once somebody else changed it (one look at its stamp
  // per save): a file that could not be read may have been mended, and one of ours may
  // have been damaged or emptied, which the next write must not simply replace.
  if (!record_changed(touched_file_, disk_)) return;
  TouchedFile found = read_touched_file(data_dir_);
  // What it names now joins the list, to be put back with ours.
  for (auto& entry : found.list) {
    const bool known = std::any_of(touched_.begin(), touched_.end(),
                                   [&](const Touched& t) { return t.pid == entry.pid && t.start == entry.start; });
    if (!known) touched_.push_back(std::move(entry));
  }
  disk_ = std::move(found.disk);
}

std::optional<std::string> Throttler::write_list() {
  save_error_ = save_touched(data_dir_, touched_, disk_);
  return save_error_;
}

std::optional<std::string> Throttler::save() {
  pick_up_leftovers();
  return write_list();
}

void Throttler::keep_record() {
  // Our list is the truth about what we touched: a touched.json somebody changed is
  // written again (what could not be read of it set aside first).
  const bool unread_beside_ours = disk_.unreadable && !touched_.empty();
  if (unread_beside_ours || record_changed(touched_file_, disk_)) save();
}

bool Throttler::put_back_leftovers() {
  TouchedFile found = read_touched_file(data_dir_);
  disk_ = std::move(found.disk);
  // What can be read goes back now; the rest stays on disk, as it is, until it can be.
  touched_ = put_back(std::move(found.list), {});
  save();
  return touched_.empty() && !disk_.unreadable;
}

bool Throttler::touch(Touched& entry) {
  os::ProcessControl& control = processes_.control();
  if (entry.paused) return control.pause(entry.pid, entry.start);
  const auto previous = control.slow(entry.pid, entry.start);
  if (!previous) return false;
  // unslow() needs this value later; it reaches touched.json with the save at the end of apply().
  entry.previous = *previous;
  return true;
}

void Throttler::apply(const ThrottleInput& in) {
  if (in.preset == Preset::kSpeed && in.rules.empty()) return;
  pick_up_leftovers();
  const std::uint32_t own = processes_.own_pid();
  bool tried = false;
  for (const auto& p : in.snapshot) {
    if (!p.same_session || p.start == 0 || p.pid == own || refused(p.pid) || in.exempt.count(p.pid) != 0) continue;
    const AppRule action = action_for_app_name(p.name, in.preset, in.rules);
    if (action == AppRule::kLeave || is_protected_name(p.name)) continue;
    const bool known = std::any_of(touched_.begin(), touched_.end(),
                                   [&](const Touched& t) { return t.pid == p.pid && t.start == p.start; });
    if (known || failed_.count({p.pid, p.start}) != 0) continue;
    tried = true;
    // Recorded before the change: a touch that cannot be written down is not made.
    touched_.push_back(Touched{p.pid, p.name, p.start, action == AppRule::kPause, kUnknownPrevious, std::nullopt});
    // write_list() and not save(): picking up leftovers here could append entries behind the new
    // one, and touched_.back() would then be the wrong process. A returned error counts as true,
    // so a failed write skips touch().
    if (write_list() || !touch(touched_.back())) {
      touched_.pop_back();
      failed_.insert({p.pid, p.start});
    }
  }
  // The priorities read while slowing are recorded too.
  if (tried) save();
}

void Throttler::refresh(const ThrottleInput& in) {
  failed_.clear();
  std::vector<Touched> kept;
  std::vector<Touched> changed;
  for (auto& entry : touched_) {
    const AppRule wanted = action_for_app_name(entry.exe, in.preset, in.rules);
    // A paused app whose rule is now kSlow counts as changed: it is resumed first, and apply()
    // below then slows it.
    const bool same = in.exempt.count(entry.pid) == 0 &&
                      ((wanted == AppRule::kSlow && !entry.paused) || (wanted == AppRule::kPause && entry.paused));
    (same ? kept : changed).push_back(std::move(entry));
  }
  auto left = put_back(std::move(changed), in.snapshot);
  // What could not be put back stays listed, and apply() passes over it as already known.
  kept.insert(kept.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
  touched_ = std::move(kept);
  save();
  apply(in);
}

void Throttler::stop(const Snapshot& snapshot) {
  failed_.clear();
  if (touched_.empty()) return;
  touched_ = put_back(std::move(touched_), snapshot);
  save();
}

void Throttler::put_back_listed() { (void)put_back(load_touched(data_dir_), {}); }

bool Throttler::same_process(const Touched& entry, const Snapshot& snapshot) {
  const auto listed = std::find_if(snapshot.begin(), snapshot.end(), [&](const ProcessInfo& p) { return p.pid == entry.pid; });
  // A listed pid settles the question without asking the system; a different start means the pid
  // now belongs to another process.
  if (listed != snapshot.end()) return listed->start == entry.start && listed->name == entry.exe;
  // Not in the snapshot (or there is none): ask the system about this one pid.
  if (processes_.running_start(entry.pid) != entry.start) return false;
  const auto path = processes_.control().image_path(entry.pid);
  // When the path cannot be read, the matching start is enough.
  return !path || app_name_of(*path) == entry.exe;
}

std::vector<Touched> Throttler::put_back(std::vector<Touched> entries, const Snapshot& snapshot) {
  std::vector<Touched> left;
  os::ProcessControl& control = processes_.control();
  for (auto& entry : entries) {
    // Such entries are dropped rather than kept for another try: a reused pid must not get the old
    // process's priority or be resumed in its place.
    if (refused(entry.pid) || !same_process(entry, snapshot)) continue;
    const bool done = entry.paused ? control.resume(entry.pid, entry.start)
                                   : control.unslow(entry.pid, entry.start, entry.previous);
    if (done) continue;
    // Gone meanwhile: nothing left to put back.
    if (processes_.running_start(entry.pid) != entry.start) continue;
    left.push_back(std::move(entry));
  }
  return left;
}

}  // namespace lw
