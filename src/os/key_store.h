// Secrets at rest, readable only by the current user: Windows protects them with the
// user's data-protection key; Linux seals them with a per-user key kept in the Secret
// Service when the session offers one, otherwise in a file of mode 0600 in `data_dir`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lw::os {

// Opaque protected bytes for `secret`; nothing when it cannot be protected.
std::optional<std::string> protect_secret(std::string_view secret,
                                          const std::filesystem::path& data_dir) noexcept;

// The secret back; nothing when `blob` was not made by this user on this system, was
// changed, or the per-user key is gone.
std::optional<std::string> unprotect_secret(std::string_view blob,
                                            const std::filesystem::path& data_dir) noexcept;

}  // namespace lw::os
