// What travels through the relay: the topic names derived from a phone's key, and sealed
// texts (AES-256-GCM under that key, bound to the topic they travel on).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lw::remote {

inline constexpr std::string_view kCommandLabel = "lidwarden/cmd/v1";  // phone to laptop
inline constexpr std::string_view kReplyLabel = "lidwarden/reply/v1";  // laptop to phone

// "lidwarden-" and the first 24 lowercase hex digits of SHA-256(label bytes, key bytes);
// nothing when the system cannot hash.
std::optional<std::string> topic_for(std::string_view label, std::string_view key);

// base64url (no padding) of a fresh 12-byte nonce, the ciphertext and the 16-byte tag,
// with the topic name as associated data. Nothing when the system gives no random bytes.
std::optional<std::string> seal(std::string_view plaintext, std::string_view key, std::string_view topic);

// The plaintext of a text sealed for `topic` under `key`: surrounding white space is
// ignored; padding, a foreign alphabet, a size outside 28..65536 bytes once decoded, a
// wrong tag or a plaintext that is not UTF-8 all give nothing.
std::optional<std::string> unseal(std::string_view text, std::string_view key, std::string_view topic);

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace lw::remote
