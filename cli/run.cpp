#include "run.h"

#include <algorithm>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "commands.h"
#include "format.h"
#include "hook.h"
#include "hooks_install.h"
#include "install.h"
#include "mcp.h"
#include "safety.h"
#include "uninstall.h"

namespace lw::cli {
namespace {

int serve_mcp(Console& console, Requester& requester) {
  McpServer server(requester);
  while (auto line = console.read_line()) {
    if (auto reply = server.handle_line(*line)) console.out(*reply + "\n");
  }
  return kExitOk;
}

int send(const Invocation& call, Console& console, Requester& requester, std::int64_t now) {
  const Answer answer = read_answer(requester.send(call.command, call.args));
  if (answer.kind == Answer::Kind::kNoReply) {
    console.err(answer.message + "\n");
    return kExitNoApp;
  }
  // Scripts get the reply as it came, whatever it says.
  if (call.json) console.out(answer.raw + "\n");
  switch (answer.kind) {
    case Answer::Kind::kDone:
      if (call.wait_for_exit && !requester.wait_until_gone(std::max<std::chrono::milliseconds>(call.timeout, kQuitWait))) {
        console.err("Lidwarden agreed to quit but is still running.\n");
        return kExitNoApp;
      }
      if (const auto miss = release_miss(call.command, call.args, answer.reply)) {
        console.err("lidwarden: " + *miss + "\n");
        return kExitFailed;
      }
      if (!call.json) {
        // The reply to a change of a setting has only the headline; the value in force is in the catalogue.
        std::optional<Answer> settings;
        if (call.command == "set" || call.command == "loosen") settings = read_answer(requester.send("schema", Json::object()));
        const bool have_settings = settings && settings->kind == Answer::Kind::kDone;
        console.out(format_reply(call.command, call.args, answer.reply, now, have_settings ? &settings->reply : nullptr));
      }
      return kExitOk;
    case Answer::Kind::kRefused:
      console.err(answer.message + "\n");
      return kExitFailed;
    case Answer::Kind::kUnreadable:
    case Answer::Kind::kNoReply:
      break;
  }
  console.err(answer.message + (call.json ? "\n" : ": " + answer.raw + "\n"));
  return kExitFailed;
}

}  // namespace

int run_tool(const std::vector<std::string>& args, Console& console, const RequesterFactory& make_requester,
             std::int64_t now) {
  auto parsed = parse_command_line(args);
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    console.err(fmt::format("lidwarden: {}\n", usage->message));
    console.err(usage->subcommand.empty() ? "Run lidwarden --help for the commands.\n"
                                          : fmt::format("Run lidwarden {} --help for details.\n", usage->subcommand));
    return kExitUsage;
  }
  const Invocation& call = std::get<Invocation>(parsed);
  switch (call.kind) {
    case Invocation::Kind::kHelp:
      console.out(call.help);
      return kExitOk;
    case Invocation::Kind::kVersion:
      console.out(fmt::format("lidwarden {}\n", kToolVersion));
      return kExitOk;
    case Invocation::Kind::kInstall:
      if (call.args.value("shortcut", false)) return run_shortcut(console);
      if (call.args.value("open_at_login", false)) {
        const int code = run_install(false, console);
        return std::max(code, run_open_at_login(console));
      }
      return run_install(call.args.value("remove", false), console);
    case Invocation::Kind::kHook:
      return run_hook(call.args.value("agent", ""), call.args.value("state", ""), now, console);
    case Invocation::Kind::kHooks:
      return run_hooks(call.args.value("action", ""), call.args.value("agent", ""), console);
    case Invocation::Kind::kMcp: {
      auto requester = make_requester(call.timeout);
      return serve_mcp(console, *requester);
    }
    case Invocation::Kind::kUninstall: {
      const UninstallChoices choices{call.args.value("yes", false), call.args.value("keep_hooks", false),
                                     call.args.value("keep_approve", false), call.args.value("remove_data", false)};
      auto requester = make_requester(call.timeout);
      return run_uninstall(choices, *requester, console);
    }
    case Invocation::Kind::kSafety:
      // Asked before the app is: the time limit counts from the confirmation on.
      if (!confirmed_at_terminal(call.args, console)) return kExitNotConfirmed;
      break;
    case Invocation::Kind::kRequest:
      break;
  }
  auto requester = make_requester(call.timeout);
  return send(call, console, *requester, now);
}

}  // namespace lw::cli
