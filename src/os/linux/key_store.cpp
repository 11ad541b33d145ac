// Secrets at rest on Linux: sealed with AES-256-GCM under a per-user wrapping key, kept in
// the Secret Service when the session has one, otherwise in a file only we can read.
//
// A blob is one marker byte naming the wrapping key that sealed it, a 12-byte nonce, the
// ciphertext and the 16-byte tag. A blob is opened with the key its marker names, so a
// key file written while no keyring ran keeps working after one appears.
#include "os/key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/encoding.h"
#include "os/crypto.h"
#include "os/linux/fd.h"
#include "os/linux/secret_service.h"

namespace lw::os {
namespace {

constexpr char kFromKeyring = 'k';
constexpr char kFromFile = 'f';
constexpr char kKeyFileName[] = "phone-keys.key";
// Binds a blob to this use: a blob cannot be passed off as any other sealed text.
constexpr std::string_view kLabel = "lidwarden/secret-at-rest/v1";
constexpr std::size_t kKeySize = linux_secret::kWrappingKeySize;

using linux_fd::Fd;

// The key in an existing key file; nothing when the file is missing, is a link or
// anything but a regular file, belongs to someone else, has any mode other than 0600 or
// does not hold exactly one key. Such a file is left as it is.
std::optional<std::string> read_key_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0600 || info.st_size != static_cast<off_t>(kKeySize)) {
    return std::nullopt;
  }
  std::string key(kKeySize + 1, '\0');
  const long got = linux_fd::read_all(fd.get(), key.data(), key.size());
  if (got != static_cast<long>(kKeySize)) return std::nullopt;
  key.resize(kKeySize);
  return key;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new key file. It is written whole under a name of its own and then linked into place,
// which never replaces a file: a reader sees no key file or a complete one, and a key
// file made meanwhile by another instance wins.
std::optional<std::string> create_key_file(const std::filesystem::path& path) {
  auto key = random_bytes(kKeySize);
  const auto tag = random_bytes(6);
  if (!key || !tag) return std::nullopt;
  // A name nobody else uses, so a leftover of a crashed run never stands in the way.
  const std::filesystem::path draft =
      path.parent_path() / (path.filename().string() + "." + base64url_encode(*tag) + ".new");
  {
    Fd fd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::nullopt;
    // The umask may have taken bits away, never added any; this makes the mode exact.
    const bool written = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), *key) && ::fsync(fd.get()) == 0;
    if (!written) {
      ::unlink(draft.c_str());
      return std::nullopt;
    }
  }
  const int linked = ::link(draft.c_str(), path.c_str());
  const int link_error = errno;
  ::unlink(draft.c_str());
  if (linked != 0) return link_error == EEXIST ? read_key_file(path) : std::nullopt;
  // The key must outlive a crash: blobs sealed with it are saved right after.
  Fd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return key;
}

std::optional<std::string> file_key(const std::filesystem::path& data_dir, bool create) {
  const std::filesystem::path path = data_dir / kKeyFileName;
  if (auto key = read_key_file(path)) return key;
  if (!create) return std::nullopt;
  // Only a missing file is made; one that is there but refused stays as it is.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return std::nullopt;
  return create_key_file(path);
}

std::optional<std::string> seal(char marker, std::string_view key, std::string_view secret) {
  auto nonce = random_bytes(kGcmNonceSize);
  if (!nonce) return std::nullopt;
  auto sealed = aes256gcm_encrypt(key, *nonce, kLabel, secret);
  if (!sealed) return std::nullopt;
  std::string blob(1, marker);
  blob += *nonce;
  blob += *sealed;
  return blob;
}

}  // namespace

std::optional<std::string> protect_secret(std::string_view secret, const std::filesystem::path& data_dir) noexcept {
  try {
    if (auto key = linux_secret::wrapping_key(true)) return seal(kFromKeyring, *key, secret);
    if (auto key = file_key(data_dir, true)) return seal(kFromFile, *key, secret);
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> unprotect_secret(std::string_view blob, const std::filesystem::path& data_dir) noexcept {
  try {
    if (blob.size() < 1 + kGcmNonceSize + kGcmTagSize) return std::nullopt;
    std::optional<std::string> key;
    if (blob[0] == kFromKeyring) {
      key = linux_secret::wrapping_key(false);
    } else if (blob[0] == kFromFile) {
      key = file_key(data_dir, false);
    }
    if (!key) return std::nullopt;
    return aes256gcm_decrypt(*key, blob.substr(1, kGcmNonceSize), kLabel, blob.substr(1 + kGcmNonceSize));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lw::os
