#include "procs/app_name.h"

#include "common/text.h"


namespace lw {

std::string app_name_of(std::string_view text) {
  const auto slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  std::string name = to_lower(text);
  // ".exe" alone is too short to strip: something must stand before the ending.
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

}  // namespace lw
