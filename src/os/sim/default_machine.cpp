#include "os/sim/sim_machine.h"

namespace lw::os {

OrderedJson default_machine() {
  OrderedJson m = OrderedJson::object();
  m["clock"] = {{"fixed_unix", nullptr}, {"offset_seconds", 0}};
  m["environment"] = OrderedJson::object();
  m["processes"] = OrderedJson::array();
  return m;
}

}  // namespace lw::os
