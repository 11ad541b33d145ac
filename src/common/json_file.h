// The JSON conventions shared by every file and reply the program writes and reads.
//
// Stored files: pretty-printed, two spaces per level, members in the order the owner
// inserts them (ordered_json), no newline after the closing brace.
// Replies, reports and phone messages: compact, object members in ascending byte order
// (json, whose objects are sorted maps).
// Reading never throws: malformed text gives nothing, and the typed getters give nothing
// for a missing member or one of the wrong type, so every reader can fall back member by
// member.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lw {

using Json = nlohmann::json;           // sorted members: replies and reports
using OrderedJson = nlohmann::ordered_json;  // file order: stored files

// Deeper documents than this are refused before parsing, so hostile input cannot
// exhaust the stack of the recursive writer or of a reader walking the value.
inline constexpr int kMaxJsonDepth = 128;

// Parses `text`; nothing when it is not JSON (or nests deeper than kMaxJsonDepth).
// Hand-edited files are read tolerantly: a number too large for a double (1e400) is read
// as the largest double of its sign instead of making the whole file unreadable; an
// object member given twice keeps the later value.
std::optional<OrderedJson> parse_json(std::string_view text);
std::optional<Json> parse_json_sorted(std::string_view text);

// The strict reading for the program's own records: numbers must fit, and an object
// member given twice makes the text unreadable.
std::optional<OrderedJson> parse_json_strict(std::string_view text);

// The first object member name given twice in `text`, at any depth (names compared as
// decoded, so "\u0063md" repeats "cmd"); nothing when every object names each member
// once. For text that parses as JSON.
std::optional<std::string> duplicate_member(std::string_view text);

// Stored-file form: two-space pretty printing, no trailing newline. Invalid UTF-8 in
// strings is replaced rather than failing the write.
std::string to_file_text(const OrderedJson& value);
// Reply form: compact, members already in byte order.
std::string to_reply_text(const Json& value);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Typed member getters: nothing when `object` is not an object, the member is missing,
// or it has another JSON type. Numbers are any JSON number.
std::optional<bool> get_bool(const OrderedJson& object, std::string_view key);
std::optional<double> get_number(const OrderedJson& object, std::string_view key);
std::optional<std::string> get_string(const OrderedJson& object, std::string_view key);
// The same without a copy: the member's own text, or nullptr.
const std::string* get_text(const OrderedJson& object, std::string_view key);
const OrderedJson* get_member(const OrderedJson& object, std::string_view key);

// A JSON number as a whole count: fraction dropped, negative becomes 0, too large for 64
// bits saturates. Nothing for non-numbers and for NaN.
std::optional<std::uint64_t> number_as_u64(const OrderedJson& value);
// A JSON number as a signed whole count: fraction dropped, saturating at the 64-bit range.
std::optional<std::int64_t> number_as_i64(const OrderedJson& value);

}  // namespace lw
