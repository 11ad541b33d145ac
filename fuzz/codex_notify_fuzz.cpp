// The hooks installer's edit of Codex's config.toml: its notify line in and out again.
#include "fuzz_support.h"
#include "cli/hooks_codex.h"

namespace {
constexpr std::string_view kTool = "/usr/local/bin/lidwarden";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  using namespace lw::cli;
  const std::string text(fuzz::text_of(data, size));
  const std::filesystem::path file = fuzz::scratch_dir() / "config.toml";
  std::string out;
  std::string err;
  Console console{[&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; },
                  [] { return std::optional<std::string>(); }};
  const auto run = [&](std::string_view action) {
    out.clear();
    err.clear();
    return run_codex_notify(action, file, kTool, console);
  };

  fuzz::put_file(file, text);
  const int status = run("status");
  const bool none_before = status == 0 && out.starts_with("Codex: not installed (it would go in");
  const int installed = run("install");
  const std::optional<std::string> after_install = read_file(file);
  LW_FUZZ_CHECK(after_install.has_value());
  if (installed != 0) {
    // Refused: the file is as it was.
    LW_FUZZ_CHECK(*after_install == text);
    return 0;
  }
  LW_FUZZ_CHECK(run("status") == 0 && out.starts_with("Codex: installed in"));
  const int removed = run("remove");
  LW_FUZZ_CHECK(removed == 0);
  const std::optional<std::string> after_remove = read_file(file);
  LW_FUZZ_CHECK(after_remove.has_value());
  LW_FUZZ_CHECK(run("status") == 0 && out.starts_with("Codex: not installed (it would go in"));
  // With no notify before, install and remove give back the person's bytes.
  if (none_before && !text.empty()) LW_FUZZ_CHECK(*after_remove == text);
  return 0;
}
