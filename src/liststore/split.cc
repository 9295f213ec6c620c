// Address texts and the case-blind order.

#include "liststore/liststore.h"
#include "platform/platform.h"

namespace talvens {

namespace {
// Compares texts without regard to ASCII case and turns address texts into four 16-bit numbers.
// split passes one shrinking view to scan_int16 for each number and takes off the separators
// itself. Only a-z are folded, so the order does not depend on a locale.
unsigned upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32u : c; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

int compare_blind(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned x = upper(static_cast<unsigned char>(a[i]));
    unsigned y = upper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool begins_blind(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && compare_blind(text.substr(0, prefix.size()), prefix) == 0;
}

bool scan_int16(std::string_view& text, std::int16_t& value) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  std::uint32_t v = 0;
  // Masking at each digit keeps `v` from overflowing however long the number is: "70000" ends as
  // 4464.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    v = (v * 10 + static_cast<std::uint32_t>(text[i++] - '0')) & 0xFFFF;
  if (negative) v = (0x10000 - v) & 0xFFFF;
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  text.remove_prefix(i);
  return true;
}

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
    // Whatever follows the last number read is ignored: "2:250/1@net" gives 2:250/1 with point 0.
    if (i == 3 || s.empty() || s.front() != separators[i]) break;
    s.remove_prefix(1);
  }
  // "2:250" yields only two numbers, so all four go back to 0, and add_reversed refuses it for its
  // zone.
  if (read < 3) z = net = node = p = 0;
}

}  // namespace talvens
