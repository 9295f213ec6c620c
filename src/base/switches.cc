// The global switches of the configuration.

#include "base/base.h"

namespace talvens {

std::uint16_t user_debug;
std::uint16_t use_buffers;

void base_reset() {
  user_debug = 0;
  use_buffers = 0;
}

}  // namespace talvens
