#include "remote/relay_wire.h"

#include <fmt/format.h>

#include "common/json_file.h"
#include "common/text.h"

namespace lw::remote {

std::string server_base(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server);
}

std::string listen_url(std::string_view server, const std::vector<std::string>& topics,
                       const std::optional<std::string>& cursor) {
  const std::string joined = join(topics, ",");
  if (cursor) return fmt::format("{}/{}/json?since={}", server, joined, *cursor);
  return fmt::format("{}/{}/json", server, joined);
}

std::string publish_url(std::string_view server, std::string_view topic) {
  return fmt::format("{}/{}", server, topic);
}

bool is_relay_content_type(std::string_view content_type) {
  for (const char c : content_type) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  std::string lower(content_type);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!lower.starts_with("application/")) return false;
  const std::string media_type = trim(std::string_view(lower).substr(0, lower.find(';')));
  return media_type.ends_with("json");
}

std::optional<RelayEvent> parse_event_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Only an object is an event: anything else is skipped before the parser runs.
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || line[first] != '{') return std::nullopt;
  const auto value = parse_json_sorted(line);
  if (!value || !value->is_object()) return std::nullopt;
  RelayEvent event;
  const auto kind = value->find("event");
  if (kind != value->end() && kind->is_string()) {
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "open") event.kind = RelayEvent::Kind::kOpen;
    if (name == "message") event.kind = RelayEvent::Kind::kMessage;
  }
  if (event.kind != RelayEvent::Kind::kMessage) return event;
  const auto time = value->find("time");
  if (time != value->end() && time->is_number_integer()) {
    if (time->is_number_unsigned()) {
      if (time->get<std::uint64_t>() > 0) event.time = time->get<std::uint64_t>();
    } else if (time->get<std::int64_t>() > 0) {
      event.time = static_cast<std::uint64_t>(time->get<std::int64_t>());
    }
  }
  const auto topic = value->find("topic");
  if (topic != value->end() && topic->is_string()) event.topic = topic->get<std::string>();
  const auto message = value->find("message");
  if (message != value->end() && message->is_string()) event.message = message->get<std::string>();
  return event;
}

}  // namespace lw::remote
