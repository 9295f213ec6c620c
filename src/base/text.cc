// Console lines kept in tables, the case-blind order and the number reader
// shared by every reader.

#include "base/base.h"

namespace talvens {

// Prints console lines whose format takes one text, and compares and reads texts held as string
// views. A view's length goes to the console ahead of its pointer, so the text needs no closing
// NUL. exit_after_text prints through console_text before it ends the run, and begins_blind leaves
// the case folding to compare_blind.
void console_text(TEXT_FORMAT format, std::string_view text) {
  // TEXT_FORMAT has checked the format when the program was compiled.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  console(format.format, static_cast<int>(text.size()), text.data());
#pragma GCC diagnostic pop
}

void exit_after_text(std::int16_t status, TEXT_FORMAT format, std::string_view text) {
  console_text(format, text);
  myexit(status);
}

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
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Nothing has been stored yet, so a failure leaves both `text` and `value` as they were.
  if (i >= text.size() || !is_digit(text[i])) return false;
  std::uint32_t v = 0;
  while (i < text.size() && is_digit(text[i]))
    v = (v * 10 + static_cast<std::uint32_t>(text[i++] - '0')) & 0xFFFF;
  // For "-5", 0x10000 - 5 is 65531, which the cast turns into -5; the mask brings "-0" back to 0.
  if (negative) v = (0x10000 - v) & 0xFFFF;
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  text.remove_prefix(i);
  return true;
}

}  // namespace talvens
