// config.json over the program's life: loading at start, the one commit path for every
// change, and picking up hand edits.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/toast.h"
#include "os/os.h"
#include "settings/config.h"

namespace lw {

inline constexpr const char* kConfigFile = "config.json";

// The last-write time of config.json as last written or seen, at full precision, with
// the size: on file systems with coarse times an edit right after our own write can carry
// the same time. None before the first.
struct ConfigStamp {
  std::optional<os::FileStamp> mtime;
  // The text config.json held when we last wrote or read it. Before a save, a file that
  // holds anything else was edited meanwhile, whatever its time says.
  std::optional<std::string> known_text;
  // A hand edit that was not JSON, kept until our next save of config.json: that save
  // must not destroy the only copy of the person's text.
  std::optional<std::string> unread_edit;
};

// Writes config.json, then records its modification time so the reload check does not
// take our own write for an edit. A hand edit that could not be read is first set aside
// as config.broken-<time of the edit>.json; while that copy cannot be made, config.json
// is left alone, since it holds the only copy of the person's text. The error, if any.
std::optional<std::string> write_config(const std::filesystem::path& dir, const Config& config, ConfigStamp& stamp);

// Start-up: defaults for a missing file (written at once); an unreadable file is copied
// to config.broken-<now>.json, reported, and replaced by the defaults (when no copy can
// be made, the file stays as it is until the next save can make one); then the safety
// check.
Config load_config_at_start(const std::filesystem::path& dir, std::int64_t now_unix, ConfigStamp& stamp,
                            std::vector<Toast>& toasts);

// What a committed change may need beyond config.json and safety.json; the engine
// provides them.
class ConfigFollowUps {
 public:
  virtual ~ConfigFollowUps() = default;
  virtual void set_start_at_login(bool on) = 0;
  // True while keeping awake with the lid closed: then new lid-closed settings apply now.
  virtual bool awake_with_lid_closed() = 0;
  virtual void reapply_lid_measures() = 0;
  virtual void evaluate() = 0;
  // A hand edit was taken in before the change: `before` is what was in force until then.
  virtual void took_edit(const Config& before) { (void)before; }
  virtual void queue_toast(Toast toast) { (void)toast; }
  // The outcome of saving `file` (config.json, safety.json), for the person to be told.
  virtual void saved(const std::string& file, const std::optional<std::string>& error) {
    (void)file;
    (void)error;
  }
};

// Before any save of config.json: when the file holds something else than what we last
// wrote or read (an edit saved since, which the reload check may not have seen yet), it
// is read first, as the reload check reads it: a good edit is taken into `live`, so the
// save keeps it; a broken one is kept aside for the save to copy. Returns true when the
// preset or the app rules changed.
bool take_edit_before_save(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp,
                           std::vector<Toast>& toasts, const std::function<void(const Config& before)>& taken = {});

// The one commit path for a settings change. A hand edit saved since our last look is
// taken in first (take_edit_before_save), and the change applies on top of it. Returns
// false when the change left every member equal (nothing was written or run).
bool update_config(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp,
                   const std::function<void(Config&)>& change, ConfigFollowUps& follow_ups);

// The reload check (every 5th tick): a changed modification time means the file is read
// again and, when it differs, replaces the live settings whole. Broken text leaves the
// live settings in force, and a setting of the wrong type keeps its live value; either
// queues one notification naming the line and column. Returns true when the preset or
// the app rules changed, so that lid-closed measures may need applying again.
bool reload_config(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp,
                   std::vector<Toast>& toasts);
// The same with the file's path made once by the caller (dir / kConfigFile); `taken`, when
// given, hears the settings in force until an edit replaced them (for the log).
bool reload_config(const std::filesystem::path& dir, const std::filesystem::path& file, Config& live,
                   ConfigStamp& stamp, std::vector<Toast>& toasts,
                   const std::function<void(const Config& before)>& taken = {});

}  // namespace lw
