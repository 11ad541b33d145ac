#include "remote/phones.h"

#include <algorithm>
#include <limits>

#include "common/encoding.h"
#include "common/gcc12_string_warnings.h"
#include "common/json_file.h"
#include "common/text.h"
#include "os/crypto.h"
#include "os/key_store.h"
#include "settings/files.h"

namespace lw::remote {
namespace {

// Thrown inside this file only, when a member has the wrong type: one bad member makes the
// whole file count as broken.
struct Broken {};

const OrderedJson* member(const OrderedJson& object, std::string_view key) { return get_member(object, key); }

std::string text_member(const OrderedJson& object, std::string_view key, bool required) {
  const OrderedJson* value = member(object, key);
  if (value == nullptr) {
    if (required) throw Broken{};
    return {};
  }
  if (!value->is_string()) throw Broken{};
  return value->get<std::string>();
}

std::int64_t whole_seconds(const OrderedJson& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Broken{};
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  throw Broken{};
}

// The plain key behind a stored `key` member, protected or not; empty when there is none.
LW_GCC12_STRING_WARNINGS_OFF
std::string stored_key(const std::string& text, const std::filesystem::path& data_dir) {
  if (text.starts_with(kProtectedPrefix)) {
    const auto blob = base64url_decode(std::string_view(text).substr(kProtectedPrefix.size()));
    if (!blob) return {};
    auto plain = os::unprotect_secret(*blob, data_dir);
    if (!plain || plain->size() != kKeySize) return {};
    return std::move(*plain);
  }
  return valid_key(text).value_or(std::string());
}
LW_GCC12_STRING_WARNINGS_ON

bool readable_on_disk(const Phone& phone) { return !phone.key.empty() && !phone.key_text.starts_with(kProtectedPrefix); }

Phone read_phone(const OrderedJson& item, const std::filesystem::path& data_dir) {
  if (!item.is_object()) throw Broken{};
  Phone phone;
  phone.id = text_member(item, "id", true);
  phone.name = text_member(item, "name", true);
  phone.key_text = text_member(item, "key", true);
  const OrderedJson* added = member(item, "added");
  if (added == nullptr) throw Broken{};
  phone.added = whole_seconds(*added);
  if (const OrderedJson* seen = member(item, "lastSeen"); seen != nullptr && !seen->is_null()) {
    phone.last_seen = whole_seconds(*seen);
  }
  phone.key = stored_key(phone.key_text, data_dir);
  return phone;
}

RemoteRead read_document(const OrderedJson& doc, const std::filesystem::path& data_dir, std::int64_t now) {
  if (!doc.is_object()) throw Broken{};
  RemoteRead read;
  RemoteSettings& s = read.settings;
  if (const OrderedJson* enabled = member(doc, "enabled")) {
    if (!enabled->is_boolean()) throw Broken{};
    s.enabled = enabled->get<bool>();
  }
  if (const OrderedJson* phones = member(doc, "phones")) {
    if (!phones->is_array()) throw Broken{};
    for (const OrderedJson& item : *phones) s.phones.push_back(read_phone(item, data_dir));
  }
  if (member(doc, "server") != nullptr) s.server = text_member(doc, "server", true);
  s.panel_url = text_member(doc, "panelUrl", false);
  const std::string root_key = text_member(doc, "key", false);

  // The older layout kept one phone's key at the top level.
  if (s.phones.empty() && !root_key.empty()) {
    std::string key = stored_key(root_key, data_dir);
    auto id = new_phone_id();
    if (!key.empty() && id) s.phones.push_back(Phone{*id, "Phone", std::move(key), root_key, now, std::nullopt});
  }
  read.key_in_clear = !root_key.empty() || std::any_of(s.phones.begin(), s.phones.end(), readable_on_disk);
  return read;
}

}  // namespace

LW_GCC12_STRING_WARNINGS_OFF
std::optional<std::string> valid_key(std::string_view text) {
  auto bytes = base64url_decode(trim(text));
  if (!bytes || bytes->size() != kKeySize) return std::nullopt;
  return bytes;
}
LW_GCC12_STRING_WARNINGS_ON

std::optional<std::string> new_phone_id() {
  const auto bytes = os::random_bytes(4);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (const char c : *bytes) {
    const auto b = static_cast<unsigned char>(c);
    id += kDigits[b >> 4];
    id += kDigits[b & 0xF];
  }
  return id;
}

RemoteRead parse_remote(std::string_view text, const std::filesystem::path& data_dir, std::int64_t now) {
  const auto doc = parse_json(text);
  if (!doc) return {};
  try {
    return read_document(*doc, data_dir, now);
  } catch (const Broken&) {
    return {};
  } catch (const std::exception&) {
    // The JSON library's own complaints mean a broken file too.
    return {};
  }
}

RemoteRead read_remote_file(const std::filesystem::path& data_dir, std::int64_t now) {
  const auto text = read_data_file(data_dir / kRemoteFile);
  if (!text) return {};
  return parse_remote(*text, data_dir, now);
}

RemoteSettings read_remote(const std::filesystem::path& data_dir, std::int64_t now) {
  return read_remote_file(data_dir, now).settings;
}

std::optional<std::string> remote_text(const RemoteSettings& settings, const std::filesystem::path& data_dir) {
  OrderedJson doc = OrderedJson::object();
  doc["enabled"] = settings.enabled;
  OrderedJson phones = OrderedJson::array();
  for (const Phone& phone : settings.phones) {
    std::string key_text = phone.key_text;
    // A key read from its protected form keeps that form, so saves that change other
    // members leave it alone.
    if (!phone.key.empty() && !phone.key_text.starts_with(kProtectedPrefix)) {
      const auto blob = os::protect_secret(phone.key, data_dir);
      if (!blob) return std::nullopt;
      key_text = std::string(kProtectedPrefix) + base64url_encode(*blob);
    }
    OrderedJson p = OrderedJson::object();
    p["id"] = phone.id;
    p["name"] = phone.name;
    p["key"] = std::move(key_text);
    p["added"] = phone.added;
    p["lastSeen"] = phone.last_seen ? OrderedJson(*phone.last_seen) : OrderedJson(nullptr);
    phones.push_back(std::move(p));
  }
  doc["phones"] = std::move(phones);
  doc["server"] = settings.server;
  doc["panelUrl"] = settings.panel_url;
  doc["key"] = "";
  return to_file_text(doc);
}

std::optional<std::string> save_remote(const std::filesystem::path& data_dir, const RemoteSettings& settings) {
  const auto text = remote_text(settings, data_dir);
  if (!text) return std::string("the phone keys could not be protected");
  return write_atomic(data_dir / kRemoteFile, *text);
}

bool should_listen(const RemoteSettings& settings) {
  return settings.enabled &&
         std::any_of(settings.phones.begin(), settings.phones.end(), [](const Phone& p) { return !p.key.empty(); });
}

}  // namespace lw::remote
