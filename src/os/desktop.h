// The desktop part of the seam: values under HKEY_CURRENT_USER and desktop notifications.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lw::os {

// Values under HKEY_CURRENT_USER. Key paths have no leading backslash
// ("Software\Classes\AppUserModelId\Lidwarden.App"); they and value names compare
// case-insensitively, as on Windows. Linux keeps only the Run key's values, as autostart
// entries (os/linux/self_start.h), and refuses every other write.
class Registry {
 public:
  virtual ~Registry() = default;
  // Writes a REG_SZ value, creating the key when missing; false when that fails.
  virtual bool set_string(const std::string& key, const std::string& name, const std::string& value) = 0;
  // A REG_SZ or REG_EXPAND_SZ value as stored; nothing when missing or of another type.
  virtual std::optional<std::string> get_string(const std::string& key, const std::string& name) = 0;
  // Removes one value; true when it is gone afterwards (also when it never existed).
  virtual bool delete_value(const std::string& key, const std::string& name) = 0;
};

// Desktop notifications (a Windows toast, a freedesktop notification).
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification under the application id, with `icon` as its picture where the
  // system takes one; false when it could not be shown.
  virtual bool show(const std::string& app_id, const std::string& title, const std::string& body,
                    const std::filesystem::path& icon) = 0;
};

}  // namespace lw::os
