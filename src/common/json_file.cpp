#include "common/json_file.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>
#include <fstream>
#include <iterator>
#include <limits>

namespace lw {
namespace {

// Follows a scan through JSON text, telling structural characters from those inside
// string literals (escapes included).
class StringTracker {
 public:
  // Feeds one character; true when it stands outside every string and is not a quote.
  bool outside(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return false;
    }
    if (c == '"') {
      in_string_ = true;
      return false;
    }
    return true;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

// Deepest nesting of arrays and objects, counting only brackets outside strings.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  StringTracker tracker;
  for (char c : text) {
    if (!tracker.outside(c)) continue;
    if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Rewrites number tokens outside strings whose magnitude overflows a double to the
// largest finite double of the same sign. Nothing when no token needed it.
std::optional<std::string> clamp_overflowing_numbers(std::string_view text) {
  std::string out;
  bool changed = false;
  StringTracker tracker;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!tracker.outside(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i + 1;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
                                 text[j] == 'e' || text[j] == 'E' || text[j] == '+' || text[j] == '-')) {
        ++j;
      }
      const std::string token(text.substr(i, j - i));
      const bool has_exponent_or_fraction = token.find_first_of(".eE") != std::string::npos;
      const double value = std::strtod(token.c_str(), nullptr);
      if (has_exponent_or_fraction && std::isinf(value)) {
        out += value < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308";
        changed = true;
      } else {
        out += token;
      }
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  if (!changed) return std::nullopt;
  return out;
}

template <typename J>
std::optional<J> parse_as(std::string_view text) {
  if (nesting_depth(text) > kMaxJsonDepth) return std::nullopt;
  J value = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  // Only a failed parse pays for the second look.
  if (auto clamped = clamp_overflowing_numbers(text)) {
    value = J::parse(clamped->begin(), clamped->end(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) return value;
  }
  return std::nullopt;
}

template <typename J>
const J* member_of(const J& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<OrderedJson> parse_json(std::string_view text) { return parse_as<OrderedJson>(text); }

std::optional<OrderedJson> parse_json_strict(std::string_view text) {
  if (nesting_depth(text) > kMaxJsonDepth) return std::nullopt;
  // One pass: the parser's callback sees every key of every object as it is built, so
  // members given twice are caught without reading the text a second time (event files
  // are read this way at every tick).
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  const OrderedJson::parser_callback_t watch = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    if (event == OrderedJson::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == OrderedJson::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == OrderedJson::parse_event_t::key && !keys.empty() && parsed.is_string()) {
      if (!keys.back().insert(parsed.get_ref<const std::string&>()).second) duplicate = true;
    }
    return true;
  };
  OrderedJson value = OrderedJson::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}
std::optional<Json> parse_json_sorted(std::string_view text) { return parse_as<Json>(text); }

namespace {

// Sees the text as a stream of events and remembers the member names of each open object.
class DuplicateFinder : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> found;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    names_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!names_.empty() && !names_.back().insert(name).second) {
      found = name;
      return false;  // one is enough
    }
    return true;
  }
  bool end_object() override {
    if (!names_.empty()) names_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> names_;
};

std::optional<std::string> find_duplicate(std::string_view text) {
  DuplicateFinder finder;
  (void)Json::sax_parse(text.begin(), text.end(), &finder);
  return finder.found;
}

}  // namespace

std::optional<std::string> duplicate_member(std::string_view text) {
  if (nesting_depth(text) > kMaxJsonDepth) return std::nullopt;
  if (auto found = find_duplicate(text)) return found;
  // A number too large for a double stops the parser before it reaches later members;
  // the readers take such numbers, so the look goes on past them.
  if (auto clamped = clamp_overflowing_numbers(text)) return find_duplicate(*clamped);
  return std::nullopt;
}

std::string to_file_text(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string to_reply_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A folder opens like a file on Linux, and the stream library reports the failed read
  // by throwing.
  try {
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const OrderedJson* get_member(const OrderedJson& object, std::string_view key) {
  return member_of(object, key);
}

std::optional<bool> get_bool(const OrderedJson& object, std::string_view key) {
  const OrderedJson* m = member_of(object, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

std::optional<double> get_number(const OrderedJson& object, std::string_view key) {
  const OrderedJson* m = member_of(object, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::optional<std::string> get_string(const OrderedJson& object, std::string_view key) {
  const OrderedJson* m = member_of(object, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

const std::string* get_text(const OrderedJson& object, std::string_view key) {
  const OrderedJson* m = member_of(object, key);
  if (m == nullptr || !m->is_string()) return nullptr;
  return &m->get_ref<const std::string&>();
}

std::optional<std::uint64_t> number_as_u64(const OrderedJson& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const std::int64_t v = value.get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (std::isnan(v)) return std::nullopt;
    if (v <= 0) return 0;
    // 2^64 as a double; anything at or above it saturates.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::int64_t> number_as_i64(const OrderedJson& value) {
  if (value.is_number_unsigned()) {
    const std::uint64_t v = value.get<std::uint64_t>();
    const auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(v > top ? top : v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double v = std::trunc(value.get<double>());
    if (std::isnan(v)) return std::nullopt;
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace lw
