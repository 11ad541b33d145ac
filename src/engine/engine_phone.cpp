// The engine's side of phone control: the menu's phone choices, the start at start-up, the
// phones the menu lists, and the commands, status and notes the listener sends. Pairing,
// the phone records and the listener itself live in remote/.
#include <memory>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "common/paths.h"
#include "engine/commands/dispatch.h"
#include "engine/commands/phone_reply.h"
#include "engine/commands/reports.h"
#include "engine/engine.h"
#include "os/http.h"
#include "os/private_files.h"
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
  void page_written(const std::filesystem::path& page) override {
    engine_.state_.pairing_page =
        remote::ShownPage{engine_.os_.clock.monotonic_ms(), os::private_file_read_time(page).value_or(0)};
  }

 private:
  Engine& engine_;
};

void Engine::start_phone_control() {
  const std::filesystem::path& dir = state_.data_dir;
  // What the listeners get; a test may have put its own HTTP clients or waits in first.
  remote::PhoneLinks& links = phone_control_.links();
  links.dir = dir;
  os::Clock& clock = os_.clock;
  if (!links.unix_now) links.unix_now = [&clock] { return clock.unix_seconds(); };
  if (!links.monotonic_ms) links.monotonic_ms = [&clock] { return clock.monotonic_ms(); };
  if (!links.make_http) links.make_http = [] { return os::make_http(); };
  if (!links.sleep_second) links.sleep_second = remote::sleep_one_second;
  if (!links.outbox) {
    links.outbox = std::make_shared<remote::EngineOutbox>([&inbox = inbox_](remote::PhoneMessage message) {
      std::visit([&inbox](auto&& m) { inbox.send(EngineMessage{std::move(m)}); }, std::move(message));
    });
  }
  // A page an earlier run left behind still holds a key.
  remote::remove_pairing_page(dir);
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
        } else if constexpr (std::is_same_v<A, action::ShowPairing>) {
          remote::show_pairing(dir, now, a.phone_id, host);
        }
      },
      action);
  refresh_phone_view(remote::read_remote(dir, now));
}

void Engine::handle_phone(const EngineMessage& message) {
  if (const auto* request = std::get_if<PhoneRequest>(&message)) {
    answer_phone(*request);
  } else if (const auto* status = std::get_if<PhoneStatus>(&message)) {
    // A listener that was stopped meanwhile has nothing to say about the relay any more.
    if (phone_control_.running()) state_.relay_status = status->text;
  } else if (const auto* seen = std::get_if<PhoneSeen>(&message)) {
    const std::int64_t now = os_.clock.unix_seconds();
    if (remote::note_phone_seen(state_.data_dir, now, seen->phone_id, seen->label)) {
      refresh_phone_view(remote::read_remote(state_.data_dir, now));
    }
  }
}

void Engine::answer_phone(const PhoneRequest& request) {
  if (!request.reply) return;
  // Nobody waits for this answer any more: the phone hears Lidwarden is busy, so the
  // command must not happen behind its back.
  // Which phone asked, by the name the person gave it; never what the message said.
  std::string phone = "a phone";
  for (const PhoneRow& row : state_.phones) {
    if (row.id == request.phone_id) phone = "\"" + row.name + "\"";
  }
  if (os_.clock.monotonic_ms() > request.deadline_ms) {
    log_.note(fmt::format("Phone {}: {} came too late to answer, so it wasn't run", phone, request.name));
    request.reply->close();
    return;
  }
  const Json result = run_phone_command(*this, request.name, request.args);
  std::string refused;
  if (const auto error = result.is_object() ? result.find("error") : result.end(); error != result.end() && error->is_string()) {
    refused = ", refused: " + error->get<std::string>();
  }
  log_.note(fmt::format("Phone {}: {}{}", phone, request.name, refused));
  Json reply = phone_reply(request.name, result, panel_report(state_, os_.clock.unix_seconds(), os_.env));
  fit_phone_reply(reply);
  request.reply->put(std::move(reply));
}

void Engine::check_pairing_page() {
  if (!state_.pairing_page) return;
  const std::filesystem::path page = state_.data_dir / remote::kPhonePageFile;
  if (remote::pairing_page_done(*state_.pairing_page, os_.clock.monotonic_ms(), os::private_file_read_time(page))) {
    remote::remove_pairing_page(state_.data_dir);
    state_.pairing_page.reset();
  }
}

void Engine::restart_phone_after_wake() {
  if (!phone_control_.running()) return;
  phone_control_.restart(remote::read_remote(state_.data_dir, os_.clock.unix_seconds()));
}

void Engine::refresh_phone_view(const remote::RemoteSettings& settings) {
  state_.phones.clear();
  for (const remote::Phone& phone : settings.phones) state_.phones.push_back({phone.id, phone.name, phone.last_seen});
  // The menu offers to turn phone control on while it is switched off in remote.json,
  // whether or not a phone can be listened to yet.
  state_.phone_control_on = settings.enabled;
}

}  // namespace lw
