// The UI loop of the simulated laptop, with its tray kept in the machine document.
#pragma once

#include "os/queue_loop.h"

namespace lw::os {

class SimMachine;

class SimTrayLoop : public QueueLoop {
 public:
  explicit SimTrayLoop(SimMachine& machine) : machine_(machine) {}
  void set_tray_icon(int state, const TrayPainter& draw) override;
  void set_tray_tooltip(const std::string& text) override;
  void install_tray_menu(const std::vector<MenuItem>& tree) override;
  void update_tray_entries(const std::vector<MenuItem>& entries) override;

 protected:
  std::optional<std::chrono::milliseconds> poll_interval() override;
  void poll(UiHandler& handler) override;

 private:
  SimMachine& machine_;
};

}  // namespace lw::os
