// The engine's side of the session's end, and locking the session when the lid closes.
#include "engine/session_end.h"

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "power/control.h"
#include "power/session_lock.h"
#include "throttle/throttler.h"

namespace lw {

std::function<void(os::SessionEnd)> session_end_handler(os::Os& os, std::filesystem::path data_dir,
                                                        Channel<EngineMessage>& inbox,
                                                        std::chrono::milliseconds wait, EventLog* log) {
  return [&os, dir = std::move(data_dir), &inbox, wait, log](os::SessionEnd stage) {
    switch (stage) {
      case os::SessionEnd::kQuery: {
        auto done = std::make_shared<Latch>();
        inbox.send(SessionEndMessage{true, done});
        if (!done->wait(wait)) {
          std::vector<Touched> none;
          Throttler(os.processes, dir, none).put_back_listed();
        }
        return;
      }
      case os::SessionEnd::kEnded:
        note(log, "The session is ending: putting the power settings back");
        session_end_restore(os.power, dir, log);
        return;
      case os::SessionEnd::kCancelled:
        inbox.send(SessionEndMessage{false, nullptr});
        return;
      case os::SessionEnd::kCloseApp:
        // The whole quit sequence puts everything back; then the process ends.
        inbox.send(QuitMessage{});
        return;
    }
  };
}

void Engine::handle_session_end(const SessionEndMessage& message) {
  // No app is slowed or paused again until the end is called off.
  state_.session_ending = message.ending;
  if (message.ending) put_back_touched();
  if (message.done) message.done->open();
}

void Engine::lock_on_lid_close() {
  if (auto failed = lock_for_closed_lid(os_.power, state_.power)) queue_toast(kLockFailedTitle, std::move(*failed));
}

}  // namespace lw
