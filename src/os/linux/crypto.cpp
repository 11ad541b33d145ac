// Random bytes from the kernel; SHA-256 and AES-256-GCM from OpenSSL's libcrypto, loaded
// when first needed: only phone control needs them and it is off by default, so an idle
// program does not carry the library. Its headers still give the types and constants.
#include "os/crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "os/linux/loaded_library.h"

namespace lw::os {
namespace {

// Every libcrypto function this file calls.
struct Crypto {
  decltype(&::EVP_CIPHER_fetch) cipher_fetch = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) context_new = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) context_free = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) context_ctrl = nullptr;
  decltype(&::EVP_EncryptInit_ex) encrypt_init = nullptr;
  decltype(&::EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&::EVP_EncryptFinal_ex) encrypt_final = nullptr;
  decltype(&::EVP_DecryptInit_ex) decrypt_init = nullptr;
  decltype(&::EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&::EVP_DecryptFinal_ex) decrypt_final = nullptr;
  decltype(&::SHA256) sha256 = nullptr;
};

// Null when the library or one of its functions is missing; then every function here
// fails as it does when the library refuses.
const Crypto* crypto() noexcept {
  static const std::optional<Crypto> loaded = []() -> std::optional<Crypto> {
    const linux_dl::LoadedLibrary library("libcrypto.so.3");
    Crypto c;
    const bool complete = library.resolve(c.cipher_fetch, "EVP_CIPHER_fetch") &&
                          library.resolve(c.context_new, "EVP_CIPHER_CTX_new") &&
                          library.resolve(c.context_free, "EVP_CIPHER_CTX_free") &&
                          library.resolve(c.context_ctrl, "EVP_CIPHER_CTX_ctrl") &&
                          library.resolve(c.encrypt_init, "EVP_EncryptInit_ex") &&
                          library.resolve(c.encrypt_update, "EVP_EncryptUpdate") &&
                          library.resolve(c.encrypt_final, "EVP_EncryptFinal_ex") &&
                          library.resolve(c.decrypt_init, "EVP_DecryptInit_ex") &&
                          library.resolve(c.decrypt_update, "EVP_DecryptUpdate") &&
                          library.resolve(c.decrypt_final, "EVP_DecryptFinal_ex") &&
                          library.resolve(c.sha256, "SHA256");
    if (!complete) return std::nullopt;
    return c;
  }();
  return loaded ? &*loaded : nullptr;
}

// Only made once the library is loaded, so the pointer is there.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { crypto()->context_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Looked up once: a cipher named by EVP_aes_256_gcm() is looked up again in the provider
// tables at every initialisation, and decryption runs for every message a phone sends.
// Kept for the life of the process.
const EVP_CIPHER* aes256gcm(const Crypto& c) noexcept {
  static EVP_CIPHER* const cipher = c.cipher_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool fits_int(std::string_view text) noexcept { return text.size() <= static_cast<std::size_t>(INT_MAX) - 64; }

// A context keyed for one message, with the associated data already fed in.
CipherContext start(const Crypto& c, bool encrypt, std::string_view key, std::string_view nonce,
                    std::string_view associated) noexcept {
  if (key.size() != kGcmKeySize || nonce.size() != kGcmNonceSize || !fits_int(associated)) return nullptr;
  const EVP_CIPHER* cipher = aes256gcm(c);
  if (cipher == nullptr) return nullptr;
  CipherContext context(c.context_new());
  if (!context) return nullptr;
  // The default nonce length of GCM in OpenSSL is 12 bytes, the one we use.
  const int ok = encrypt ? c.encrypt_init(context.get(), cipher, nullptr, bytes_of(key), bytes_of(nonce))
                         : c.decrypt_init(context.get(), cipher, nullptr, bytes_of(key), bytes_of(nonce));
  if (ok != 1) return nullptr;
  if (!associated.empty()) {
    int ignored = 0;
    const int fed = encrypt ? c.encrypt_update(context.get(), nullptr, &ignored, bytes_of(associated),
                                               static_cast<int>(associated.size()))
                            : c.decrypt_update(context.get(), nullptr, &ignored, bytes_of(associated),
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

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data) noexcept {
  const Crypto* c = crypto();
  if (c == nullptr) return std::nullopt;
  std::array<std::uint8_t, 32> digest{};
  if (c->sha256(bytes_of(data), data.size(), digest.data()) == nullptr) return std::nullopt;
  return digest;
}

std::optional<std::string> aes256gcm_encrypt(std::string_view key, std::string_view nonce,
                                             std::string_view associated,
                                             std::string_view plaintext) noexcept {
  try {
    if (!fits_int(plaintext)) return std::nullopt;
    const Crypto* c = crypto();
    if (c == nullptr) return std::nullopt;
    CipherContext context = start(*c, true, key, nonce, associated);
    if (!context) return std::nullopt;
    std::string out(plaintext.size() + kGcmTagSize, '\0');
    auto* cursor = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    if (!plaintext.empty() &&
        c->encrypt_update(context.get(), cursor, &written, bytes_of(plaintext), static_cast<int>(plaintext.size())) != 1) {
      return std::nullopt;
    }
    int final_written = 0;
    if (c->encrypt_final(context.get(), cursor + written, &final_written) != 1) return std::nullopt;
    if (static_cast<std::size_t>(written + final_written) != plaintext.size()) return std::nullopt;
    if (c->context_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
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
    const Crypto* c = crypto();
    if (c == nullptr) return std::nullopt;
    CipherContext context = start(*c, false, key, nonce, associated);
    if (!context) return std::nullopt;
    const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
    const std::string_view tag = sealed.substr(ciphertext.size());
    std::string out(ciphertext.size(), '\0');
    auto* cursor = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    if (!ciphertext.empty() && c->decrypt_update(context.get(), cursor, &written, bytes_of(ciphertext),
                                                 static_cast<int>(ciphertext.size())) != 1) {
      return std::nullopt;
    }
    // The library compares the tag in constant time when the message is finished.
    if (c->context_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                        const_cast<char*>(tag.data())) != 1) {
      return std::nullopt;
    }
    int final_written = 0;
    if (c->decrypt_final(context.get(), cursor + written, &final_written) != 1) return std::nullopt;
    if (static_cast<std::size_t>(written + final_written) != ciphertext.size()) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lw::os
