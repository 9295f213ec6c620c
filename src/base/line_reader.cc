// The line reader of all line-oriented input.

#include <cstring>

#include "base/base.h"

namespace talvens {

namespace {

constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
constexpr std::size_t BYTE_ORDER_MARK_SIZE = 3;

std::int16_t read_line(STREAM* file, std::span<char> line, bool pass_byte_order_mark) {
  if (user_debug) console("TALVENS: Debug: getline");
  const std::size_t room = line.empty() ? 0 : line.size() - 1;
  std::size_t length = 0;
  bool any = false;
  // After a control byte the rest of the line is no part of it: a tab
  // starts a comment wherever it stands, so nothing after one is ever
  // carried out.
  bool content_ended = false;
  for (;;) {
    int c = stream_getc(file);
    if (c == EOF) {
      // A last line without a line end is still a line.
      if (!any) return -1;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (c < 0x20) content_ended = true;
    // Past the buffer the rest of the line is read and dropped.
    if (content_ended || length >= room) continue;
    line[length++] = static_cast<char>(c);
    if (pass_byte_order_mark && length == BYTE_ORDER_MARK_SIZE) {
      pass_byte_order_mark = false;
      if (std::memcmp(line.data(), BYTE_ORDER_MARK, BYTE_ORDER_MARK_SIZE) == 0) length = 0;
    }
  }
  if (!line.empty()) line[length] = '\0';
  return static_cast<std::int16_t>(length);
}

}  // namespace

std::int16_t getline(STREAM* file, std::span<char> line) { return read_line(file, line, false); }

std::int16_t getline_after_bom(STREAM* file, std::span<char> line) {
  return read_line(file, line, true);
}

}  // namespace talvens
