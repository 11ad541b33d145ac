// The settings offered to agents: what each one does, which values it takes and what it
// is now. The "schema" command answers with it and "set" accepts exactly these keys.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json_file.h"
#include "settings/config.h"

namespace lw {

struct CatalogueEntry {
  const char* key;
  const char* type;  // "enum", "bool", "int" or "string"
  std::vector<const char*> allowed;  // empty: no list (ntfy_topic)
  const char* category;
  const char* description;
  const char* note;  // nullptr: none
  Json (*current)(const Config&);
};

const std::vector<CatalogueEntry>& settings_catalogue();

// The keys in catalogue order, for the error message of "set".
std::vector<std::string> catalogue_keys();

// The "schema" reply.
Json schema_reply(const Config& config, const std::filesystem::path& config_file);

}  // namespace lw
