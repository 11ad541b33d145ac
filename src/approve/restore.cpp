#include "approve/approve.h"
#include "approve/claude_settings.h"
#include "approve/toml_lines.h"

namespace lw::approve {
namespace {

constexpr const char* kCodexLabel = "Codex's config.toml";

void add_problem(std::string& problems, const std::string& problem) {
  if (!problems.empty()) problems += ' ';
  problems += problem;
}

std::string codex_read_message(const std::string& error) {
  return "Couldn't read Codex's config.toml (" + error + "), so it was left alone.";
}

}  // namespace

void AutoApprove::restore_claude(Journal& journal, std::string& problems) {
  const ClaudeRead read = read_claude_settings(paths_.claude_settings);
  if (read.kind == ClaudeRead::Kind::failed) return add_problem(problems, read.message);
  if (read.kind == ClaudeRead::Kind::missing) {
    journal.claude_touched = false;
    return;
  }
  const Json restored = without_bypass(read.document, journal.claude_mode, journal.claude_skip);
  if (restored != read.document) {
    if (auto error = write_if_unchanged(paths_.claude_settings, read.text, settings_text(restored), kClaudeLabel,
                                        write_)) {
      return add_problem(problems, *error);
    }
  }
  const ClaudeRead check = read_claude_settings(paths_.claude_settings);
  if (check.kind == ClaudeRead::Kind::failed) return add_problem(problems, check.message);
  if (default_mode_of(check.document) == kBypass && journal.claude_mode != kBypass) {
    return add_problem(problems, "~/.claude/settings.json still says bypassPermissions.");
  }
  journal.claude_touched = false;
}

void AutoApprove::restore_codex(Journal& journal, std::string& problems) {
  const TextRead read = read_text(paths_.codex_config);
  if (read.kind == TextRead::Kind::failed) return add_problem(problems, codex_read_message(read.error));
  if (read.kind == TextRead::Kind::missing) {
    journal.codex_touched = false;
    return;
  }
  std::string text = read.text;
  const struct {
    const char* key;
    const char* ours;
    const std::optional<std::string>& earlier;
  } lines[] = {{"approval_policy", kNeverLine, journal.codex_approval},
               {"sandbox_mode", kFullAccessLine, journal.codex_sandbox}};
  for (const auto& line : lines) {
    if (top_level_line(text, line.key) != line.ours) continue;  // someone set it since: theirs stays
    LineEdit edit = set_top_level_line(text, line.key, line.earlier);
    if (edit.error) return add_problem(problems, *edit.error);
    text = std::move(edit.text);
  }
  if (text != read.text) {
    if (auto error = write_if_unchanged(paths_.codex_config, read.text, text, kCodexLabel, write_)) {
      return add_problem(problems, *error);
    }
  }
  const TextRead check = read_text(paths_.codex_config);
  if (check.kind == TextRead::Kind::failed) return add_problem(problems, codex_read_message(check.error));
  for (const auto& line : lines) {
    if (top_level_line(check.text, line.key) == line.ours && line.earlier != line.ours) {
      return add_problem(problems, "Codex's config.toml still says never ask.");
    }
  }
  journal.codex_touched = false;
}

std::optional<std::string> AutoApprove::restore() {
  if (!is_on()) return std::nullopt;
  Journal journal;
  const auto saved = load_journal();
  if (saved) {
    journal = *saved;
  } else {
    // Without a record of the earlier values, taking ours out is the safest put-back.
    journal.claude_touched = true;
    journal.codex_touched = true;
  }
  std::string problems;
  if (journal.claude_touched) restore_claude(journal, problems);
  if (journal.codex_touched) restore_codex(journal, problems);
  if (!saved) {
    // The record is there but can't be read: it may be all that is left of the person's
    // earlier settings, so it stays, and stays "on", until it can be read or they move it.
    return (problems.empty() ? std::string() : problems + " ") + kJournalUnreadable;
  }
  if (!problems.empty()) {
    journal.problem = problems;
    save_journal(journal);
    return problems + " Approve everything may still be on; Lidwarden keeps trying.";
  }
  std::error_code ec;
  std::filesystem::remove(paths_.journal, ec);
  if (ec) {
    return "Put your settings back, but couldn't remove Lidwarden's record of them (" + ec.message() +
           "). It will try again.";
  }
  return std::nullopt;
}

}  // namespace lw::approve
