// Reading one hook file's text into an AgentEvent. The files are read at every tick, so
// the text is never built into a document: the plain form hooks write is read directly,
// and anything else goes through the JSON parser's events.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_file.h"
#include "procs/agent_events.h"

namespace lw {
namespace {

std::optional<HookState> state_from_word(std::string_view word) {
  if (word == "idle") return HookState::kIdle;
  if (word == "working") return HookState::kWorking;
  if (word == "waiting") return HookState::kWaiting;
  if (word == "finished") return HookState::kFinished;
  return std::nullopt;
}

enum class Kind { kNull, kUnsigned, kString, kOther };

// The members of the event's object as they are read, typed by one set of rules whichever
// way the text is read.
class EventMembers {
 public:
  // Takes the value of the member named `key`; false when a known member has the wrong type.
  bool take(std::string_view key, Kind kind, std::string_view text, std::uint64_t number) {
    if (key == "agent") return take_text(agent_, kind, text, false);
    if (key == "session") return take_text(session_, kind, text, false);
    if (key == "state") return take_text(state_word_, kind, text, false);
    if (key == "detail") return take_text(detail_, kind, text, true);
    // Whole counts only: a negative or fractional number is not a time or a pid.
    if (key == "at") {
      if (kind != Kind::kUnsigned) return false;
      at_ = number;
      return true;
    }
    if (key == "pid") {
      if (kind == Kind::kNull) return true;
      if (kind != Kind::kUnsigned || number > std::numeric_limits<std::uint32_t>::max()) return false;
      pid_ = static_cast<std::uint32_t>(number);
      return true;
    }
    if (key == "pidStart") {
      if (kind == Kind::kNull) return true;
      if (kind != Kind::kUnsigned) return false;
      pid_start_ = number;
      return true;
    }
    return true;
  }

  // Nothing when a required member is missing or the state word is unknown.
  std::optional<AgentEvent> event() && {
    if (!agent_ || !session_ || !state_word_ || !at_) return std::nullopt;
    const auto state = state_from_word(*state_word_);
    if (!state) return std::nullopt;
    return AgentEvent{std::move(*agent_), std::move(*session_), *state, *at_, pid_, pid_start_, std::move(detail_)};
  }

 private:
  static bool take_text(std::optional<std::string>& out, Kind kind, std::string_view text, bool may_be_null) {
    if (kind == Kind::kNull) return may_be_null;
    if (kind != Kind::kString) return false;
    out.emplace(text);
    return true;
  }

  std::optional<std::string> agent_;
  std::optional<std::string> session_;
  std::optional<std::string> state_word_;
  std::optional<std::uint64_t> at_;
  std::optional<std::uint32_t> pid_;
  std::optional<os::FileTime> pid_start_;
  std::optional<std::string> detail_;
};

// ---- The plain form ----
//
// One flat object whose values are strings of printable ASCII without escapes, whole
// numbers or null, as hooks write it. Whatever else a text holds (escapes, other bytes,
// nested values, signs, fractions, exponents, numbers past 64 bits, a byte-order mark,
// more than a few members) makes this reading give up and leave the text to the parser,
// which then has the last word. So every text read here is valid JSON that the parser
// reads the same way.

class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Nothing when the text is not in the plain form (which says nothing about its validity).
  std::optional<EventMembers> read() {
    EventMembers members;
    if (!skip_to('{')) return std::nullopt;
    std::string_view keys[kMostMembers];
    std::size_t count = 0;
    for (;;) {
      std::string_view key;
      if (count == kMostMembers || !string(key) || !skip_to(':')) return std::nullopt;
      if (std::find(keys, keys + count, key) != keys + count) return std::nullopt;
      keys[count++] = key;
      skip_space();
      Kind kind = Kind::kNull;
      std::string_view text;
      std::uint64_t number = 0;
      if (at_ < end_ && *at_ == '"') {
        if (!string(text)) return std::nullopt;
        kind = Kind::kString;
      } else if (at_ < end_ && *at_ >= '0' && *at_ <= '9') {
        if (!whole_number(number)) return std::nullopt;
        kind = Kind::kUnsigned;
      } else if (!word("null")) {
        return std::nullopt;
      }
      if (!members.take(key, kind, text, number)) return std::nullopt;
      skip_space();
      if (at_ == end_) return std::nullopt;
      const char c = *at_++;
      if (c == '}') break;
      if (c != ',') return std::nullopt;
      skip_space();
    }
    skip_space();
    if (at_ != end_) return std::nullopt;
    return members;
  }

 private:
  static constexpr std::size_t kMostMembers = 16;

  void skip_space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  bool skip_to(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  // A string of printable ASCII without escapes, at the cursor.
  bool string(std::string_view& out) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* begin = ++at_;
    while (at_ < end_ && *at_ != '"') {
      if (*at_ < 0x20 || *at_ > 0x7e || *at_ == '\\') return false;
      ++at_;
    }
    if (at_ == end_) return false;
    out = std::string_view(begin, static_cast<std::size_t>(at_ - begin));
    ++at_;
    return true;
  }
  // 0 or digits without a leading zero, fitting 64 bits, and not the start of a fraction
  // or an exponent.
  bool whole_number(std::uint64_t& out) {
    if (*at_ == '0') {
      ++at_;
      out = 0;
    } else {
      std::uint64_t value = 0;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') {
        const auto digit = static_cast<std::uint64_t>(*at_ - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
        ++at_;
      }
      out = value;
    }
    return at_ == end_ || !((*at_ >= '0' && *at_ <= '9') || *at_ == '.' || *at_ == 'e' || *at_ == 'E');
  }
  bool word(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() ||
        std::string_view(at_, expected.size()) != expected) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  const char* at_;
  const char* end_;
};

// ---- Any other form, through the parser's events ----

// The keys of one open object, so that a member given twice is caught: a scan while the
// object is small, a set once it is not.
class ObjectKeys {
 public:
  bool insert(std::string key) {
    if (!many_.empty()) return many_.insert(std::move(key)).second;
    if (std::find(few_.begin(), few_.end(), key) != few_.end()) return false;
    if (few_.size() < kScanLimit) {
      few_.push_back(std::move(key));
      return true;
    }
    many_.insert(std::make_move_iterator(few_.begin()), std::make_move_iterator(few_.end()));
    few_.clear();
    return many_.insert(std::move(key)).second;
  }

 private:
  static constexpr std::size_t kScanLimit = 16;
  std::vector<std::string> few_;
  std::set<std::string> many_;
};

// Takes the members from the parser's events instead of building the document. The
// parser decides what is JSON, so the text is accepted exactly when the strict reading
// accepts it: a member given twice at any depth, or nesting deeper than kMaxJsonDepth,
// refuses it too.
class EventParserEvents {
 public:
  using Doc = OrderedJson;

  EventMembers& members() { return members_; }

  bool null() { return value(Kind::kNull, {}, 0); }
  bool boolean(bool) { return value(Kind::kOther, {}, 0); }
  bool number_integer(Doc::number_integer_t) { return value(Kind::kOther, {}, 0); }
  bool number_unsigned(Doc::number_unsigned_t number) { return value(Kind::kUnsigned, {}, number); }
  bool number_float(Doc::number_float_t, const Doc::string_t&) { return value(Kind::kOther, {}, 0); }
  bool string(Doc::string_t& text) { return value(Kind::kString, text, 0); }
  bool binary(Doc::binary_t&) { return value(Kind::kOther, {}, 0); }
  bool start_object(std::size_t) {
    // The document itself must be an object.
    if (depth() > 0 && !value(Kind::kOther, {}, 0)) return false;
    objects_.emplace_back();
    open_.push_back(true);
    return depth() <= kMaxJsonDepth;
  }
  bool end_object() {
    objects_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (depth() == 0 || !value(Kind::kOther, {}, 0)) return false;
    open_.push_back(false);
    return depth() <= kMaxJsonDepth;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool key(Doc::string_t& name) {
    if (depth() == 1) key_ = name;
    return objects_.back().insert(std::move(name));
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  std::size_t depth() const { return open_.size(); }

  // Only values directly inside the document's object are members.
  bool value(Kind kind, std::string_view text, std::uint64_t number) {
    // A document that is not an object is no event.
    if (depth() == 0) return false;
    if (depth() > 1 || !open_.back()) return true;
    return members_.take(key_, kind, text, number);
  }

  EventMembers members_;
  std::vector<ObjectKeys> objects_;
  std::vector<bool> open_;  // per open container: true for an object
  std::string key_;         // the last key of the document's own object
};

}  // namespace

std::optional<AgentEvent> parse_agent_event(std::string_view text) {
  if (auto members = PlainReader(text).read()) return std::move(*members).event();
  EventParserEvents events;
  if (!OrderedJson::sax_parse(text.begin(), text.end(), &events)) return std::nullopt;
  return std::move(events.members()).event();
}

}  // namespace lw
