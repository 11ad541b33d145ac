// Random bytes from the kernel; SHA-256 and AES-256-GCM from OpenSSL's libcrypto.
#include "os/crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace lw::os {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Looked up once: a cipher named by EVP_aes_256_gcm() is looked up again in the provider
// tables at every initialisation, and decryption runs for every message a phone sends.
// Kept for the life of the process.
const EVP_CIPHER* aes256gcm() noexcept {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool fits_int(std::string_view text) noexcept { return text.size() <= static_cast<std::size_t>(INT_MAX) - 64; }

// A context keyed for one message, with the associated data already fed in.
CipherContext start(bool encrypt, std::string_view key, std::string_view nonce, std::string_view associated) noexcept {
  if (key.size() != kGcmKeySize || nonce.size() != kGcmNonceSize || !fits_int(associated)) return nullptr;
  const EVP_CIPHER* cipher = aes256gcm();
  if (cipher == nullptr) return nullptr;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return nullptr;
  // The default nonce length of GCM in OpenSSL is 12 bytes, the one we use.
  const int ok = encrypt ? EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytes_of(key), bytes_of(nonce))
                         : EVP_DecryptInit_ex(context.get(), cipher, nullptr, bytes_of(key), bytes_of(nonce));
  if (ok != 1) return nullptr;
  if (!associated.empty()) {
    int ignored = 0;
    const int fed = encrypt ? EVP_EncryptUpdate(context.get(), nullptr, &ignored, bytes_of(associated),
                                                static_cast<int>(associated.size()))
                            : EVP_DecryptUpdate(context.get(), nullptr, &ignored, bytes_of(associated),
                                                static_cast<int>(associated.size()));
    if (fed != 1) return nullptr;
  }
  return context;
}

}  // namespace

std::optional<std::string> random_bytes(std::size_t size) noexcept {
  try {
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::getrandom(out.data() + got, size - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      got += static_cast<std::size_t>(n);
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::array<std::uint8_t, 32> sha256(std::string_view data) noexcept {
  std::array<std::uint8_t, 32> digest{};
  ::SHA256(bytes_of(data), data.size(), digest.data());
  return digest;
}

std::optional<std::string> aes256gcm_encrypt(std::string_view key, std::string_view nonce,
                                             std::string_view associated,
                                             std::string_view plaintext) noexcept {
  try {
    if (!fits_int(plaintext)) return std::nullopt;
    CipherContext context = start(true, key, nonce, associated);
    if (!context) return std::nullopt;
    std::string out(plaintext.size() + kGcmTagSize, '\0');
    auto* cursor = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(context.get(), cursor, &written, bytes_of(plaintext), static_cast<int>(plaintext.size())) != 1) {
      return std::nullopt;
    }
    int final_written = 0;
    if (EVP_EncryptFinal_ex(context.get(), cursor + written, &final_written) != 1) return std::nullopt;
    if (static_cast<std::size_t>(written + final_written) != plaintext.size()) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                            cursor + plaintext.size()) != 1) {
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
    if (sealed.size() < kGcmTagSize || !fits_int(sealed)) return std::nullopt;
    CipherContext context = start(false, key, nonce, associated);
    if (!context) return std::nullopt;
    const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
    const std::string_view tag = sealed.substr(ciphertext.size());
    std::string out(ciphertext.size(), '\0');
    auto* cursor = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    if (!ciphertext.empty() && EVP_DecryptUpdate(context.get(), cursor, &written, bytes_of(ciphertext),
                                                 static_cast<int>(ciphertext.size())) != 1) {
      return std::nullopt;
    }
    // The library compares the tag in constant time when the message is finished.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                            const_cast<char*>(tag.data())) != 1) {
      return std::nullopt;
    }
    int final_written = 0;
    if (EVP_DecryptFinal_ex(context.get(), cursor + written, &final_written) != 1) return std::nullopt;
    if (static_cast<std::size_t>(written + final_written) != ciphertext.size()) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lw::os
