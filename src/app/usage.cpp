#include "app/usage.h"

#include <fmt/format.h>

#include "app/version.h"

namespace lw {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  lidwarden-app              start the tray application (one per user)\n"
    "  lidwarden-app watchdog     the crash check the scheduled task runs: puts the power\n"
    "                             settings back if the tray application died, and prints\n"
    "                             \"alive\", \"restored\" or \"partly restored\"\n"
    "  lidwarden-app --help       show this help\n"
    "  lidwarden-app --version    print the version\n";

}  // namespace

std::string app_help() {
  std::string text =
      "lidwarden-app: the Lidwarden tray application. It keeps this laptop awake, also with\n"
      "the lid closed, while AI coding agents work, and puts every power setting back.\n"
      "\n";
  text += kUsage;
  text +=
      "\n"
      "Environment:\n"
      "  LIDWARDEN_MACHINE          a JSON file describing a simulated laptop to run against\n"
      "                             instead of this machine (docs/simulated-machine.md)\n"
      "\n"
      "The companion tool drives the running application: run lidwarden --help.\n";
  return text;
}

std::string app_version_line() { return fmt::format("lidwarden-app {}\n", kAppVersion); }

std::string app_refusal(std::string_view argument) {
  return fmt::format("lidwarden-app: unknown argument \"{}\"\n{}", argument, kUsage);
}

}  // namespace lw
