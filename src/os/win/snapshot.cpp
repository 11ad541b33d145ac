#include "os/win/snapshot.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>
// clang-format on

#include <algorithm>

#include "common/app_name.h"
#include "common/text.h"
#include "os/win/clock.h"
#include "os/win/dynamic_api.h"
#include "os/win/handle.h"
#include "os/win/text.h"
#include "os/win/token_user.h"

namespace lw::os::win {
namespace {

// Longer command lines (in UTF-16 units) give no words at all rather than a cut-off list.
constexpr std::size_t kCommandLineLimit = 8192;

std::optional<std::string> image_path(HANDLE process) {
  wchar_t buffer[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(buffer));
  if (!::QueryFullProcessImageNameW(process, 0, buffer, &size) || size == 0) return std::nullopt;
  return narrow(std::wstring_view(buffer, size));
}

using QueryFn = NTSTATUS(NTAPI*)(HANDLE process, PROCESSINFOCLASS info_class, PVOID info, ULONG length,
                                 PULONG returned);

QueryFn query_information() {
  // Declared by mingw-w64 but not in its import libraries' default set: looked up.
  static const auto query = load_function<QueryFn>(L"ntdll.dll", "NtQueryInformationProcess");
  return query;
}

// Windows 8.1 and later hand out the command line with the least access right.
std::optional<std::wstring> command_line_by_query(HANDLE process) {
  constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
  // 8-byte units keep the counted text header aligned.
  std::vector<std::uint64_t> storage(
      (sizeof(UNICODE_STRING) + (kCommandLineLimit + 1) * sizeof(wchar_t)) / 8 + 1);
  ULONG returned = 0;
  // A negative status is a failure, a too small buffer included.
  if (query_information()(process, kProcessCommandLineInformation, storage.data(),
                          static_cast<ULONG>(storage.size() * sizeof(std::uint64_t)), &returned) < 0) {
    return std::nullopt;
  }
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(storage.data());
  if (text->Buffer == nullptr) return std::nullopt;
  return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

// Elsewhere (older systems, wine) the command line is read from the process's own
// parameter block, which takes the right to read its memory.
std::optional<std::wstring> command_line_from_memory(std::uint32_t pid) {
  const KernelHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return std::nullopt;
  PROCESS_BASIC_INFORMATION basic{};
  ULONG returned = 0;
  if (query_information()(process.get(), ProcessBasicInformation, &basic, sizeof basic, &returned) < 0 ||
      basic.PebBaseAddress == nullptr) {
    return std::nullopt;
  }
  auto read = [&](const void* at, void* into, std::size_t size) {
    SIZE_T got = 0;
    return ::ReadProcessMemory(process.get(), at, into, size, &got) && got == size;
  };
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!read(basic.PebBaseAddress, &peb, sizeof peb) || peb.ProcessParameters == nullptr ||
      !read(peb.ProcessParameters, &parameters, sizeof parameters)) {
    return std::nullopt;
  }
  const std::size_t length = parameters.CommandLine.Length / sizeof(wchar_t);
  if (length > kCommandLineLimit) return std::nullopt;
  std::wstring line(length, L'\0');
  if (length > 0 && !read(parameters.CommandLine.Buffer, line.data(), length * sizeof(wchar_t))) {
    return std::nullopt;
  }
  return line;
}

// The words of a command line: split at runs of white space, double quotes stripped at
// both ends of each word.
std::vector<std::string> command_words(HANDLE process, std::uint32_t pid) {
  if (query_information() == nullptr) return {};
  auto line = command_line_by_query(process);
  if (!line) line = command_line_from_memory(pid);
  if (!line || line->size() > kCommandLineLimit) return {};
  return command_line_words(narrow(*line));
}

}  // namespace

ProcessTable::ProcessTable() {
  DWORD session = 0;
  if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) own_session_ = session;
}

std::vector<ProcessInfo> ProcessTable::snapshot() {
  std::vector<ProcessInfo> out;
  snapshot(out);
  return out;
}

void ProcessTable::snapshot(std::vector<ProcessInfo>& out) {
  ++generation_;
  used_ = 0;
  try {
    list(out);
  } catch (...) {
    // Out of memory mid-way: what was gathered is still a true picture of those processes.
  }
  out.resize(std::min(used_, out.size()));
  std::erase_if(known_, [this](const auto& entry) { return entry.second.seen != generation_; });
  last_count_ = out.size();
}

ProcessInfo& ProcessTable::next_entry(std::vector<ProcessInfo>& out) {
  if (used_ == out.size()) out.emplace_back();
  return out[used_++];
}

void ProcessTable::list(std::vector<ProcessInfo>& out) {
  const KernelHandle list(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!list) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(list.get(), &entry)) return;
  if (out.capacity() < last_count_ + 32) out.reserve(last_count_ + 32);
  do {
    const std::uint32_t pid = entry.th32ProcessID;
    if (pid <= 4) continue;
    // Protected processes do not open even for this much; they are listed with what the
    // list itself says.
    const KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FileTime start = 0;
    std::uint64_t cpu_time_ns = 0;
    if (process) {
      DWORD exit_code = 0;
      // Ended since the list was taken.
      if (::GetExitCodeProcess(process.get(), &exit_code) && exit_code != STILL_ACTIVE) continue;
      FILETIME created{}, exited{}, kernel{}, user{};
      if (::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        start = as_file_time(created);
        cpu_time_ns = (as_file_time(kernel) + as_file_time(user)) * 100;
      }
    }
    narrow_into(std::wstring_view(entry.szExeFile), exe_file_);
    auto [at, inserted] = known_.try_emplace(pid);
    Known& known = at->second;
    if (inserted || known.start != start || known.exe_file != exe_file_) {
      known.start = start;
      known.exe_file = exe_file_;
      learn(known, pid, process.get());
    }
    known.seen = generation_;

    ProcessInfo& info = next_entry(out);
    // An entry that already holds this reading of the process (the same place as the
    // last snapshot, nothing learned since) keeps its texts.
    if (info.reading != known.reading || info.pid != pid) {
      info.name = known.name;
      info.args = known.args;
      info.path = known.path;
      info.script.reset();
      info.reading = known.reading;
    }
    info.cpu_time_ns = cpu_time_ns;
    info.start = start;
    info.pid = pid;
    info.parent = entry.th32ParentProcessID;
    info.same_session = known.same_session;
  } while (::Process32NextW(list.get(), &entry));
}

void ProcessTable::learn(Known& known, std::uint32_t pid, void* process) {
  known.reading = new_process_reading();
  known.path.reset();
  known.args.clear();
  DWORD session = 0;
  // Ours means our session and our user: another account's program in the same desktop
  // session ("Run as different user") is not the person's, nor is one whose owner cannot
  // be read.
  known.same_session = own_session_ && ::ProcessIdToSessionId(pid, &session) && session == *own_session_ &&
                       process != nullptr && runs_as_our_user(static_cast<HANDLE>(process));
  std::optional<std::string> image = process != nullptr ? image_path(process) : std::nullopt;
  known.name = app_name_of(image ? std::string_view(*image) : std::string_view(known.exe_file));
  if (!known.same_session) return;
  known.path = std::move(image);
  if (process != nullptr && lw::wants_command_line(known.name)) known.args = command_words(process, pid);
}

}  // namespace lw::os::win
