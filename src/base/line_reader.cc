// The line reader of all line-oriented input.

#include "base/base.h"

namespace talvens {

std::int16_t getline(STREAM* file, std::span<char> line) {
  if (user_debug) console("TALVENS: Debug: getline");
  const std::size_t room = line.empty() ? 0 : line.size() - 1;
  std::size_t length = 0;
  bool any = false;
  for (;;) {
    int c = stream_getc(file);
    if (c == EOF) {
      // A last line without a line end is still a line.
      if (!any) return -1;
      break;
    }
    any = true;
    if (c < 0x20) break;
    // Past the buffer the rest of the line is read and dropped.
    if (length < room) line[length++] = static_cast<char>(c);
  }
  if (!line.empty()) line[length] = '\0';
  return static_cast<std::int16_t>(length);
}

}  // namespace talvens
