// The plan, overlay and setting GUIDs the program uses.
#pragma once

#include "os/guid_text.h"

namespace lw {

namespace guids {
inline const os::Guid kSubgroupButtons = guid_of("4f971e89-eebd-4455-a8de-9e59040e7347");
inline const os::Guid kLidAction = guid_of("5ca83367-6e45-459f-a27b-476b1d01c936");
inline const os::Guid kSubgroupSleep = guid_of("238c9fa8-0aad-41ed-83f4-97be242c8f20");
inline const os::Guid kStandbyIdle = guid_of("29f6c1db-86da-48c5-9fdb-f2b67b1f44da");
inline const os::Guid kUnattendedSleep = guid_of("7bc4a2f9-d8fc-4469-b07b-33eb785aaca0");
// "Allow wake timers": 0 Disable, 1 Enable, 2 Important wake timers only.
inline const os::Guid kAllowWakeTimers = guid_of("bd3b718a-0680-4d9d-8ab2-e1d2b4ac806d");
inline const os::Guid kSubgroupProcessor = guid_of("54533251-82be-4824-96c1-47b60b740d00");
inline const os::Guid kBoostMode = guid_of("be337238-0d82-4146-a960-4f3749d470c7");
// "Maximum processor state", percent: a limit of the plan's, not of heat.
inline const os::Guid kProcessorMaxState = guid_of("bc5038f7-23e0-4960-96da-33abaf5935ec");
inline const os::Guid kBestEfficiencyOverlay = guid_of("961cc777-2547-4f9d-8174-7d86181b8a7a");
inline const os::Guid kLidSwitchStateChange = guid_of("ba3e0f4d-b817-4094-a2d1-d56379e6a0f3");
}  // namespace guids

}  // namespace lw
