// The relay's side of the conversation: the request addresses, the content type that
// tells a relay from a sign-in page, and the events of its line stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw::remote {

// The server address without any trailing "/".
std::string server_base(std::string_view server);

// GET address of the stream for all `topics`, from `cursor` on when there is one.
// `server` is already without trailing "/".
std::string listen_url(std::string_view server, const std::vector<std::string>& topics,
                       const std::optional<std::string>& cursor);
// POST address for one topic.
std::string publish_url(std::string_view server, std::string_view topic);

// True for an "application/…json" type (parameters after ";" aside, any case). A value
// holding anything but tab and visible ASCII counts as no header at all.
bool is_relay_content_type(std::string_view content_type);

struct RelayEvent {
  enum class Kind { kOpen, kMessage, kOther };
  Kind kind = Kind::kOther;
  std::optional<std::uint64_t> time;  // only a positive integer
  std::optional<std::string> topic;
  std::optional<std::string> message;
};

// One line of the stream ("\r" at its end ignored); nothing when it is not a JSON object.
std::optional<RelayEvent> parse_event_line(std::string_view line);

}  // namespace lw::remote
