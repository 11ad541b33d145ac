#include "os/task_command.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "common/gcc12_string_warnings.h"
#include "common/text.h"
#include "common/utf16.h"

namespace lw::os {
namespace {

bool same_switch(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

// The five entities the task definition is written with; anything else stays as written.
std::string xml_unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    bool done = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out.push_back(c);
        i += entity.size();
        done = true;
        break;
      }
    }
    if (!done) out.push_back(text[i++]);
  }
  return out;
}

// The text of the first <tag> element inside `within`, unescaped.
LW_GCC12_STRING_WARNINGS_OFF
std::optional<std::string> element_text(std::string_view within, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = within.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = within.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return xml_unescape(within.substr(start + open.size(), end - start - open.size()));
}
LW_GCC12_STRING_WARNINGS_ON

}  // namespace

std::string scheduler_failure(std::string_view program, std::string_view output, std::string_view errors) {
  const auto clean = [](std::string_view text) { return trim(utf8_encode(utf8_decode(text))); };
  return std::string(program) + ": " + clean(output) + clean(errors);
}

TaskCommand parse_task_command(const std::vector<std::string>& args) {
  TaskCommand command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool has_value = i + 1 < args.size();
    if (i == 0 && same_switch(word, "/CREATE")) {
      command.verb = TaskCommand::Verb::kCreate;
    } else if (i == 0 && same_switch(word, "/QUERY")) {
      command.verb = TaskCommand::Verb::kQuery;
    } else if (i == 0 && same_switch(word, "/DELETE")) {
      command.verb = TaskCommand::Verb::kDelete;
    } else if (i > 0 && same_switch(word, "/F")) {
      command.force = true;
    } else if (i > 0 && has_value && same_switch(word, "/TN")) {
      command.name = args[++i];
    } else if (i > 0 && has_value && same_switch(word, "/XML")) {
      command.xml = std::filesystem::path(std::u8string(args[i + 1].begin(), args[i + 1].end()));
      ++i;
    } else {
      command.verb = TaskCommand::Verb::kOther;
      command.unknown = word;
      return command;
    }
  }
  // Every verb names its task; /Create takes its definition from a file.
  if (command.name.empty() || (command.verb == TaskCommand::Verb::kCreate) != command.xml.has_value()) {
    command.verb = TaskCommand::Verb::kOther;
  }
  return command;
}

std::optional<TaskFile> parse_task_text(std::string xml) {
  const std::size_t exec = xml.find("<Exec>");
  if (exec == std::string::npos) return std::nullopt;
  const std::string_view action = std::string_view(xml).substr(exec);
  auto command = element_text(action, "Command");
  if (!command) return std::nullopt;
  TaskFile file;
  file.command = std::move(*command);
  file.arguments = element_text(action, "Arguments").value_or("");
  file.description = element_text(xml, "Description").value_or("");
  file.xml = std::move(xml);
  return file;
}

std::optional<TaskFile> read_task_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto text = utf8_from_utf16le_with_bom(bytes);
  if (!text) return std::nullopt;
  return parse_task_text(std::move(*text));
}

}  // namespace lw::os
