// The line reader of all line-oriented input.
//
// A line is taken a stretch at a time from the bytes the stream has read
// ahead: the stretch up to the first control byte is copied whole, and
// after a control byte other than the line end only the line end is
// looked for.

#include <cstdint>
#include <cstring>

#include "base/base.h"

namespace talvens {

namespace {

constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
constexpr std::size_t BYTE_ORDER_MARK_SIZE = 3;

// The first byte below 0x20 in [from, to), or `to`.  Eight bytes at a time:
// a word holds such a byte exactly when the test below leaves a high bit
// set (a false mark can only stand above a true one, so the byte-wise look
// that follows finds the true one first).
const char* find_control(const char* from, const char* to) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
  while (to - from >= 8) {
    const std::uint64_t word = load_word(from);
    if (((word - ONES * 0x20) & ~word & HIGHS) != 0) break;
    from += 8;
  }
  for (; from != to; ++from)
    if (static_cast<unsigned char>(*from) < 0x20) return from;
  return to;
}

struct LINE_STATE {
  std::span<char> line;
  std::size_t room;
  std::size_t length = 0;
  bool any = false;
  // After a control byte the rest of the line is no part of it: a tab
  // starts a comment wherever it stands, so nothing after one is ever
  // carried out.
  bool content_ended = false;
  bool pass_byte_order_mark;
};

// Takes one byte of the line; true when it ends the line.
bool take_byte(LINE_STATE& state, int c) {
  state.any = true;
  if (c == '\n') return true;
  if (c < 0x20) state.content_ended = true;
  // Past the buffer the rest of the line is read and dropped.
  if (state.content_ended || state.length >= state.room) return false;
  state.line[state.length++] = static_cast<char>(c);
  if (state.pass_byte_order_mark && state.length == BYTE_ORDER_MARK_SIZE) {
    state.pass_byte_order_mark = false;
    if (std::memcmp(state.line.data(), BYTE_ORDER_MARK, BYTE_ORDER_MARK_SIZE) == 0)
      state.length = 0;
  }
  return false;
}

// Takes what the stream has read ahead; true when the line end was among it.
bool take_read_ahead(LINE_STATE& state, STREAM* file) {
  const char* from = file->next;
  const char* to = file->end;
  state.any = true;
  if (!state.content_ended) {
    const char* stop = find_control(from, to);
    std::size_t count = static_cast<std::size_t>(stop - from);
    std::size_t free = state.room - state.length;
    if (count > free) count = free;
    if (count != 0) std::memcpy(state.line.data() + state.length, from, count);
    state.length += count;
    if (stop == to) {
      file->next = to;
      return false;
    }
    file->next = stop + 1;
    if (*stop == '\n') return true;
    state.content_ended = true;
    from = stop + 1;
    // Most often the CR of a CR LF.
    if (from != to && *from == '\n') {
      file->next = from + 1;
      return true;
    }
  }
  const void* line_end = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
  if (line_end == nullptr) {
    file->next = to;
    return false;
  }
  file->next = static_cast<const char*>(line_end) + 1;
  return true;
}

std::int16_t read_line(STREAM* file, std::span<char> line, bool pass_byte_order_mark) {
  if (user_debug) console("TALVENS: Debug: getline");
  LINE_STATE state{line, line.empty() ? 0 : line.size() - 1, 0, false, false,
                   pass_byte_order_mark};
  for (;;) {
    // Byte by byte while the first bytes may still be a byte order mark.
    bool by_byte = state.pass_byte_order_mark && !state.content_ended && state.length < state.room;
    if (file->next != file->end && !by_byte) {
      if (take_read_ahead(state, file)) break;
      continue;
    }
    int c = stream_getc(file);
    if (c == EOF) {
      // A last line without a line end is still a line.
      if (!state.any) return -1;
      break;
    }
    if (take_byte(state, c)) break;
  }
  if (!line.empty()) line[state.length] = '\0';
  return static_cast<std::int16_t>(state.length);
}

}  // namespace

std::int16_t getline(STREAM* file, std::span<char> line) { return read_line(file, line, false); }

std::int16_t getline_after_bom(STREAM* file, std::span<char> line) {
  return read_line(file, line, true);
}

}  // namespace talvens
