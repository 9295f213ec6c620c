// Address texts.

#include "userlist/userlist.h"

namespace talvens {

void split(std::string_view s, std::int16_t& z, std::int16_t& net, std::int16_t& node,
           std::int16_t& p) {
  if (user_debug) console("TALVENS: Debug: split (%.*s)", static_cast<int>(s.size()), s.data());
  z = net = node = p = 0;
  std::int16_t* places[4] = {&z, &net, &node, &p};
  const char separators[3] = {':', '/', '.'};
  int read = 0;
  for (int i = 0; i < 4; ++i) {
    if (!scan_int16(s, *places[i])) break;
    ++read;
    if (i == 3 || s.empty() || s.front() != separators[i]) break;
    s.remove_prefix(1);
  }
  if (read < 3) z = net = node = p = 0;
}

}  // namespace talvens
