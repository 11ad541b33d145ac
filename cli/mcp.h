// The MCP server: JSON-RPC 2.0 over standard input and output, one message per line.
// Its tools send the app the same requests as the command line does, once each call has
// passed the input schema tools/list publishes for its tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "requester.h"

namespace lw::cli {

inline constexpr const char* kLatestProtocolVersion = "2025-11-25";

class McpServer {
 public:
  explicit McpServer(Requester& requester) : requester_(requester) {}

  // The line to write back for one incoming line (without its line end); nothing for
  // notifications, responses and blank lines.
  std::optional<std::string> handle_line(std::string_view line);

 private:
  Requester& requester_;
};

// The tools as "tools/list" lists them.
Json mcp_tools();

}  // namespace lw::cli
