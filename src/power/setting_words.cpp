#include "power/setting_words.h"

#include "os/guid_text.h"

namespace lw {

std::string plan_words(std::string_view guid_text) {
  if (guid_text == "381b4222-f694-41f0-9685-ff5bb260df2e") return "Balanced";
  if (guid_text == "a1841308-3541-4fab-bc81-f71556f20b4a") return "Power saver";
  if (guid_text == "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c") return "High performance";
  return std::string(guid_text);
}

std::string lid_action_words(std::uint32_t action) {
  switch (action) {
    case 0: return "Do nothing";
    case 1: return "Sleep";
    case 2: return "Hibernate";
    case 3: return "Shut down";
  }
  return std::to_string(action);
}

std::string timeout_words(std::uint32_t seconds) {
  if (seconds == 0) return "never";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds) + " s";
}

std::string power_mode_words(const os::Guid& overlay) {
  const std::string text = guid_text(overlay);
  if (text == "961cc777-2547-4f9d-8174-7d86181b8a7a") return "Best power efficiency";
  if (text == "00000000-0000-0000-0000-000000000000") return "Balanced";
  if (text == "3af9b8d9-7c97-431d-ad78-34a8bfea439f") return "Better battery";
  if (text == "ded574b5-45a0-4f42-8737-46345c09c238") return "Best performance";
  return text;
}

}  // namespace lw
