// Cryptography from the system: random bytes, SHA-256 and AES-256-GCM. The same on the
// real and the simulated laptop; any thread may call them. Bytes travel in std::string.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lw::os {

inline constexpr std::size_t kGcmKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// `size` bytes from the system's generator; nothing when it cannot give them.
std::optional<std::string> random_bytes(std::size_t size) noexcept;

// Nothing when the system's library cannot be loaded or refuses.
std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data) noexcept;

// The ciphertext followed by the 16-byte tag; nothing when the key or nonce has the wrong
// size or the system refuses.
std::optional<std::string> aes256gcm_encrypt(std::string_view key, std::string_view nonce,
                                             std::string_view associated,
                                             std::string_view plaintext) noexcept;

// `sealed` is the ciphertext followed by the tag. The plaintext only when the tag matches
// (compared in constant time); nothing on any failure.
std::optional<std::string> aes256gcm_decrypt(std::string_view key, std::string_view nonce,
                                             std::string_view associated,
                                             std::string_view sealed) noexcept;

}  // namespace lw::os
