#include "procs/agent_rules.h"

#include <algorithm>

namespace lw {

bool is_lidwarden_program(std::string_view name) { return name == "lidwarden" || name == "lidwarden-app"; }

bool is_agent_daemon(const ProcessInfo& p) {
  if (p.name != "codex" || p.args.size() < 3 || p.args[1] != "app-server") return false;
  // A `codex app-server` on standard input and output belongs to the editor that runs it,
  // and that one is a session of the person's.
  return p.args[2] == "daemon" || std::find(p.args.begin(), p.args.end(), "--managed-daemon") != p.args.end();
}

void marker_text(const ProcessInfo& p, std::string& text) {
  text.clear();
  for (std::size_t i = 0; i < p.args.size() && i < 4; ++i) {
    if (i > 0) text += ' ';
    text += p.args[i];
  }
  if (p.script) {
    text += ' ';
    text += *p.script;
  }
}

}  // namespace lw
