// The phones phone control listens for: those with a valid key, with their topics.
#pragma once

#include <string>
#include <vector>

#include "remote/phones.h"

namespace lw::remote {

struct UsablePhone {
  std::string id;
  std::string key;  // the 32 plain bytes
  std::string command_topic;
  std::string reply_topic;
};

// In file order; phones without a valid key are left out, and every phone when the system
// cannot hash (no topic can be named then).
std::vector<UsablePhone> usable_phones(const std::vector<Phone>& phones);

}  // namespace lw::remote
