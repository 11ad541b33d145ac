#include "settings/reserve.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "os/append_file.h"
#include "os/file_writes.h"

namespace lw {
namespace {

bool plain_file_or_missing(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  return status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::regular;
}

}  // namespace

DiskReserve::DiskReserve(std::filesystem::path dir) : dir_(std::move(dir)), file_(dir_ / kReserveFile) {}

std::uint64_t DiskReserve::size() const {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file_, ec))) return 0;
  const auto bytes = std::filesystem::file_size(file_, ec);
  return ec ? 0 : bytes;
}

bool DiskReserve::refill() {
  if (file_.empty() || !plain_file_or_missing(file_)) return false;
  static const std::array<char, 16 * 1024> kZeros{};
  std::uint64_t have = size();
  while (have < kReserveBytes) {
    // Written, not just sized: a file sized without writing holds no disk space.
    const std::uint64_t step = std::min<std::uint64_t>(kReserveBytes - have, kZeros.size());
    if (disk_full_for(file_) || os::append_file(file_, std::string_view(kZeros.data(), step))) return false;
    have += step;
  }
  in_use_ = false;
  return true;
}

void DiskReserve::look() {
  if (file_.empty()) return;
  std::uint64_t available = 0;
  if (const auto room = room_on_full_disk(file_)) {
    available = *room;
  } else {
    std::error_code ec;
    const auto space = std::filesystem::space(dir_, ec);
    if (ec) return;
    available = space.available;
  }
  if (available < kReserveLowWater) {
    (void)give_up_slice();
  } else if (in_use_ && available >= kReserveBytes - std::min(size(), kReserveBytes) + kReserveHighWater) {
    (void)refill();
  }
}

bool DiskReserve::give_up_slice() {
  const std::uint64_t have = size();
  if (have == 0) return false;
  const std::uint64_t left = have > kReserveSlice ? have - kReserveSlice : 0;
  std::error_code ec;
  std::filesystem::resize_file(file_, left, ec);
  if (ec) return false;
  in_use_ = true;
  // A simulated full disk learns of the room as a real one would.
  give_room_on_full_disk(have - left);
  return true;
}

}  // namespace lw
