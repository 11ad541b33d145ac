// The hooks installer's edit of Claude Code's and Gemini CLI's settings.json.
#include "common/json_file.h"
#include "fuzz_support.h"
#include "cli/hooks_gemini.h"
#include "cli/hooks_install.h"

namespace {

constexpr std::string_view kTool = "/usr/local/bin/lidwarden";

void check(const lw::cli::HookSet& set, const std::string& text) {
  using namespace lw;
  using namespace lw::cli;
  const HooksPresence before = hooks_presence(set, text, kTool);
  const SettingsEdit installed = install_hooks(set, text, kTool);
  LW_FUZZ_CHECK((installed.outcome == SettingsEdit::Outcome::kUnreadable) == (before == HooksPresence::kUnreadable));
  if (installed.outcome == SettingsEdit::Outcome::kUnreadable) {
    LW_FUZZ_CHECK(remove_hooks(set, text, kTool).outcome == SettingsEdit::Outcome::kUnreadable);
    return;
  }
  if (installed.outcome == SettingsEdit::Outcome::kUnchanged) {
    LW_FUZZ_CHECK(before == HooksPresence::kAll);
    return;
  }
  // Installed: every hook is there, a second install changes nothing, and removing takes
  // every one out again.
  LW_FUZZ_CHECK(hooks_presence(set, installed.text, kTool) == HooksPresence::kAll);
  LW_FUZZ_CHECK(install_hooks(set, installed.text, kTool).outcome == SettingsEdit::Outcome::kUnchanged);
  const SettingsEdit removed = remove_hooks(set, installed.text, kTool);
  LW_FUZZ_CHECK(removed.outcome == SettingsEdit::Outcome::kChanged);
  LW_FUZZ_CHECK(hooks_presence(set, removed.text, kTool) == HooksPresence::kNone);

  // With none of ours there before and a "hooks" member shaped as the agent reads it (an
  // empty object or list there means nothing and is not kept), install and remove give
  // back the person's settings, member for member.
  if (remove_hooks(set, text, kTool).outcome != SettingsEdit::Outcome::kUnchanged) return;
  const auto original = parse_json_strict(text);
  const auto after = parse_json_strict(removed.text);
  LW_FUZZ_CHECK(original && after);
  const OrderedJson* hooks = get_member(*original, "hooks");
  bool shaped = hooks == nullptr || (hooks->is_object() && !hooks->empty());
  for (const auto& hook : set.hooks) {
    const OrderedJson* list = hooks != nullptr ? get_member(*hooks, hook.event) : nullptr;
    if (list != nullptr && (!list->is_array() || list->empty())) shaped = false;
  }
  if (shaped) LW_FUZZ_CHECK(*after == *original);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(lw::fuzz::text_of(data, size));
  check(lw::cli::claude_hook_set(), text);
  check(lw::cli::gemini_hook_set(), text);
  return 0;
}
