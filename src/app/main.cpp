// lidwarden-app: the tray application, or with the single argument `watchdog` the
// crash-recovery check.
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/backend_choice.h"
#include "app/role.h"
#include "app/tray.h"
#include "power/watchdog.h"
#include "settings/files.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto backend = lw::choose_backend();
  if (lw::choose_role(args) == lw::Role::kWatchdog) {
    // The check prints one word and always ends with 0: the scheduler has nobody to tell.
    const std::string word = lw::run_watchdog(backend->os(), lw::data_dir(backend->os().env));
    std::printf("%s\n", word.c_str());
    std::fflush(stdout);
    return 0;
  }
  return lw::run_tray(*backend);
}
