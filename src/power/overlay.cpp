#include "power/overlay.h"

#include <fmt/format.h>

#include "power/guid.h"
#include "power/setting_words.h"

namespace lw {
namespace {

std::optional<std::string>& entry(Restore& record, bool ac) {
  return ac ? record.power_overlay_ac : record.power_overlay_dc;
}

// One mode for both sources (power profiles on Linux), or a record of an older build,
// which noted only the mode of the source in force then: the mode in force now is the one.
void shared_mode(PowerContext& ctx, bool on, Restore& record) {
  os::Power& power = ctx.power;
  const auto current = power.actual_overlay();
  if (!current) return;
  if (on) {
    if (*current == guids::kBestEfficiencyOverlay) return;
    // Written down before the change, like every setting: without the note a crash would
    // leave the person's mode lost.
    if (!record.power_overlay) {
      record.power_overlay = guid_text(*current);
      if (save_record(ctx, record)) {
        record.power_overlay.reset();
        return;
      }
    }
    if (power.set_active_overlay(guids::kBestEfficiencyOverlay)) {
      note(ctx.log, fmt::format("Changed the power mode: {} -> Best power efficiency", power_mode_words(*current)));
    }
  } else if (record.power_overlay) {
    const auto previous = parse_guid_text(*record.power_overlay);
    if (*current == guids::kBestEfficiencyOverlay && previous) {
      if (power.set_active_overlay(*previous)) {
        note(ctx.log, fmt::format("Put back the power mode: Best power efficiency -> {}", power_mode_words(*previous)));
        record.power_overlay.reset();
      }
    } else {
      record.power_overlay.reset();  // the person picked another one, or the text is bad
    }
  }
}

// Reads and writes the mode of one source: by name where Windows 11's calls exist,
// otherwise through the calls that act on the source in force, for that source only.
struct SourceModes {
  os::Power& power;
  bool named;
  bool ac_in_force;

  bool reachable(bool ac) const { return named || ac == ac_in_force; }
  std::optional<os::Guid> read(bool ac) {
    if (named) return power.source_overlay(ac);
    return ac == ac_in_force ? power.actual_overlay() : std::nullopt;
  }
  bool write(bool ac, const os::Guid& mode) {
    if (named) return power.set_source_overlay(ac, mode);
    return ac == ac_in_force && power.set_active_overlay(mode);
  }
};

}  // namespace

void set_low_power_overlay(PowerContext& ctx, bool on, Restore& record) {
  os::Power& power = ctx.power;
  // Windows 11's calls come on top of the older ones, never instead of them.
  if (!power.overlay_supported()) return;
  const bool named = power.source_overlay_supported();
  const bool per_source_record = record.power_overlay_ac || record.power_overlay_dc;
  if (!power.overlay_per_source() || (!on && record.power_overlay && !per_source_record)) {
    shared_mode(ctx, on, record);
    return;
  }
  // Plugged in is the charger's mode; on battery, or with the source unknown, the battery's.
  const auto status = power.power_status();
  SourceModes modes{power, named, status && status->ac_line_status == 1};

  if (on) {
    const bool ac = modes.ac_in_force;
    const auto current = modes.read(ac);
    if (!current || *current == guids::kBestEfficiencyOverlay) return;
    std::optional<std::string>& slot = entry(record, ac);
    if (!slot) {
      slot = guid_text(*current);
      const bool first = !record.power_overlay;
      if (first) record.power_overlay = slot;
      if (save_record(ctx, record)) {
        slot.reset();
        if (first) record.power_overlay.reset();
        return;
      }
    }
    if (modes.write(ac, guids::kBestEfficiencyOverlay)) {
      note(ctx.log, fmt::format("Changed the power mode {}: {} -> Best power efficiency", ac ? "plugged in" : "on battery",
                                power_mode_words(*current)));
    }
    return;
  }

  for (const bool ac : {true, false}) {
    std::optional<std::string>& slot = entry(record, ac);
    if (!slot || !modes.reachable(ac)) continue;  // waits for its source to come into force
    const auto current = modes.read(ac);
    if (!current) continue;
    const auto previous = parse_guid_text(*slot);
    if (*current == guids::kBestEfficiencyOverlay && previous) {
      if (modes.write(ac, *previous)) {
        note(ctx.log, fmt::format("Put back the power mode {}: Best power efficiency -> {}",
                                  ac ? "plugged in" : "on battery", power_mode_words(*previous)));
        slot.reset();
      }
    } else {
      slot.reset();  // the person picked another one, or the text is bad
    }
  }
  // What an older build would put back: the mode still owed, or nothing.
  if (!record.power_overlay_ac && !record.power_overlay_dc) {
    record.power_overlay.reset();
  } else if (!record.power_overlay_ac || !record.power_overlay_dc) {
    record.power_overlay = record.power_overlay_ac ? record.power_overlay_ac : record.power_overlay_dc;
  }
}

}  // namespace lw
