#include "uninstall.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "app/backend_choice.h"
#include "approve/approve.h"
#include "commands.h"
#include "common/paths.h"
#include "common/text.h"
#include "hooks_install.h"
#include "install.h"
#include "os/sim/sim_machine.h"
#include "power/watchdog_task.h"

namespace lw::cli {
namespace {

namespace fs = std::filesystem;

// "[Y/n]": Enter alone is yes; anything but a yes keeps things as they are.
std::optional<bool> ask_yes(Console& console, std::string_view question) {
  if (!console.ask_at_terminal) return std::nullopt;
  const auto answer = console.ask_at_terminal(fmt::format("{} [Y/n] ", question));
  if (!answer) return std::nullopt;
  const std::string word = to_lower(trim(*answer));
  return word.empty() || word == "y" || word == "yes";
}

int refuse_without_terminal(Console& console) {
  console.err(
      "lidwarden uninstall: it asks before it removes the agent hooks and turns Approve everything off, and there "
      "is no terminal here to ask at. Nothing was changed. Run it with --yes to take the defaults (both done), or "
      "with --keep-hooks and --keep-approve to leave them.\n");
  return kExitNotConfirmed;
}

// Quits the app and waits for it; false (with the reason said) when it may still run.
bool quit_app(Requester& requester, Console& console) {
  const Answer answer = read_answer(requester.send("quit", Json::object()));
  if (answer.kind == Answer::Kind::kNoReply && answer.message == kNotRunning) {
    console.out("Lidwarden wasn't running.\n");
    return true;
  }
  if (answer.kind != Answer::Kind::kDone) {
    console.err(fmt::format("lidwarden uninstall: {}, so nothing was removed. Quit Lidwarden from its menu and run "
                            "lidwarden uninstall again.\n",
                            answer.message));
    return false;
  }
  if (!requester.wait_until_gone(kQuitWait)) {
    console.err(fmt::format("lidwarden uninstall: Lidwarden agreed to quit but still runs after {} s, so nothing "
                            "was removed. Quit it from its menu and run lidwarden uninstall again.\n",
                            kQuitWait.count()));
    return false;
  }
  console.out("Lidwarden quit and put back every setting it had changed.\n");
  return true;
}

}  // namespace

int run_uninstall(const UninstallChoices& choices, Requester& requester, const UninstallSteps& steps,
                  Console& console) {
  // Every question comes first, so that nothing changes when they can't be asked.
  bool hooks = !choices.keep_hooks;
  const bool approve_on = steps.approve_on();
  bool approve = !choices.keep_approve && approve_on;
  if (!choices.yes) {
    if (hooks) {
      const auto yes = ask_yes(console, "Remove the agent hooks that lidwarden hooks install added to Claude Code, "
                                        "Codex and Gemini CLI?");
      if (!yes) return refuse_without_terminal(console);
      hooks = *yes;
    }
    if (approve) {
      const auto yes = ask_yes(console, "Approve everything is on. Turn it off and put Claude Code's and Codex's "
                                        "settings back?");
      if (!yes) return refuse_without_terminal(console);
      approve = *yes;
    }
  }

  if (!quit_app(requester, console)) return kExitStillRunning;
  int code = kExitOk;
  // What a crashed run left changed is put back now: without the task nothing would.
  bool records_left = false;
  if (const auto word = steps.watchdog(); word && *word != "restored") {
    records_left = true;
    code = kExitNoApp;
    console.err(fmt::format("Some power settings or apps couldn't be put back yet ({}). They stay recorded in {}, and "
                            "the safety watchdog stays to try again.\n",
                            *word, path_to_utf8(steps.data_dir)));
  }
  if (!records_left) code = std::max(code, steps.remove_task_and_login(console));
  if (hooks) {
    code = std::max(code, steps.remove_hooks(console));
  } else {
    console.out("Left the agent hooks in place (lidwarden hooks remove takes them out).\n");
  }
  bool approve_kept = approve_on;
  if (approve) {
    if (const auto problem = steps.approve_off()) {
      console.err(fmt::format("lidwarden uninstall: {}\n", *problem));
      code = kExitNoApp;
    } else {
      approve_kept = false;
      console.out("Turned Approve everything off and put Claude Code's and Codex's settings back.\n");
    }
  } else if (approve_on) {
    console.out("Approve everything stays on: Claude Code and Codex go on running without asking.\n");
  }

  const std::string data = path_to_utf8(steps.data_dir);
  if (!choices.remove_data) {
    console.out(fmt::format("Kept your settings and history in {} (delete that folder to remove them too).\n", data));
  } else if (records_left || approve_kept) {
    // The record of what to put back may be all that is left of the earlier settings.
    console.out(fmt::format("Kept the data directory {}: it still records settings to put back.\n", data));
  } else {
    // remove_all takes a link away without following it.
    std::error_code ec;
    fs::remove_all(steps.data_dir, ec);
    if (ec) {
      console.err(fmt::format("lidwarden uninstall: couldn't remove {}: {}\n", data, ec.message()));
      code = kExitNoApp;
    } else {
      console.out(fmt::format("Removed your settings and history ({}).\n", data));
    }
  }
  console.out(fmt::format("The programs lidwarden and lidwarden-app stay in {}: delete them, or remove the package "
                          "they came with.\n",
                          path_to_utf8(steps.programs_dir)));
  return code;
}

int run_uninstall(const UninstallChoices& choices, Requester& requester, Console& console) {
  try {
    const auto running = os::own_executable_path();
    if (!running) {
      console.err("lidwarden uninstall: can't read where this program is.\n");
      return kExitNoApp;
    }
    UninstallSteps steps;
    steps.data_dir = app_data_dir();
    steps.programs_dir = running->parent_path();
    steps.watchdog = [app = app_executable_beside(*running), running = *running]() -> std::optional<std::string> {
      if (app == running) return std::nullopt;
      os::Launch launch;
      launch.program = app;
      launch.args = {"watchdog"};
      launch.capture_output = true;
      auto child = os::start_child(launch);
      if (!child || !child->wait(std::chrono::seconds(90))) return std::nullopt;
      return trim(child->output());
    };
    steps.remove_task_and_login = [](Console& c) { return run_install(true, c); };
    steps.remove_hooks = [](Console& c) { return run_hooks("remove", "all", c); };
    // Approve everything is found where the app keeps it: on the simulated laptop's
    // home when LIDWARDEN_MACHINE names one.
    auto approver = std::make_shared<std::optional<approve::AutoApprove>>();
    auto make_approver = [approver, dir = steps.data_dir]() -> approve::AutoApprove& {
      if (!*approver) {
        if (auto file = simulated_machine_file()) {
          const auto machine = os::make_sim_backend(*file);
          approver->emplace(approve::approve_paths(machine->os().env, dir));
        } else {
          struct Real : os::Environment {
            std::optional<std::string> get(const std::string& name) override { return os::real_env(name); }
          } env;
          approver->emplace(approve::approve_paths(env, dir));
        }
      }
      return **approver;
    };
    steps.approve_on = [make_approver] { return make_approver().is_on(); };
    steps.approve_off = [make_approver] { return make_approver().restore(); };
    return run_uninstall(choices, requester, steps, console);
  } catch (const std::exception& e) {
    console.err(fmt::format("lidwarden uninstall: {}\n", e.what()));
  } catch (...) {
    console.err("lidwarden uninstall: failed\n");
  }
  return kExitNoApp;
}

}  // namespace lw::cli
