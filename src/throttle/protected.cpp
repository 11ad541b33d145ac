/*
 * Compares a name with a fixed list, whole and case-sensitively, so "explorer" matches but
 * "Explorer" and "explorer.exe" do not; Throttler::apply asks after working out the action, so a
 * match overrides even a person's rule to pause the app.
 */
#include "throttle/protected.h"

#include <algorithm>
#include <iterator>

namespace lw {

bool is_protected_name(std::string_view app_name) {
  static constexpr std::string_view kNames[] = {
      "lidwarden", "lidwarden-app", "explorer", "dwm", "csrss", "winlogon", "svchost", "sihost", "ctfmon",
      "taskmgr", "searchhost", "startmenuexperiencehost", "shellexperiencehost", "runtimebroker", "audiodg",
      "systemd", "gnome-shell", "plasmashell", "kwin_wayland", "kwin_x11", "xorg", "xwayland", "mutter",
      "pipewire", "wireplumber", "pulseaudio", "dbus-daemon", "dbus-broker", "gnome-session-binary",
      "ibus-daemon", "gsd-power", "polkitd", "sshd", "ssh-agent", "gpg-agent"};
  return std::find(std::begin(kNames), std::end(kNames), app_name) != std::end(kNames);
}

}  // namespace lw
