// The loop itself and the UI thread's side of the tray: what set_tray_icon and the menu calls
// hand over is kept under the lock, and the tray thread is woken to announce it.
#include "os/linux/sni_tray.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "os/linux/sni_server.h"

namespace lw::os {
namespace {

constexpr std::size_t kIconSide = 32;

}  // namespace

// ---- SniLoop ----

SniLoop::SniLoop(std::optional<std::string> bus_address)
    : tray_(std::make_unique<Tray>(*this, std::move(bus_address))) {}
SniLoop::~SniLoop() { tray_->finish(); }

void SniLoop::run(UiHandler& handler) {
  tray_->start();
  QueueLoop::run(handler);
  tray_->finish();
}

// The item hands one picture; hosts scale it to their panel.
void SniLoop::set_tray_icon(int, const TrayPainter& draw) { tray_->set_icon(draw(static_cast<int>(kIconSide))); }
void SniLoop::set_tray_tooltip(const std::string& text) { tray_->set_tooltip(text); }
void SniLoop::install_tray_menu(const std::vector<MenuItem>& tree) { tray_->install(tree); }
void SniLoop::update_tray_entries(const std::vector<MenuItem>& entries) { tray_->update(entries); }
SniLoop::Presence SniLoop::presence() const { return tray_->presence(); }

std::string SniLoop::bus_name() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

// ---- the UI thread's side ----

SniLoop::Tray::Tray(SniLoop& loop, std::optional<std::string> address) : loop_(loop), address_(std::move(address)) {
  static const bool threads_ready = dbus_threads_init_default();
  (void)threads_ready;
  // Made once, so the UI thread never sees it change.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SniLoop::Tray::~Tray() {
  finish();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void SniLoop::Tray::set_icon(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb;
  if (rgba.size() == kIconSide * kIconSide * 4) {
    argb.resize(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
  }
  {
    const std::lock_guard lock(mutex_);
    if (argb == argb_) return;
    argb_ = std::move(argb);
    icon_changed_ = true;
  }
  wake();
}

void SniLoop::Tray::set_tooltip(const std::string& text) {
  std::string valid = sni::bus_text(text);
  {
    const std::lock_guard lock(mutex_);
    if (valid == tooltip_) return;
    tooltip_ = std::move(valid);
    tooltip_changed_ = true;
  }
  wake();
}

void SniLoop::Tray::install(const std::vector<MenuItem>& tree) {
  {
    const std::lock_guard lock(mutex_);
    menu_.install(tree);
    layout_changed_ = true;
    entries_changed_.clear();  // the new layout carries every entry's state
  }
  wake();
}

void SniLoop::Tray::update(const std::vector<MenuItem>& entries) {
  {
    const std::lock_guard lock(mutex_);
    const std::vector<std::int32_t> changed = menu_.update(entries);
    if (changed.empty()) return;
    for (std::int32_t id : changed) {
      if (std::find(entries_changed_.begin(), entries_changed_.end(), id) == entries_changed_.end()) {
        entries_changed_.push_back(id);
      }
    }
  }
  wake();
}

void SniLoop::Tray::wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

// ---- the tray thread ----

void SniLoop::Tray::start() {
  // Without a way to wake it the thread could never be stopped.
  if (thread_.joinable() || wake_fd_ < 0) return;
  stop_ = false;
  thread_ = std::thread([this] { serve(); });
}

void SniLoop::Tray::finish() {
  if (!thread_.joinable()) return;
  stop_ = true;
  wake();
  thread_.join();
}

void SniLoop::Tray::say_headless(const std::string& reason) {
  presence_ = Presence::headless;
  if (said_) return;
  said_ = true;
  const std::string line = reason + ", so Lidwarden runs without a tray icon; use the lidwarden command to drive it.\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace lw::os
