// Which values of a hand-edited config.json the read rules do not take as written, each
// named in a few words for the person: a word that is no mode, a number beyond its range,
// a list element that is dropped, a member that is no setting at all.
#pragma once

#include <string>
#include <vector>

#include "common/json_file.h"
#include "settings/config.h"

namespace lw {

// How the person is told what happened instead: on a reload the value in force stays
// ("kept balanced"); at start-up the default is used ("balanced used").
enum class InsteadOf { kKeptInForce, kDefaultUsed };

// Looks at every member of `file`, a config.json object. Where a member's value cannot be
// taken at all (the wrong JSON type, a word that matches nothing, a check-in interval
// outside the four, a list that is no list), `patched` gets the value of `in_force` for
// it, so the settings keep that value; numbers out of range are clamped and list
// elements dropped, as the tolerant reader does. Returns one phrase per value, in file
// order: `preset "turbo" is not a preset: longest, balanced or speed (kept balanced)`.
std::vector<std::string> values_not_taken(const OrderedJson& file, const Config& in_force, OrderedJson& patched,
                                          InsteadOf instead);

}  // namespace lw
