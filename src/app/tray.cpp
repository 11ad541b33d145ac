#include "app/tray.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "common/channel.h"
#include "engine/engine.h"
#include "settings/files.h"

namespace lw {
namespace {

// The UI side until the tray menu arrives: it takes each new model from the cell, so the
// newest snapshot is the one a menu would render.
class UiHandlerImpl : public os::UiHandler {
 public:
  UiHandlerImpl(Channel<EngineMessage>& engine, Cell<MenuModel>& cell) : engine_(engine), cell_(cell) {}
  void on_model_changed() override {
    if (auto model = cell_.take()) current_ = std::move(*model);
  }

 private:
  [[maybe_unused]] Channel<EngineMessage>& engine_;
  Cell<MenuModel>& cell_;
  MenuModel current_;
};

}  // namespace

int run_tray(os::Backend& backend) {
  os::Os& os = backend.os();
  // 1. Data directory (created; a failure shows later, when files are written).
  const std::filesystem::path dir = data_dir(os.env);
  // 2. One instance per user: a second start ends silently.
  if (!os.instance.acquire(dir)) return 0;
  // 3-4. UI loop (the backend made it on this thread), model cell, engine channel.
  static Channel<EngineMessage> channel;
  static Cell<MenuModel> cell;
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
  UiHandlerImpl handler(channel, cell);
  os.ui.run(handler);
  return 0;
}

}  // namespace lw
