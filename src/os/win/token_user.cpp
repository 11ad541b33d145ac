#include "os/win/token_user.h"

#include <cstdint>
#include <vector>

#include "os/win/handle.h"

namespace lw::os::win {
namespace {

// The TOKEN_USER block, in storage aligned for the pointer it holds; empty when the
// token cannot be opened or read.
std::vector<std::uint64_t> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const KernelHandle token(raw);
  DWORD size = 0;
  (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  // A SID is at most 68 bytes; anything far larger is no TOKEN_USER.
  if (size < sizeof(TOKEN_USER) || size > 1024) return {};
  std::vector<std::uint64_t> block((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (!::GetTokenInformation(token.get(), TokenUser, block.data(), size, &size)) return {};
  return block;
}

PSID user_sid(const std::vector<std::uint64_t>& block) {
  return reinterpret_cast<const TOKEN_USER*>(block.data())->User.Sid;
}

}  // namespace

bool runs_as_our_user(HANDLE process) {
  // Read once: the program's own user does not change while it runs.
  static const std::vector<std::uint64_t> ours = token_user(::GetCurrentProcess());
  if (ours.empty() || process == nullptr) return false;
  const std::vector<std::uint64_t> theirs = token_user(process);
  if (theirs.empty()) return false;
  return ::IsValidSid(user_sid(theirs)) && ::EqualSid(user_sid(ours), user_sid(theirs)) != FALSE;
}

}  // namespace lw::os::win
