#include "os/win/power.h"

// clang-format off
#include <windows.h>
#include <powrprof.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/win/counters.h"
#include "os/win/dynamic_api.h"
#include "os/win/guid.h"
#include "os/win/text.h"
#include "os/win/wake_timer.h"

namespace lw::os::win {
namespace {

// {BA3E0F4D-B817-4094-A2D1-D56379E6A0F3}: the lid switch's open (1) or closed (0) state.
constexpr GUID kLidSwitchStateChange = {
    0xba3e0f4d, 0xb817, 0x4094, {0xa2, 0xd1, 0xd5, 0x63, 0x79, 0xe6, 0xa0, 0xf3}};
constexpr const wchar_t* kPowerWindowClass = L"LidwardenPowerWindow";

// What the power window reports to; it lives on the window thread's stack, which never
// ends.
struct PowerWindowContext {
  std::atomic<std::uint8_t>* lid_open_flag;
  std::function<void(SessionEnd)> on_session_end;
};

void tell(const PowerWindowContext& context, SessionEnd stage) {
  if (context.on_session_end) context.on_session_end(stage);
}

// Windows asks processes whether the session may end from the highest shutdown level down;
// every app starts at 0x280. The top of the applications' first range puts this program
// before the apps it paused, which it resumes while it is asked.
constexpr DWORD kFirstShutdownLevel = 0x3FF;

LRESULT CALLBACK power_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* context = reinterpret_cast<PowerWindowContext*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (context == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_POWERBROADCAST:
      if (wparam == PBT_POWERSETTINGCHANGE) {
        const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lparam);
        if (setting != nullptr && ::IsEqualGUID(setting->PowerSetting, kLidSwitchStateChange) &&
            setting->DataLength >= sizeof(DWORD)) {
          DWORD open = 0;
          std::memcpy(&open, setting->Data, sizeof open);
          context->lid_open_flag->store(open != 0 ? 1 : 0);
        }
      }
      return TRUE;
    case WM_QUERYENDSESSION:
      // Never blocks the end. The Restart Manager's question (ENDSESSION_CLOSEAPP) is about
      // this program alone: nothing to do until it says close.
      if ((static_cast<DWORD>(lparam) & ENDSESSION_CLOSEAPP) == 0) tell(*context, SessionEnd::kQuery);
      return TRUE;
    case WM_ENDSESSION:
      // wparam is FALSE when another program or the person stopped the end.
      if (wparam == FALSE) {
        tell(*context, SessionEnd::kCancelled);
      } else {
        tell(*context, (static_cast<DWORD>(lparam) & ENDSESSION_CLOSEAPP) != 0 ? SessionEnd::kCloseApp
                                                                            : SessionEnd::kEnded);
      }
      return 0;
    default:
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// The power window once it exists, for the display-off message that sleep posts to it.
std::atomic<HWND> g_power_window{nullptr};

void run_power_window(PowerWindowContext context) {
  set_thread_name("lidwarden-power");
  (void)::SetProcessShutdownParameters(kFirstShutdownLevel, 0);
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = power_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kPowerWindowClass;
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
  // Top-level, because only those are told that the session ends; message-only where
  // there is no desktop.
  HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kPowerWindowClass, L"Lidwarden power", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, instance, &context);
  if (hwnd == nullptr) {
    hwnd = ::CreateWindowExW(0, kPowerWindowClass, L"Lidwarden power", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             instance, &context);
  }
  if (hwnd == nullptr) return;
  g_power_window.store(hwnd);
  // The first report arrives at once with the current state. Never unregistered: the
  // window lives as long as the process.
  (void)::RegisterPowerSettingNotification(hwnd, &kLidSwitchStateChange, DEVICE_NOTIFY_WINDOW_HANDLE);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// The documented layout of the processor query's entries, which mingw-w64 does not
// declare.
struct ProcessorPowerInformation {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
};

// CallNtPowerInformation returns an NTSTATUS, which powrprof.h declares as LONG.
constexpr LONG kStatusSuccess = 0;

// Sleeping needs the shutdown privilege enabled; failures leave SetSuspendState to refuse.
void enable_shutdown_privilege() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
    (void)::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  ::CloseHandle(token);
}

bool is_built_in_panel(DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY technology) {
  return technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL ||
         technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_LVDS ||
         technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED ||
         technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_UDI_EMBEDDED;
}

class WinPower : public Power {
 public:
  WinPower() = default;
  WinPower(const WinPower&) = delete;
  WinPower& operator=(const WinPower&) = delete;
  ~WinPower() override = default;

  void start_power_window(std::atomic<std::uint8_t>& lid_open_flag,
                          std::function<void(SessionEnd)> on_session_end) override {
    if (started_.exchange(true)) return;
    try {
      std::thread(run_power_window, PowerWindowContext{&lid_open_flag, std::move(on_session_end)}).detach();
    } catch (...) {
      // Without the thread the lid counts as open, which is the cautious reading.
    }
  }

  std::optional<PowerCapabilities> capabilities() override {
    SYSTEM_POWER_CAPABILITIES caps{};
    if (!::GetPwrCapabilities(&caps)) return std::nullopt;
    // mingw-w64 names HiberBoot, WakeAlarmPresent and AoAc spare2[0..2].
    return PowerCapabilities{caps.LidPresent != FALSE, caps.spare2[2] != 0};
  }

  std::uintptr_t create_request(const std::string& reason_utf8) override {
    std::wstring reason = widen(reason_utf8);
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason.data();
    const HANDLE request = ::PowerCreateRequest(&context);
    if (request == nullptr || request == INVALID_HANDLE_VALUE) return 0;
    return reinterpret_cast<std::uintptr_t>(request);
  }
  bool set_request(std::uintptr_t request, PowerRequestKind kind) override {
    if (request == 0) return false;
    return ::PowerSetRequest(reinterpret_cast<HANDLE>(request), static_cast<POWER_REQUEST_TYPE>(kind)) !=
           FALSE;
  }
  void close_request(std::uintptr_t request) override {
    // Closing the handle withdraws whatever it still asks for.
    if (request != 0) ::CloseHandle(reinterpret_cast<HANDLE>(request));
  }
  std::uint32_t set_execution_state(std::uint32_t flags) override {
    return ::SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags));
  }

  std::optional<Guid> active_scheme() override {
    GUID* scheme = nullptr;
    if (::PowerGetActiveScheme(nullptr, &scheme) != ERROR_SUCCESS || scheme == nullptr) return std::nullopt;
    const Guid result = from_windows_guid(*scheme);
    ::LocalFree(scheme);
    return result;
  }
  std::optional<std::uint32_t> read_value(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                          bool ac) override {
    const GUID s = to_windows_guid(scheme), g = to_windows_guid(subgroup), v = to_windows_guid(setting);
    DWORD value = 0;
    const DWORD status = ac ? ::PowerReadACValueIndex(nullptr, &s, &g, &v, &value)
                            : ::PowerReadDCValueIndex(nullptr, &s, &g, &v, &value);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
  }
  bool write_value(const Guid& scheme, const Guid& subgroup, const Guid& setting, bool ac,
                   std::uint32_t value) override {
    const GUID s = to_windows_guid(scheme), g = to_windows_guid(subgroup), v = to_windows_guid(setting);
    const DWORD status = ac ? ::PowerWriteACValueIndex(nullptr, &s, &g, &v, value)
                            : ::PowerWriteDCValueIndex(nullptr, &s, &g, &v, value);
    return status == ERROR_SUCCESS;
  }
  bool set_active_scheme(const Guid& scheme) override {
    const GUID s = to_windows_guid(scheme);
    return ::PowerSetActiveScheme(nullptr, &s) == ERROR_SUCCESS;
  }

  // The power-mode slider's overlay: exported by powrprof since Windows 10 1709 but
  // declared in no header, so looked up by name.
  bool overlay_supported() override { return get_overlay_ != nullptr && set_overlay_ != nullptr; }
  std::optional<Guid> actual_overlay() override {
    GUID overlay{};
    if (get_overlay_ == nullptr || get_overlay_(&overlay) != ERROR_SUCCESS) return std::nullopt;
    return from_windows_guid(overlay);
  }
  bool set_active_overlay(const Guid& overlay) override {
    return set_overlay_ != nullptr && set_overlay_(to_windows_guid(overlay)) == ERROR_SUCCESS;
  }
  // Each source keeps its own mode (the slider remembers one for the charger and one for
  // the battery); Windows 11 documents the calls that name the source.
  bool overlay_per_source() override { return true; }
  bool source_overlay_supported() override {
    return get_ac_mode_ != nullptr && get_dc_mode_ != nullptr && set_ac_mode_ != nullptr && set_dc_mode_ != nullptr;
  }
  std::optional<Guid> source_overlay(bool ac) override {
    const GetModeFn get = ac ? get_ac_mode_ : get_dc_mode_;
    GUID mode{};
    if (get == nullptr || get(&mode) != ERROR_SUCCESS) return std::nullopt;
    return from_windows_guid(mode);
  }
  bool set_source_overlay(bool ac, const Guid& overlay) override {
    const SetModeFn set = ac ? set_ac_mode_ : set_dc_mode_;
    const GUID mode = to_windows_guid(overlay);
    return set != nullptr && set(&mode) == ERROR_SUCCESS;
  }

  std::optional<bool> external_display_active() override {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    // The layout can change between the two calls; a few tries settle it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      UINT32 path_count = 0, mode_count = 0;
      if (::GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) != ERROR_SUCCESS) {
        return std::nullopt;
      }
      paths.resize(path_count);
      modes.resize(mode_count);
      const LONG status = ::QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                                               modes.data(), nullptr);
      if (status == ERROR_INSUFFICIENT_BUFFER) continue;
      if (status != ERROR_SUCCESS || path_count == 0) return std::nullopt;
      paths.resize(path_count);
      for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
        if (!is_built_in_panel(path.targetInfo.outputTechnology)) return true;
      }
      return false;
    }
    return std::nullopt;
  }

  bool suspend(bool hibernate) override {
    enable_shutdown_privilege();
    return ::SetSuspendState(hibernate ? TRUE : FALSE, FALSE, FALSE) != FALSE;
  }

  // Asynchronous: true means the lock screen is on its way. Windows refuses it while the
  // session is locked already, which counts as locked: then the sign-in screen, not the
  // person's desktop, has the input, and that desktop does not open for us. Refused too
  // off the interactive desktop, or where a policy disables locking.
  bool lock_session() override {
    if (::LockWorkStation() != FALSE) return true;
    HDESK input = ::OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
    if (input == nullptr) return true;
    ::CloseDesktop(input);
    return false;
  }

  // Turning the display off lets a Modern Standby laptop enter standby.
  bool display_off() override {
    const HWND hwnd = g_power_window.load();
    return hwnd != nullptr && ::PostMessageW(hwnd, WM_SYSCOMMAND, SC_MONITORPOWER, 2) != FALSE;
  }

  bool set_wake_timer(std::int64_t due) override { return wake_timer_.set(due); }
  void cancel_wake_timer() override { wake_timer_.cancel(); }

  std::optional<PowerStatus> power_status() override {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return std::nullopt;
    return PowerStatus{status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent};
  }

  std::optional<BatteryState> battery_state() override {
    SYSTEM_BATTERY_STATE state{};
    if (::CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state) != kStatusSuccess) {
      return std::nullopt;
    }
    // The rate is a DWORD holding a signed value: negative while discharging, and
    // 0x80000000 (the most negative) when unknown.
    return BatteryState{state.BatteryPresent != FALSE, state.Charging != FALSE, state.MaxCapacity,
                        state.RemainingCapacity, static_cast<std::int32_t>(state.Rate)};
  }

  std::optional<std::vector<ProcessorFrequency>> processor_frequencies() override {
    // One entry per logical processor, in every processor group.
    DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (count == 0) {
      SYSTEM_INFO info{};
      ::GetSystemInfo(&info);
      count = info.dwNumberOfProcessors;
    }
    if (count == 0) return std::nullopt;
    std::vector<ProcessorPowerInformation> info(count);
    const auto size = static_cast<ULONG>(info.size() * sizeof(ProcessorPowerInformation));
    if (::CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), size) != kStatusSuccess) {
      return std::nullopt;
    }
    std::vector<ProcessorFrequency> result;
    result.reserve(info.size());
    for (const auto& p : info) result.push_back(ProcessorFrequency{p.MaxMhz, p.MhzLimit});
    return result;
  }

  // The counters first: on Windows 10 and 11 the processor query's limit no longer
  // follows the firmware's thermal limits.
  HeatCounters heat_counters() override {
    const auto values = heat_counters_.sample();
    HeatCounters counters;
    if (values[0]) counters.performance_limit_percent = values[0]->front();
    counters.zone_kelvin = values[1];
    return counters;
  }

 private:
  using GetOverlayFn = DWORD(WINAPI*)(GUID* actual_overlay);
  using SetOverlayFn = DWORD(WINAPI*)(GUID overlay);
  const GetOverlayFn get_overlay_ =
      load_function<GetOverlayFn>(L"powrprof.dll", "PowerGetActualOverlayScheme");
  const SetOverlayFn set_overlay_ =
      load_function<SetOverlayFn>(L"powrprof.dll", "PowerSetActiveOverlayScheme");
  // Windows 11: the power mode the person chose for each source.
  using GetModeFn = DWORD(WINAPI*)(GUID* power_mode);
  using SetModeFn = DWORD(WINAPI*)(const GUID* power_mode);
  const GetModeFn get_ac_mode_ = load_function<GetModeFn>(L"powrprof.dll", "PowerGetUserConfiguredACPowerMode");
  const GetModeFn get_dc_mode_ = load_function<GetModeFn>(L"powrprof.dll", "PowerGetUserConfiguredDCPowerMode");
  const SetModeFn set_ac_mode_ = load_function<SetModeFn>(L"powrprof.dll", "PowerSetUserConfiguredACPowerMode");
  const SetModeFn set_dc_mode_ = load_function<SetModeFn>(L"powrprof.dll", "PowerSetUserConfiguredDCPowerMode");
  std::atomic<bool> started_{false};
  ResumeTimer wake_timer_;
  PerformanceCounters heat_counters_{
      {L"\\Processor Information(_Total)\\% Performance Limit", L"\\Thermal Zone Information(*)\\Temperature"}};
};

}  // namespace

std::unique_ptr<Power> make_win_power() { return std::make_unique<WinPower>(); }

}  // namespace lw::os::win
