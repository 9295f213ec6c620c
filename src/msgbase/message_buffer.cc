// The message buffer the scanners share, and the reading of a name field.

#include <algorithm>
#include <cstring>

#include "msgbase/msgbase.h"
#include "userlist/userlist.h"

namespace talvens {

bool message_buffer_alloc(MESSAGE_BUFFER& buffer) {
  buffer.bytes =
      static_cast<char*>(alloc_after_spill(MSGTEXT_SIZE, "TALVENS: Memory Full - Making Temp File"));
  if (buffer.bytes == nullptr) return false;
  std::memset(buffer.bytes, 0, MSGTEXT_SIZE);
  buffer.dirty = 0;
  return true;
}

void message_buffer_free(MESSAGE_BUFFER& buffer) {
  mem_free(buffer.bytes);
  buffer.bytes = nullptr;
  buffer.dirty = 0;
}

void message_buffer_settle(MESSAGE_BUFFER& buffer, std::size_t count, std::size_t reach) {
  if (buffer.dirty <= count) {
    buffer.dirty = count;
    return;
  }
  // Bytes beyond `reach` may stay as they are until a message reaches them.
  std::size_t end = std::min(buffer.dirty, reach);
  if (end > count) std::memset(buffer.bytes + count, 0, end - count);
  if (buffer.dirty <= reach) buffer.dirty = count;
}

std::string_view name_field(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, '\0', width);
  return std::string_view(field, nul == nullptr ? width : static_cast<std::size_t>(
                                                              static_cast<const char*>(nul) - field));
}

}  // namespace talvens
