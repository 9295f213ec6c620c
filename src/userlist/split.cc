// Address texts.

#include <algorithm>

#include "userlist/userlist.h"

namespace talvens {

namespace {

constexpr std::int16_t ADDRESS_NUMBER_MAX = 32767;

// Reads a number as "%d" does (blanks, a sign, digits), advancing `s` past
// it.  `value` is -1 for a number outside 0 to 32767, which no address
// holds.
bool read_number(std::string_view& s, std::int32_t& value) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i == s.size() || !is_digit(s[i])) return false;
  std::int32_t magnitude = 0;
  for (; i < s.size() && is_digit(s[i]); ++i)
    magnitude = std::min(magnitude * 10 + (s[i] - '0'), ADDRESS_NUMBER_MAX + 1);
  value = (negative && magnitude != 0) || magnitude > ADDRESS_NUMBER_MAX ? -1 : magnitude;
  s.remove_prefix(i);
  return true;
}

}  // namespace

void split(std::string_view s, std::int16_t& z, std::int16_t& net, std::int16_t& node,
           std::int16_t& p) {
  if (user_debug) console("TALVENS: Debug: split (%.*s)", static_cast<int>(s.size()), s.data());
  std::int32_t numbers[4] = {0, 0, 0, 0};
  const char separators[3] = {':', '/', '.'};
  int read = 0;
  bool readable = true;
  for (int i = 0; i < 4; ++i) {
    if (!read_number(s, numbers[i])) break;
    ++read;
    readable = readable && numbers[i] >= 0;
    if (i == 3 || s.empty() || s.front() != separators[i]) break;
    s.remove_prefix(1);
  }
  if (read < 3 || !readable) numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
  z = static_cast<std::int16_t>(numbers[0]);
  net = static_cast<std::int16_t>(numbers[1]);
  node = static_cast<std::int16_t>(numbers[2]);
  p = static_cast<std::int16_t>(numbers[3]);
}

}  // namespace talvens
