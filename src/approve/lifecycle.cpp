#include "approve/approve.h"
#include "common/formats.h"

namespace lw::approve {

void AutoApprove::restore_on_exit() {
  const auto journal = load_journal();
  if (!journal || !journal->ends || *journal->ends == ApproveEnd::manual) return;  // stays on across restarts
  (void)restore();
}

std::optional<Toast> AutoApprove::check_end(std::int64_t now_unix, bool busy) {
  if (!is_on()) return std::nullopt;
  if (busy) {
    auto journal = load_journal();
    if (journal && journal->ends == ApproveEnd::work && !journal->saw_work && !journal->problem) {
      journal->saw_work = true;
      save_journal(*journal);
    }
  }
  const auto journal = load_journal();
  if (!journal) return std::nullopt;
  const bool retry = journal->problem.has_value();
  std::string reason;
  if (!retry) {
    if (journal->ends_at && now_unix >= *journal->ends_at) {
      reason = journal->ends == ApproveEnd::time ? "Its time was up" : "No work started for a day";
    } else if (journal->ends == ApproveEnd::work && journal->saw_work && !busy) {
      reason = "The work finished";
    } else {
      return std::nullopt;
    }
  }
  const auto failure = restore();
  if (retry) {
    if (failure) return std::nullopt;
    return Toast{kEndedTitle, "Your Claude Code and Codex settings are back, so they ask before acting again."};
  }
  if (failure) {
    return Toast{kEndedTitle, "Couldn't put your Claude Code and Codex settings back yet; Lidwarden keeps trying."};
  }
  return Toast{kEndedTitle, reason + ", so Claude Code and Codex ask before acting again."};
}

std::optional<std::string> AutoApprove::status_line() const {
  const auto journal = load_journal();
  if (!journal) return std::nullopt;
  if (journal->problem) return "Couldn't put your settings back yet";
  switch (journal->ends.value_or(ApproveEnd::manual)) {
    case ApproveEnd::manual:
      return "Stays on until you turn it off";
    case ApproveEnd::time:
      if (!journal->ends_at) return "Turns off later";
      return "Turns off at " + clock_time_text(*journal->ends_at);
    case ApproveEnd::work:
      return journal->saw_work ? "Turns off when the work finishes" : "Turns off when the next work finishes";
  }
  return std::nullopt;
}

std::optional<Toast> AutoApprove::toggle(std::int64_t now_ms) {
  if (!is_on()) {
    open_confirm(window_, now_ms);
    return std::nullopt;
  }
  window_.opened_ms.reset();
  const auto failure = restore();
  return Toast{kNoticeTitle, failure.value_or("Off. Your previous Claude Code and Codex settings are back.")};
}

std::optional<Toast> AutoApprove::confirm(ApproveEnd end, std::int64_t now_unix, std::int64_t now_ms) {
  if (!take_confirm(window_, now_ms)) return std::nullopt;
  return Toast{kNoticeTitle, turn_on(end, now_unix)};
}

}  // namespace lw::approve
