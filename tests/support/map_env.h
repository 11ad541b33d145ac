// Environment variables from a map, for code that reads the environment through the seam.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "os/os.h"

namespace lw::test {

class MapEnvironment : public os::Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get(const std::string& name) override {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace lw::test
