// The simulated laptop's registry ("registry.hkcu") and notifications
// ("notifications.shown"), both kept in the machine's document.
#include <algorithm>
#include <cctype>

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The member of `object` whose name matches case-insensitively, or null.
template <typename J>
J* find_named(J& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (same_name(it.key(), name)) return &it.value();
  }
  return nullptr;
}

bool refused(const OrderedJson& doc) {
  const OrderedJson* r = get_member(doc, "registry");
  return r != nullptr && get_bool(*r, "writes_refused").value_or(false);
}

OrderedJson& hkcu(OrderedJson& doc) {
  OrderedJson& r = doc["registry"];
  if (!r.is_object()) r = OrderedJson::object();
  OrderedJson& h = r["hkcu"];
  if (!h.is_object()) h = OrderedJson::object();
  return h;
}

class SimRegistry : public Registry {
 public:
  explicit SimRegistry(SimMachine& machine) : machine_(machine) {}

  bool set_string(const std::string& key, const std::string& name, const std::string& value) override {
    bool ok = false;
    machine_.change([&](OrderedJson& doc) {
      if (refused(doc)) return;
      OrderedJson& keys = hkcu(doc);
      OrderedJson* k = find_named(keys, key);
      if (k == nullptr || !k->is_object()) {
        if (k == nullptr) k = &keys[key];
        *k = OrderedJson::object();
      }
      OrderedJson* v = find_named(*k, name);
      if (v == nullptr) v = &(*k)[name];
      *v = {{"type", "REG_SZ"}, {"data", value}};
      ok = true;
    });
    return ok;
  }

  std::optional<std::string> get_string(const std::string& key, const std::string& name) override {
    std::optional<std::string> result;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson* r = get_member(doc, "registry");
      const OrderedJson* keys = r != nullptr ? get_member(*r, "hkcu") : nullptr;
      const OrderedJson* k = keys != nullptr ? find_named(*keys, key) : nullptr;
      const OrderedJson* v = k != nullptr ? find_named(*k, name) : nullptr;
      if (v == nullptr) return;
      const auto type = lw::get_string(*v, "type");
      if (type != "REG_SZ" && type != "REG_EXPAND_SZ") return;
      result = lw::get_string(*v, "data");
    });
    return result;
  }

  bool delete_value(const std::string& key, const std::string& name) override {
    bool ok = false;
    machine_.change([&](OrderedJson& doc) {
      if (refused(doc)) return;
      ok = true;
      OrderedJson* k = find_named(hkcu(doc), key);
      if (k == nullptr || !k->is_object()) return;
      for (auto it = k->begin(); it != k->end(); ++it) {
        if (same_name(it.key(), name)) {
          k->erase(it);
          return;
        }
      }
    });
    return ok;
  }

 private:
  SimMachine& machine_;
};

class SimNotifier : public Notifier {
 public:
  explicit SimNotifier(SimMachine& machine) : machine_(machine) {}

  bool show(const std::string& app_id, const std::string& title, const std::string& body,
            const std::filesystem::path&) override {
    bool ok = false;
    machine_.change([&](OrderedJson& doc) {
      OrderedJson& n = doc["notifications"];
      if (!n.is_object()) n = OrderedJson::object();
      if (get_bool(n, "fails").value_or(false)) return;
      if (!n["shown"].is_array()) n["shown"] = OrderedJson::array();
      n["shown"].push_back({{"unix", sim_unix_ms(doc) / 1000}, {"app_id", app_id}, {"title", title}, {"body", body}});
      ok = true;
    });
    return ok;
  }

 private:
  SimMachine& machine_;
};

}  // namespace

std::unique_ptr<Registry> make_sim_registry(SimMachine& machine) { return std::make_unique<SimRegistry>(machine); }
std::unique_ptr<Notifier> make_sim_notifier(SimMachine& machine) { return std::make_unique<SimNotifier>(machine); }

}  // namespace lw::os
