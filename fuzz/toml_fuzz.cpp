// The TOML line editor: auto-approve's edit of Codex's config.toml and its put-back.
#include "approve/toml_lines.h"
#include "fuzz_support.h"

namespace {

// Sets `key` to `line` as turning auto-approve on does, then puts the earlier line back as
// turning it off does: the person's file must come back byte for byte.
void round_trip(std::string_view text, std::string_view key, const std::string& line) {
  using namespace lw::approve;
  const std::optional<std::string> earlier = top_level_line(text, key);
  const LineEdit on = set_top_level_line(text, key, line);
  if (on.error) {
    LW_FUZZ_CHECK(on.text.empty());
    return;
  }
  // The edit holds the key exactly once, as meant, and every other key as before.
  LW_FUZZ_CHECK(top_level_line(on.text, key) == line);
  LW_FUZZ_CHECK(top_level_count(on.text, key) == 1);
  const LineEdit off = set_top_level_line(on.text, key, earlier);
  LW_FUZZ_CHECK(!off.error);
  LW_FUZZ_CHECK(off.text == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw::approve;
  const std::string_view text = lw::fuzz::text_of(data, size);
  const std::vector<std::string> lines = split_lines(text);
  LW_FUZZ_CHECK(join_lines(lines) == text);
  for (const TopLevelKey& key : top_level_keys(lines)) LW_FUZZ_CHECK(key.line < lines.size());
  if (top_level_count(text, "approval_policy") <= 1) round_trip(text, "approval_policy", "approval_policy = \"never\"");
  if (top_level_count(text, "sandbox_mode") <= 1) {
    round_trip(text, "sandbox_mode", "sandbox_mode = \"danger-full-access\"");
  }
  return 0;
}
