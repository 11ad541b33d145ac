#include "app/tray.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/backend_choice.h"
#include "common/channel.h"
#include "common/paths.h"
#include "engine/engine.h"
#include "icon/picture.h"
#include "menu/click.h"
#include "menu/tray_controller.h"
#include "notify/shortcut.h"
#include "os/console.h"
#include "os/stop_signals.h"
#include "settings/files.h"
#include "settings/store.h"

namespace lw {
namespace {

// The UI thread's side: the tray icon, its tooltip and menu follow the engine's snapshots
// through the tray controller; menu clicks go back to the engine as messages, except the
// two that only start a program for the person.
class UiHandlerImpl : public os::UiHandler {
 public:
  UiHandlerImpl(os::Os& os, std::filesystem::path data_dir, Channel<EngineMessage>& engine, Cell<MenuModel>& cell)
      : os_(os), data_dir_(std::move(data_dir)), engine_(engine), cell_(cell) {}

  void on_start() override { apply(controller_.start()); }
  void on_model_changed() override {
    if (auto model = cell_.take()) apply(controller_.model_changed(std::move(*model), now()));
  }
  void on_tray_click() override { controller_.icon_clicked(os_.clock.monotonic_ms()); }
  void on_wake() override { apply(controller_.wake(now())); }
  void on_menu_item(const std::string& id) override {
    const auto click = parse_click(id);
    if (!click) return;
    if (const auto* action = std::get_if<UiAction>(&*click)) {
      engine_.send(UiActionMessage{*action});
    } else if (std::holds_alternative<QuitMessage>(*click)) {
      engine_.send(QuitMessage{});
    } else if (std::holds_alternative<OpenSettingsFile>(*click)) {
      (void)os_.processes.start_program("notepad.exe", {path_to_utf8(data_dir_ / kConfigFile)});
    } else {
      (void)os_.processes.start_program("explorer.exe", {path_to_utf8(data_dir_)});
    }
  }

 private:
  TrayTime now() { return TrayTime{os_.clock.unix_seconds(), os_.clock.monotonic_ms()}; }

  void apply(const TrayCommands& commands) {
    if (commands.install_menu) os_.ui.install_tray_menu(*commands.install_menu);
    if (!commands.update_entries.empty()) {
      std::vector<MenuItem> entries;
      entries.reserve(commands.update_entries.size());
      for (const auto& update : commands.update_entries) {
        MenuItem entry;
        entry.id = update.id;
        entry.label = update.label;
        entry.checked = update.checked;
        entries.push_back(std::move(entry));
      }
      os_.ui.update_tray_entries(entries);
    }
    if (commands.set_icon) {
      const int state = *commands.set_icon;
      os_.ui.set_tray_icon(state, [state](int side) { return draw_tray_picture(state, side).rgba; });
    }
    if (commands.set_tooltip) os_.ui.set_tray_tooltip(*commands.set_tooltip);
    if (commands.wake_at_ms) {
      const std::int64_t delay = std::max<std::int64_t>(0, *commands.wake_at_ms - os_.clock.monotonic_ms());
      os_.ui.wake_after(std::chrono::milliseconds(delay));
    }
  }

  os::Os& os_;
  std::filesystem::path data_dir_;
  Channel<EngineMessage>& engine_;
  Cell<MenuModel>& cell_;
  TrayController controller_;
};

}  // namespace

int run_tray(os::Backend& backend) {
  os::Os& os = backend.os();
  // 1. Data directory (created; a failure shows later, when files are written).
  const std::filesystem::path dir = data_dir(os.env);
  // 2. One instance per user. A second start tells a person at a terminal why nothing
  // appeared; started at login nobody reads it, which is harmless.
  if (!os.instance.acquire(dir)) {
    os::use_parent_console();
    std::fputs("Lidwarden is already running\n", stderr);
    return 0;
  }
  // Windows ties the notifications of a program not installed as a package, and the
  // clicks on them, to a Start-menu shortcut of its own: made when missing. Without it the
  // notifications may not show; nothing else depends on it. A simulated laptop keeps its
  // notifications in its file and gets no real shortcut.
  if (const auto program = os::own_executable_path(); program && !simulated_machine_file()) {
    (void)make_app_shortcut(os.env, *program);
  }
  // 3-4. UI loop (the backend made it on this thread), model cell, engine channel.
  static Channel<EngineMessage> channel;
  static Cell<MenuModel> cell;
  // A polite stop from outside (a service manager, a logout, Ctrl+C) quits the way the
  // menu's Quit does, so everything is put back before the process ends.
  (void)os::watch_stop_requests([] { channel.send(QuitMessage{}); });
  // 6. The engine thread, detached: it ends the process itself at quit.
  static Engine* engine = new Engine(os, dir, channel, cell);
  if (std::string problem = backend.problem(); !problem.empty()) {
    std::fprintf(stderr, "lidwarden: %s\n", problem.c_str());
    engine->queue_toast("Simulated laptop", problem);
  }
  try {
    std::thread([] { engine->run_forever(); }).detach();
  } catch (const std::system_error&) {
    std::fputs("start engine thread\n", stderr);
    return 1;
  }
  // 7. The UI loop, for the rest of the process's life.
  UiHandlerImpl handler(os, dir, channel, cell);
  os.ui.run(handler);
  return 0;
}

}  // namespace lw
