// "Approve everything": switches Claude Code and Codex to run without asking, for a
// while, and puts their settings back. Runs on the engine thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "approve/file_edit.h"
#include "approve/journal.h"
#include "common/toast.h"
#include "os/os.h"

namespace lw::approve {

struct ApprovePaths {
  std::filesystem::path journal;          // auto-approve.json in the data directory
  std::filesystem::path claude_settings;  // ~/.claude/settings.json
  std::filesystem::path codex_config;     // $CODEX_HOME/config.toml, else ~/.codex/config.toml
};
// The home folder is USERPROFILE, else (Linux) HOME, else ".".
ApprovePaths approve_paths(os::Environment& env, const std::filesystem::path& data_dir);
// USERPROFILE, else the system's own home (Linux: HOME); nothing when neither names one.
std::optional<std::filesystem::path> home_folder(os::Environment& env);
// The folder an environment variable names; nothing when it is unset or empty.
std::optional<std::filesystem::path> folder_from_env(os::Environment& env, const std::string& name);

// Menu ids and texts.
inline constexpr const char* kToggleId = "approve:toggle";
inline constexpr const char* kHelpId = "approve:help";
inline constexpr const char* kWarnId = "approve:warn";
inline constexpr const char* kConfirmWorkId = "approve:confirm:work";
inline constexpr const char* kConfirmTimeId = "approve:confirm:time";
inline constexpr const char* kConfirmManualId = "approve:confirm:manual";
inline constexpr const char* kToggleText = "Approve everything automatically (risky)";
inline constexpr const char* kHelpOffText =
    "Claude Code and Codex run without asking; new sessions only. Never answers system prompts.";
inline constexpr const char* kWarnText =
    "Claude Code and Codex will run any command and edit or delete any file without asking, in every project.";
inline constexpr const char* kConfirmWorkText = "Turn on until the work finishes";
inline constexpr const char* kConfirmTimeText = "Turn on for 8 hours";
inline constexpr const char* kConfirmManualText = "Turn on until I turn it off";
inline constexpr const char* kSubmenuOffTitle = "Approvals";
inline constexpr const char* kSubmenuOnTitle = "Approvals: everything approved";
inline constexpr const char* kNoticeTitle = "Approve everything";
inline constexpr const char* kEndedTitle = "Approve everything is off";
inline constexpr const char* kJournalUnreadable =
    "Lidwarden took its changes out of Claude Code's and Codex's settings, but can't read its note of what they "
    "held before (auto-approve.json), so it keeps the note as it is.";

// The lines written into config.toml while on.
inline constexpr const char* kNeverLine = "approval_policy = \"never\"";
inline constexpr const char* kFullAccessLine = "sandbox_mode = \"danger-full-access\"";

// The 30 seconds after the toggle in which a confirm choice counts. Monotonic ms.
struct ConfirmWindow {
  std::optional<std::int64_t> opened_ms;
};
void open_confirm(ConfirmWindow& window, std::int64_t now_ms);
// Whether the menu shows the choices now; a lapsed window is cleared.
bool confirm_is_open(ConfirmWindow& window, std::int64_t now_ms);
// Whether a choice arriving now counts; the window is cleared either way.
bool take_confirm(ConfirmWindow& window, std::int64_t now_ms);

class AutoApprove {
 public:
  explicit AutoApprove(ApprovePaths paths, WriteFile write = write_replacing);

  // Whether the journal exists: what "on" means everywhere.
  bool is_on() const;
  // Gives the notification body: the "On." text or why it could not be turned on.
  std::string turn_on(ApproveEnd end, std::int64_t now_unix);
  // Nothing on full success, else the sentence to show.
  std::optional<std::string> restore();
  // At quit and after a crash: puts back "work" and "time", keeps "manual" on.
  void restore_on_exit();
  // Every fifth tick; `busy` is whether something keeps the machine awake now.
  std::optional<Toast> check_end(std::int64_t now_unix, bool busy);
  std::optional<std::string> status_line() const;

  // The menu's toggle: off when on (with its notification), else opens the window.
  std::optional<Toast> toggle(std::int64_t now_ms);
  // A confirm choice: turns on only while the window is open.
  std::optional<Toast> confirm(ApproveEnd end, std::int64_t now_unix, std::int64_t now_ms);
  ConfirmWindow& confirm_window() { return window_; }
  const ApprovePaths& paths() const { return paths_; }

 private:
  std::optional<Journal> load_journal() const;
  std::optional<std::string> write_journal(const std::string& text);
  void save_journal(const Journal& journal);
  std::string on_body() const;
  std::optional<std::string> verify_on() const;
  void restore_claude(Journal& journal, std::string& problems);
  void restore_codex(Journal& journal, std::string& problems);

  ApprovePaths paths_;
  WriteFile write_;
  ConfirmWindow window_;
  // The journal as last read, with the stamp it had then.
  struct CachedJournal {
    os::FileStamp stamp;
    std::optional<Journal> journal;
  };
  mutable std::optional<CachedJournal> journal_cache_;
};

}  // namespace lw::approve
