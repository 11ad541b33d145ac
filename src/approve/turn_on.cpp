#include "approve/approve.h"
#include "approve/claude_settings.h"
#include "approve/toml_lines.h"
#include "os/private_files.h"
#include "settings/files.h"

namespace lw::approve {
namespace {

constexpr const char* kCodexLabel = "Codex's config.toml";
constexpr std::int64_t kEightHours = 8 * 3600;
constexpr std::int64_t kOneDay = 24 * 3600;

std::string codex_read_message(const std::string& error) {
  return "Couldn't read Codex's config.toml (" + error + "), so it was left alone.";
}

}  // namespace

AutoApprove::AutoApprove(ApprovePaths paths, WriteFile write) : paths_(std::move(paths)), write_(std::move(write)) {}

bool AutoApprove::is_on() const {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(paths_.journal, ec));
}

std::optional<Journal> AutoApprove::load_journal() const {
  // Read every fifth tick and for the menu: read again only once it changed, so even a
  // huge file put in its place costs one look at its size and time.
  const auto stamp = os::private_file_stamp(paths_.journal);
  if (!stamp) {
    journal_cache_.reset();
    return std::nullopt;
  }
  if (journal_cache_ && journal_cache_->stamp == *stamp) return journal_cache_->journal;
  // Our own record: never read through a link, and never larger than any record gets.
  const os::FileRead read = os::read_private_file(paths_.journal, kMaxDataFileBytes);
  std::optional<Journal> journal;
  if (read.kind == os::FileRead::Kind::text) journal = parse_journal(read.text);
  journal_cache_ = CachedJournal{read.stamp.value_or(*stamp), journal};
  return journal;
}

std::optional<std::string> AutoApprove::write_journal(const std::string& text) {
  // A link in the data directory is never written through: it goes, as itself.
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(paths_.journal, ec))) {
    std::filesystem::remove(paths_.journal, ec);
  }
  journal_cache_.reset();
  return write_(paths_.journal, text);
}

void AutoApprove::save_journal(const Journal& journal) {
  if (const auto text = journal_text(journal)) (void)write_journal(*text);
}

std::string AutoApprove::on_body() const {
  return "On. New Claude Code and Codex sessions won't ask before acting; running ones keep their mode. " +
         status_line().value_or("") + ".";
}

std::optional<std::string> AutoApprove::verify_on() const {
  const ClaudeRead claude = read_claude_settings(paths_.claude_settings);
  if (claude.kind == ClaudeRead::Kind::failed) return claude.message;
  const TextRead codex = read_text(paths_.codex_config);
  if (codex.kind == TextRead::Kind::failed) return codex_read_message(codex.error);
  const bool held = claude.kind == ClaudeRead::Kind::document && default_mode_of(claude.document) == kBypass &&
                    top_level_line(codex.text, "approval_policy") == kNeverLine &&
                    top_level_line(codex.text, "sandbox_mode") == kFullAccessLine;
  if (held) return std::nullopt;
  return "The settings didn't stick (another app may have rewritten them), so it was turned off again.";
}

std::string AutoApprove::turn_on(ApproveEnd end, std::int64_t now_unix) {
  if (is_on()) return on_body();

  const ClaudeRead claude = read_claude_settings(paths_.claude_settings);
  if (claude.kind == ClaudeRead::Kind::failed) return claude.message;
  const TextRead codex = read_text(paths_.codex_config);
  if (codex.kind == TextRead::Kind::failed) return codex_read_message(codex.error);
  const std::optional<std::string> codex_earlier =
      codex.kind == TextRead::Kind::text ? std::optional<std::string>(codex.text) : std::nullopt;

  for (const char* key : {"approval_policy", "sandbox_mode"}) {
    // Changing the first line would leave the other one saying something else.
    if (top_level_count(codex.text, key) > 1) {
      return std::string("Codex's config.toml sets ") + key + " twice, so Lidwarden left it alone.";
    }
  }

  Journal journal;
  journal.claude_mode = default_mode_of(claude.document);
  journal.claude_skip = skip_prompt_of(claude.document);
  journal.claude_touched = true;
  journal.codex_approval = top_level_line(codex.text, "approval_policy");
  journal.codex_sandbox = top_level_line(codex.text, "sandbox_mode");
  journal.codex_touched = true;
  journal.ends = end;
  if (end == ApproveEnd::time) journal.ends_at = now_unix + kEightHours;
  if (end == ApproveEnd::work) journal.ends_at = now_unix + kOneDay;

  // The config.toml edit is worked out before anything is written, so a file we cannot
  // edit safely leaves both files as they were.
  LineEdit codex_new = set_top_level_line(codex.text, "approval_policy", std::string(kNeverLine));
  if (!codex_new.error) codex_new = set_top_level_line(codex_new.text, "sandbox_mode", std::string(kFullAccessLine));
  if (codex_new.error) return *codex_new.error;

  const auto record = journal_text(journal);
  if (!record || write_journal(*record)) {
    return "Couldn't save Lidwarden's record of your settings, so nothing was changed.";
  }

  auto failure = write_if_unchanged(paths_.claude_settings, claude.text, settings_text(with_bypass(claude.document)),
                                    kClaudeLabel, write_);
  if (!failure) failure = write_if_unchanged(paths_.codex_config, codex_earlier, codex_new.text, kCodexLabel, write_);
  if (!failure) failure = verify_on();
  if (failure) {
    (void)restore();
    return *failure;
  }
  return on_body();
}

}  // namespace lw::approve
