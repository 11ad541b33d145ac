// Secrets at rest on Windows: the system's data protection (DPAPI) seals them with a key
// derived from the user's logon secret, so only this user on this system can open them.
#include "os/key_store.h"

// windows.h first: dpapi.h relies on its types.
#include <windows.h>

#include <dpapi.h>

namespace lw::os {
namespace {

// Extra entropy ties a blob to this use: another program of the same user that calls
// CryptUnprotectData on it without this text gets nothing.
constexpr char kPurpose[] = "Lidwarden phone keys v1";

DATA_BLOB blob_of(std::string_view bytes) noexcept {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// The output of a DPAPI call, freed with LocalFree whatever happens to the copy.
class LocalBlob {
 public:
  LocalBlob() { blob_ = DATA_BLOB{0, nullptr}; }
  ~LocalBlob() {
    if (blob_.pbData != nullptr) {
      ::SecureZeroMemory(blob_.pbData, blob_.cbData);
      ::LocalFree(blob_.pbData);
    }
  }
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  DATA_BLOB* out() noexcept { return &blob_; }
  std::string bytes() const { return std::string(reinterpret_cast<const char*>(blob_.pbData), blob_.cbData); }

 private:
  DATA_BLOB blob_;
};

}  // namespace

std::optional<std::string> protect_secret(std::string_view secret, const std::filesystem::path&) noexcept {
  try {
    if (secret.size() > 0x7FFFFFFF) return std::nullopt;
    DATA_BLOB in = blob_of(secret);
    DATA_BLOB entropy = blob_of(kPurpose);
    LocalBlob out;
    // Never a dialog: the engine thread runs this and nobody may be there to answer.
    if (!::CryptProtectData(&in, L"Lidwarden phone key", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            out.out())) {
      return std::nullopt;
    }
    return out.bytes();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> unprotect_secret(std::string_view blob, const std::filesystem::path&) noexcept {
  try {
    if (blob.empty() || blob.size() > 0x7FFFFFFF) return std::nullopt;
    DATA_BLOB in = blob_of(blob);
    DATA_BLOB entropy = blob_of(kPurpose);
    LocalBlob out;
    if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.out())) {
      return std::nullopt;
    }
    return out.bytes();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lw::os
