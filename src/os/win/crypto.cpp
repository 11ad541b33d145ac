// Random bytes, SHA-256 and AES-256-GCM from the system's BCrypt.
#include "os/crypto.h"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace lw::os {
namespace {

// Algorithm providers are opened once and kept for the life of the process: opening one
// costs far more than the work on a short message, and a provider handle may be used
// from any thread at once.
class Provider {
 public:
  Provider(const wchar_t* algorithm, const wchar_t* chaining_mode) noexcept {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) {
      handle_ = nullptr;
      return;
    }
    if (chaining_mode != nullptr) {
      const auto size = static_cast<ULONG>((::lstrlenW(chaining_mode) + 1) * sizeof(wchar_t));
      if (!BCRYPT_SUCCESS(::BCryptSetProperty(handle_, BCRYPT_CHAINING_MODE,
                                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chaining_mode)), size,
                                              0))) {
        ::BCryptCloseAlgorithmProvider(handle_, 0);
        handle_ = nullptr;
      }
    }
  }
  ~Provider() {
    if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  BCRYPT_ALG_HANDLE get() const noexcept { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

BCRYPT_ALG_HANDLE aes_gcm() noexcept {
  static const Provider provider(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_GCM);
  return provider.get();
}

BCRYPT_ALG_HANDLE sha256_provider() noexcept {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, nullptr);
  return provider.get();
}

// One key or hash object, destroyed when it goes out of scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_ != nullptr) ::BCryptDestroyKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE* out() noexcept { return &handle_; }
  BCRYPT_KEY_HANDLE get() const noexcept { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

class Hash {
 public:
  Hash() = default;
  ~Hash() {
    if (handle_ != nullptr) ::BCryptDestroyHash(handle_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  BCRYPT_HASH_HANDLE* out() noexcept { return &handle_; }
  BCRYPT_HASH_HANDLE get() const noexcept { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// BCrypt takes non-const pointers even for what it only reads; a null pointer for an
// empty input.
PUCHAR bytes_of(std::string_view text) noexcept {
  return text.empty() ? nullptr : reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

ULONG size_of(std::string_view text) noexcept { return static_cast<ULONG>(text.size()); }

bool fits_ulong(std::string_view text) noexcept { return text.size() < ULONG_MAX / 2; }

// A key for one message (its object memory left to the system), or false.
bool make_key(Key& key, std::string_view secret) noexcept {
  const BCRYPT_ALG_HANDLE provider = aes_gcm();
  if (provider == nullptr || secret.size() != kGcmKeySize) return false;
  return BCRYPT_SUCCESS(
      ::BCryptGenerateSymmetricKey(provider, key.out(), nullptr, 0, bytes_of(secret), size_of(secret), 0));
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(std::string_view nonce, std::string_view associated,
                                                PUCHAR tag) noexcept {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes_of(nonce);
  info.cbNonce = size_of(nonce);
  info.pbAuthData = bytes_of(associated);
  info.cbAuthData = size_of(associated);
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kGcmTagSize);
  return info;
}

}  // namespace

std::optional<std::string> random_bytes(std::size_t size) noexcept {
  try {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size - done, 1u << 20));
      if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return std::nullopt;
      }
      done += chunk;
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data) noexcept {
  std::array<std::uint8_t, 32> digest{};
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr) return std::nullopt;
  Hash hash;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider, hash.out(), nullptr, 0, nullptr, 0, 0))) return std::nullopt;
  // Fed in pieces a ULONG can count.
  while (!data.empty()) {
    const std::string_view piece = data.substr(0, 1u << 30);
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), bytes_of(piece), size_of(piece), 0))) return std::nullopt;
    data.remove_prefix(piece.size());
  }
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    return std::nullopt;
  }
  return digest;
}

std::optional<std::string> aes256gcm_encrypt(std::string_view key, std::string_view nonce,
                                             std::string_view associated,
                                             std::string_view plaintext) noexcept {
  try {
    if (nonce.size() != kGcmNonceSize || !fits_ulong(associated) || !fits_ulong(plaintext)) return std::nullopt;
    Key handle;
    if (!make_key(handle, key)) return std::nullopt;
    std::string out(plaintext.size() + kGcmTagSize, '\0');
    auto* cursor = reinterpret_cast<PUCHAR>(out.data());
    auto info = mode_info(nonce, associated, cursor + plaintext.size());
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(::BCryptEncrypt(handle.get(), bytes_of(plaintext), size_of(plaintext), &info, nullptr, 0,
                                        plaintext.empty() ? nullptr : cursor, size_of(plaintext), &written, 0)) ||
        written != plaintext.size()) {
      return std::nullopt;
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> aes256gcm_decrypt(std::string_view key, std::string_view nonce,
                                             std::string_view associated,
                                             std::string_view sealed) noexcept {
  try {
    if (nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize || !fits_ulong(associated) ||
        !fits_ulong(sealed)) {
      return std::nullopt;
    }
    Key handle;
    if (!make_key(handle, key)) return std::nullopt;
    const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
    const std::string_view tag = sealed.substr(ciphertext.size());
    std::string out(ciphertext.size(), '\0');
    auto info = mode_info(nonce, associated, bytes_of(tag));
    ULONG written = 0;
    // A tag that does not match ends in STATUS_AUTH_TAG_MISMATCH; the system compares it in
    // constant time.
    if (!BCRYPT_SUCCESS(::BCryptDecrypt(handle.get(), bytes_of(ciphertext), size_of(ciphertext), &info, nullptr, 0,
                                        ciphertext.empty() ? nullptr : reinterpret_cast<PUCHAR>(out.data()),
                                        size_of(ciphertext), &written, 0)) ||
        written != ciphertext.size()) {
      return std::nullopt;
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lw::os
