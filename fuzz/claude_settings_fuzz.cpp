// Claude Code's settings.json: auto-approve's read, its edit and its put-back.
#include "approve/claude_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  using namespace lw::approve;
  const std::filesystem::path file = fuzz::scratch_dir() / "settings.json";
  fuzz::put_file(file, fuzz::text_of(data, size));
  const ClaudeRead read = read_claude_settings(file);
  LW_FUZZ_CHECK(read.kind != ClaudeRead::Kind::missing);
  if (read.kind != ClaudeRead::Kind::document) {
    LW_FUZZ_CHECK(!read.message.empty());
    return 0;
  }
  LW_FUZZ_CHECK(read.document.is_object());
  const std::optional<std::string> mode = default_mode_of(read.document);
  const std::optional<bool> skip = skip_prompt_of(read.document);

  // Turned on: what is written reads back, strictly, holding the bypass.
  const std::string on_text = settings_text(with_bypass(read.document));
  fuzz::put_file(file, on_text);
  const ClaudeRead on = read_claude_settings(file);
  LW_FUZZ_CHECK(on.kind == ClaudeRead::Kind::document);
  LW_FUZZ_CHECK(default_mode_of(on.document) == std::string(kBypass));
  LW_FUZZ_CHECK(skip_prompt_of(on.document) == true);

  // Turned off with the values saved before: the person's document comes back.
  const Json off = without_bypass(on.document, mode, skip);
  const auto permissions = read.document.find("permissions");
  const bool plain_permissions = permissions == read.document.end() ||
                                 (permissions->is_object() && !permissions->empty());
  const auto skipped = read.document.find("skipDangerousModePermissionPrompt");
  const bool plain_skip = skipped == read.document.end() || skipped->is_boolean();
  const auto current = permissions != read.document.end() && permissions->is_object()
                           ? permissions->find("defaultMode") : permissions;
  const bool plain_mode = permissions == read.document.end() || !permissions->is_object() ||
                          current == permissions->end() || current->is_string();
  if (plain_permissions && plain_skip && plain_mode) LW_FUZZ_CHECK(off == read.document);
  return 0;
}
