// lidwarden-app: the tray application, or with the single argument `watchdog` the
// crash-recovery check.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend_choice.h"
#include "app/role.h"
#include "app/tray.h"
#include "app/usage.h"
#include "os/console.h"
#include "os/os.h"
#include "os/stop_signals.h"
#include "power/watchdog.h"
#include "settings/files.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitSetup = 1;

// Text for the person at the terminal, before anything is started.
int say(std::FILE* stream, const std::string& text, int code) {
  lw::os::use_parent_console();
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words = lw::os::utf8_arguments(argc, argv);
  const std::vector<std::string_view> args(words.begin(), words.end());
  const lw::Role role = lw::choose_role(args);
  switch (role) {
    case lw::Role::kHelp:
      return say(stdout, lw::app_help(), 0);
    case lw::Role::kVersion:
      return say(stdout, lw::app_version_line(), 0);
    case lw::Role::kRefused:
      return say(stderr, lw::app_refusal(args.front()), kExitUsage);
    case lw::Role::kTray:
    case lw::Role::kWatchdog:
      break;
  }
  if (auto problem = lw::machine_folder_problem()) return say(stderr, "lidwarden-app: " + *problem + "\n", kExitSetup);
  // Before the backend or the engine starts a thread, so every thread inherits it. The
  // watchdog check is short and changes things only to put them back: it needs none.
  if (role == lw::Role::kTray) lw::os::hold_stop_requests();
  auto backend = lw::choose_backend();
  if (role == lw::Role::kWatchdog) {
    // The check prints one word and always ends with 0: the scheduler has nobody to tell.
    const std::string word = lw::run_watchdog(backend->os(), lw::data_dir(backend->os().env));
    std::printf("%s\n", word.c_str());
    std::fflush(stdout);
    return 0;
  }
  return lw::run_tray(*backend);
}
