#include "remote/relay_sealing.h"

#include <cstdint>

#include "common/encoding.h"
#include "common/text.h"
#include "os/crypto.h"

namespace lw::remote {
namespace {

constexpr std::size_t kMinSealed = os::kGcmNonceSize + os::kGcmTagSize;
constexpr std::size_t kMaxSealed = 65536;
constexpr std::size_t kTopicDigestBytes = 12;  // 24 hex digits

}  // namespace

std::optional<std::string> topic_for(std::string_view label, std::string_view key) {
  std::string input;
  input.reserve(label.size() + key.size());
  input.append(label);
  input.append(key);
  const auto digest = os::sha256(input);
  if (!digest) return std::nullopt;
  constexpr char kHex[] = "0123456789abcdef";
  std::string topic = "lidwarden-";
  for (std::size_t i = 0; i < kTopicDigestBytes; ++i) {
    topic.push_back(kHex[(*digest)[i] >> 4]);
    topic.push_back(kHex[(*digest)[i] & 15]);
  }
  return topic;
}

std::optional<std::string> seal(std::string_view plaintext, std::string_view key, std::string_view topic) {
  const auto nonce = os::random_bytes(os::kGcmNonceSize);
  if (!nonce) return std::nullopt;
  const auto sealed = os::aes256gcm_encrypt(key, *nonce, topic, plaintext);
  if (!sealed) return std::nullopt;
  return base64url_encode(*nonce + *sealed);
}

std::optional<std::string> unseal(std::string_view text, std::string_view key, std::string_view topic) {
  const std::string trimmed = trim(text);
  // Checked before decoding so a huge text costs no allocation.
  if (trimmed.size() > (kMaxSealed * 4 + 2) / 3) return std::nullopt;
  const auto bytes = base64url_decode(trimmed);
  if (!bytes || bytes->size() < kMinSealed || bytes->size() > kMaxSealed) return std::nullopt;
  const std::string_view all(*bytes);
  auto plaintext = os::aes256gcm_decrypt(key, all.substr(0, os::kGcmNonceSize), topic,
                                         all.substr(os::kGcmNonceSize));
  if (!plaintext || !is_valid_utf8(*plaintext)) return std::nullopt;
  return plaintext;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      value = c & 0x07;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = value << 6 | (next & 0x3F);
    }
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace lw::remote
