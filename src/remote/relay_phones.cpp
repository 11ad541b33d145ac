#include "remote/relay_phones.h"

#include <utility>

#include "remote/relay_sealing.h"

namespace lw::remote {

std::vector<UsablePhone> usable_phones(const std::vector<Phone>& phones) {
  std::vector<UsablePhone> usable;
  for (const Phone& phone : phones) {
    if (phone.key.size() != kKeySize) continue;
    auto command_topic = topic_for(kCommandLabel, phone.key);
    auto reply_topic = topic_for(kReplyLabel, phone.key);
    if (!command_topic || !reply_topic) continue;
    usable.push_back({phone.id, phone.key, std::move(*command_topic), std::move(*reply_topic)});
  }
  return usable;
}

}  // namespace lw::remote
