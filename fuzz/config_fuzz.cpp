// config.json: the tolerant reader at start-up and the hand-edit reader of the reload check.
#include <system_error>

#include "common/json_file.h"
#include "fuzz_support.h"
#include "settings/config.h"
#include "settings/config_edit.h"
#include "settings/json_problems.h"
#include "settings/safety.h"
#include "settings/store.h"

namespace {

constexpr std::int64_t kNow = 1'700'000'000;

// An empty data directory.
void fresh_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
}

// The file as the program finds it at start and as a hand edit while it runs: the
// person's bytes are never lost, and what is in force is what the file says.
void check_files(std::string_view text, const std::optional<lw::Config>& config) {
  using namespace lw;
  const std::filesystem::path dir = fuzz::scratch_dir() / "data";
  const std::filesystem::path file = dir / kConfigFile;
  const std::filesystem::path broken = dir / ("config.broken-" + std::to_string(kNow) + ".json");

  fresh_dir(dir);
  fuzz::put_file(file, text);
  ConfigStamp stamp;
  std::vector<Toast> toasts;
  const Config started = load_config_at_start(dir, kNow, stamp, toasts);
  if (config) {
    LW_FUZZ_CHECK(started == *config);
    LW_FUZZ_CHECK(read_file(file) == std::string(text));
  } else {
    LW_FUZZ_CHECK(read_file(broken) == std::string(text));
    LW_FUZZ_CHECK(started == Config{});
    LW_FUZZ_CHECK(toasts.size() == 1);
  }
  LW_FUZZ_CHECK(read_safety(read_file(dir / kSafetyFile).value_or("")) == safety_of(started));

  // Running with the defaults, the file is edited to the bytes.
  fresh_dir(dir);
  ConfigStamp running;
  Config live;
  write_config(dir, live, running);
  write_safety(dir, live);
  fuzz::put_file(file, text);
  running.mtime.reset();  // the edit may land in the same clock tick as our write
  toasts.clear();
  (void)reload_config(dir, live, running, toasts);
  if (!config) {
    // Broken: the defaults stay, and our next save first sets the edit aside whole.
    LW_FUZZ_CHECK(live == Config{});
    LW_FUZZ_CHECK(toasts.size() == 1);
    LW_FUZZ_CHECK(running.unread_edit == std::string(text));
    running.mtime = os::FileStamp{0, 0};
    write_config(dir, live, running);
    LW_FUZZ_CHECK(read_file(dir / "config.broken-0.json") == std::string(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const std::string_view text = fuzz::text_of(data, size);

  const std::optional<Config> config = read_config(text);
  if (config) {
    // What is read, written and read again is the same; so is a second write.
    const std::string written = config_text(*config);
    const std::optional<Config> again = read_config(written);
    LW_FUZZ_CHECK(again.has_value());
    LW_FUZZ_CHECK(*again == *config);
    LW_FUZZ_CHECK(config_text(*again) == written);
    LW_FUZZ_CHECK(differing_keys(*config, *again).empty());
  }

  // The reload check: a settings file that reads gives a config; one that does not is
  // placed by line and column, and a text the tolerant reader takes is taken here too.
  const Config in_force;
  const EditedConfig edit = read_edited_config(text, in_force);
  LW_FUZZ_CHECK(edit.config.has_value() == config.has_value());
  if (edit.problem) (void)located_text(*edit.problem);
  // With the defaults in force, a value not taken keeps the default read_config gives it.
  if (edit.config) LW_FUZZ_CHECK(*edit.config == *config);
  if (!config) {
    LW_FUZZ_CHECK(edit.problem.has_value());
  }
  if (const auto problem = json_syntax_problem(text); problem && problem->at) {
    LW_FUZZ_CHECK(problem->at->line >= 1 && problem->at->column >= 1);
  }
  check_files(text, config);
  return 0;
}
