// The engine's side of phone control: the menu's phone choices, the start at start-up and
// the phones the menu lists. Pairing and the phone records live in remote/.
#include <type_traits>

#include "common/paths.h"
#include "engine/engine.h"
#include "remote/pairing.h"

namespace lw {

// What the phone operations ask of the engine.
class Engine::PhoneHost : public remote::PairingHost {
 public:
  explicit PhoneHost(Engine& engine) : engine_(engine) {}
  void restart_phone_control(const remote::RemoteSettings& settings) override {
    engine_.phone_control_.restart(settings);
  }
  void stop_phone_control() override {
    engine_.phone_control_.stop();
    engine_.state_.relay_status.reset();
  }
  void notify(const std::string& title, const std::string& body) override { engine_.queue_toast(title, body); }
  void open_page(const std::filesystem::path& page) override {
    // The shell's handler for .html files: the default browser.
    (void)engine_.os_.processes.start_program("explorer.exe", {path_to_utf8(page)});
  }

 private:
  Engine& engine_;
};

void Engine::start_phone_control() {
  const std::filesystem::path& dir = state_.data_dir;
  remote::RemoteRead read = remote::read_remote_file(dir, os_.clock.unix_seconds());
  // An older file kept a key in readable form: writing the record again protects it.
  if (read.key_in_clear) (void)remote::save_remote(dir, read.settings);
  phone_control_.restart(read.settings);
  refresh_phone_view(read.settings);
}

void Engine::phone_action(const UiAction& action) {
  const std::filesystem::path& dir = state_.data_dir;
  const std::int64_t now = os_.clock.unix_seconds();
  PhoneHost host(*this);
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::PhoneControlOn>) {
          remote::set_phone_control(dir, now, true, host);
        } else if constexpr (std::is_same_v<A, action::PhoneControlOff>) {
          remote::set_phone_control(dir, now, false, host);
        } else if constexpr (std::is_same_v<A, action::PairPhone>) {
          remote::pair_phone(dir, now, host);
        } else if constexpr (std::is_same_v<A, action::RevokePhone>) {
          remote::revoke_phone(dir, now, a.phone_id, host);
        } else if constexpr (std::is_same_v<A, action::RevokeAllPhones>) {
          remote::revoke_all_phones(dir, now, host);
        }
      },
      action);
  refresh_phone_view(remote::read_remote(dir, now));
}

void Engine::refresh_phone_view(const remote::RemoteSettings& settings) {
  state_.phones.clear();
  for (const remote::Phone& phone : settings.phones) state_.phones.push_back({phone.id, phone.name, phone.last_seen});
  // The menu offers to turn phone control on while it is switched off in remote.json,
  // whether or not a phone can be listened to yet.
  state_.phone_control_on = settings.enabled;
}

}  // namespace lw
