/*
 * Chooses what happens to an app from its name: the person's rule first, then a fixed class list
 * weighed by the preset. action_for normalises its argument and passes it on to
 * action_for_app_name, which compares whole names exactly, so direct callers of the latter must
 * pass the normalised form. exempt_pids answers a separate question: which processes are left
 * alone whatever their name.
 */
#include "throttle/app_classes.h"

#include <algorithm>
#include <iterator>

#include "common/app_name.h"

namespace lw {
namespace {

template <std::size_t N>
bool among(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

constexpr std::string_view kMusicAndCalls[] = {"spotify", "vlc", "music.ui", "teams", "ms-teams", "zoom", "skype"};
constexpr std::string_view kChat[] = {"slack",  "discord",        "whatsapp", "telegram", "telegram-desktop",
                                      "signal", "signal-desktop", "element"};
constexpr std::string_view kOffice[] = {"thunderbird", "outlook",        "olk",     "winword",  "excel",
                                        "powerpnt",    "onenote",        "obsidian", "notion",  "figma",
                                        "figma-linux", "steam",          "steamwebhelper", "epicgameslauncher",
                                        "dropbox",     "onedrive",       "googledrivefs"};
constexpr std::string_view kBrowsers[] = {"chrome", "msedge",   "firefox",          "brave",        "opera",
                                          "vivaldi", "chromium", "chromium-browser", "google-chrome"};

// The browsers, then the office class, then music and calls.
bool on_slow_list(std::string_view name) {
  return among(kBrowsers, name) || among(kOffice, name) || among(kMusicAndCalls, name);
}

}  // namespace

AppRule action_for(std::string_view app, Preset preset, const std::map<std::string, AppRule>& rules) {
  return action_for_app_name(app_name_of(app), preset, rules);
}

AppRule action_for_app_name(std::string_view name, Preset preset, const std::map<std::string, AppRule>& rules) {
  if (!rules.empty()) {
    // A rule that is found wins under every preset, kSpeed included, and the class lists are then
    // not consulted.
    if (const auto rule = rules.find(std::string(name)); rule != rules.end()) return rule->second;
  }
  switch (preset) {
    case Preset::kLongest:
      // Music and calls must be tested first: on_slow_list contains them as well, so without this
      // line "spotify" would be slowed here, as it is under kBalanced.
      if (among(kMusicAndCalls, name)) return AppRule::kLeave;
      if (among(kChat, name) || among(kOffice, name)) return AppRule::kPause;
      // The other classes have returned by now, so only a browser can still match.
      return on_slow_list(name) ? AppRule::kSlow : AppRule::kLeave;
    case Preset::kBalanced:
      return on_slow_list(name) || among(kChat, name) ? AppRule::kSlow : AppRule::kLeave;
    case Preset::kSpeed:
      return AppRule::kLeave;
  }
  return AppRule::kLeave;
}

std::unordered_set<std::uint32_t> exempt_pids(const Snapshot& snapshot, const std::unordered_set<std::uint32_t>& claimed,
                                              const std::vector<std::uint32_t>& hold_pids) {
  std::unordered_set<std::uint32_t> pids = claimed;
  // Without holds the claimed set is already the answer, and the process tree need not be built.
  if (hold_pids.empty()) return pids;
  const ProcessTree tree(snapshot);
  for (const auto held : hold_pids) {
    for (const auto pid : tree.descendants(held)) pids.insert(pid);
  }
  return pids;
}

}  // namespace lw
