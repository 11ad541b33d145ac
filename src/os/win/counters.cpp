#include "os/win/counters.h"

// clang-format off
#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>
// clang-format on

namespace lw::os::win {

// The functions of pdh.dll this reader uses, with their documented signatures.
struct PerformanceCounters::Api {
  HMODULE module = nullptr;
  decltype(&::PdhOpenQueryW) open_query = nullptr;
  decltype(&::PdhAddEnglishCounterW) add_english_counter = nullptr;
  decltype(&::PdhCollectQueryData) collect = nullptr;
  decltype(&::PdhGetFormattedCounterValue) value = nullptr;
  decltype(&::PdhGetFormattedCounterArrayW) array = nullptr;
  decltype(&::PdhCloseQuery) close_query = nullptr;

  template <typename Fn>
  void find(Fn& fn, const char* name) {
    // Through void(*)(), the one function type GCC lets us cast to any other without a
    // warning.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
  }
  bool load() {
    // From the system folder only, never from the folder the program was started in.
    module = ::LoadLibraryExW(L"pdh.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return false;
    find(open_query, "PdhOpenQueryW");
    find(add_english_counter, "PdhAddEnglishCounterW");
    find(collect, "PdhCollectQueryData");
    find(value, "PdhGetFormattedCounterValue");
    find(array, "PdhGetFormattedCounterArrayW");
    find(close_query, "PdhCloseQuery");
    return open_query && add_english_counter && collect && value && array && close_query;
  }
};

namespace {

constexpr DWORD kFormat = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;

bool valid(DWORD status) { return status == PDH_CSTATUS_VALID_DATA || status == PDH_CSTATUS_NEW_DATA; }

bool has_wildcard(const std::wstring& path) { return path.find(L"(*)") != std::wstring::npos; }

}  // namespace

PerformanceCounters::PerformanceCounters(std::vector<std::wstring> english_paths) : paths_(std::move(english_paths)) {}

PerformanceCounters::~PerformanceCounters() {
  if (query_ != nullptr) (void)api_->close_query(query_);
  // pdh.dll stays loaded: a library some other part of the process may have loaded too is
  // not ours to unload.
}

bool PerformanceCounters::open() {
  opened_ = true;
  auto api = std::make_unique<Api>();
  if (!api->load()) return false;
  PDH_HQUERY query = nullptr;
  const PDH_STATUS opened = api->open_query(nullptr, 0, &query);
  if (opened != ERROR_SUCCESS) {
    add_status_.assign(paths_.size(), static_cast<std::uint32_t>(opened));
    return false;
  }
  api_ = std::move(api);
  query_ = query;
  for (const std::wstring& path : paths_) {
    PDH_HCOUNTER counter = nullptr;
    const PDH_STATUS added = api_->add_english_counter(query_, path.c_str(), 0, &counter);
    counters_.push_back(added == ERROR_SUCCESS ? counter : nullptr);
    add_status_.push_back(static_cast<std::uint32_t>(added));
  }
  // Counters that are rates need two samples before they have a value: take the first now.
  (void)api_->collect(query_);
  return true;
}

std::vector<std::optional<std::vector<double>>> PerformanceCounters::sample() {
  std::vector<std::optional<std::vector<double>>> values(paths_.size());
  if (!opened_ && !open()) return values;
  if (query_ == nullptr || api_->collect(query_) != ERROR_SUCCESS) return values;
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    if (counters_[i] == nullptr) continue;
    std::vector<double> found;
    if (!has_wildcard(paths_[i])) {
      PDH_FMT_COUNTERVALUE value{};
      if (api_->value(counters_[i], kFormat, nullptr, &value) == ERROR_SUCCESS && valid(value.CStatus)) {
        found.push_back(value.doubleValue);
      }
    } else {
      DWORD bytes = 0, count = 0;
      if (api_->array(counters_[i], kFormat, &bytes, &count, nullptr) == static_cast<PDH_STATUS>(PDH_MORE_DATA) &&
          bytes != 0) {
        // The items and the instance names they point to share the one buffer.
        std::vector<std::uint8_t> buffer(bytes);
        auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
        if (api_->array(counters_[i], kFormat, &bytes, &count, items) == ERROR_SUCCESS) {
          for (DWORD n = 0; n < count; ++n) {
            if (valid(items[n].FmtValue.CStatus)) found.push_back(items[n].FmtValue.doubleValue);
          }
        }
      }
    }
    if (!found.empty()) values[i] = std::move(found);
  }
  return values;
}

}  // namespace lw::os::win
