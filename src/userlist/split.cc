// Address texts.

#include <algorithm>

#include "userlist/userlist.h"

namespace talvens {

// Adds only the debug line to read_address; address_fits calls that one directly, so its check
// prints no split line.
void split(std::string_view s, std::int16_t& z, std::int16_t& net, std::int16_t& node,
           std::int16_t& p) {
  if (user_debug) console("TALVENS: Debug: split (%.*s)", static_cast<int>(s.size()), s.data());
  read_address(s, z, net, node, p);
}

void read_address(std::string_view s, std::int16_t& z, std::int16_t& net, std::int16_t& node,
                  std::int16_t& p) {
  std::int32_t numbers[4] = {0, 0, 0, 0};
  const char separators[3] = {':', '/', '.'};
  const char* at = s.data();
  const char* const end = at + s.size();
  int read = 0;
  bool readable = true;
  for (int i = 0; i < 4; ++i) {
    if (!read_address_number(at, end, numbers[i])) break;
    ++read;
    // One negative number spoils the whole address, even when three or more are read.
    readable = readable && numbers[i] >= 0;
    // 2:250/1@fidonet stops at the @ with three numbers read, leaving the point 0.
    if (i == 3 || at == end || *at != separators[i]) break;
    ++at;
  }
  // 2:250 yields just two numbers, so all four become 0; ready_address refuses zone 0.
  if (read < 3 || !readable) numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
  z = static_cast<std::int16_t>(numbers[0]);
  net = static_cast<std::int16_t>(numbers[1]);
  node = static_cast<std::int16_t>(numbers[2]);
  p = static_cast<std::int16_t>(numbers[3]);
}

}  // namespace talvens
