// The nodelist's token reader: runs of non-blanks, as the entries are
// written without blanks, with comment lines passed over.
//
// The bytes the stream has read ahead are scanned where they lie; the
// stream is asked for more only when they run out.

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "nodelist/nodelist.h"

namespace talvens {

namespace {

// The first blank in [at, end), or end.  Eight bytes are looked at a time
// for one below '!' (every blank is); such a byte that is no blank (a
// control character) is stepped over.
const char* find_blank(const char* at, const char* const end) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGHS = 0x8080808080808080u;
  for (;;) {
    while (end - at >= 8) {
      const std::uint64_t word = load_word(at);
      // A byte's high bit is set here when it lies below '!', and the
      // lowest such byte is found exactly (a borrow only runs upwards).
      const std::uint64_t low = (word - ONES * '!') & ~word & HIGHS;
      if (low != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          at += __builtin_ctzll(low) / 8;
        }
        break;
      }
      at += 8;
    }
    while (at != end && static_cast<unsigned char>(*at) > ' ') ++at;
    if (at == end || is_blank(*at)) return at;
    ++at;
  }
}

}  // namespace

namespace {

// The bytes after those the text holds: the next read of its input.  At
// the end of the input the text stays empty.
int refill(NL_TEXT& text) {
  const int c = text.then != nullptr ? nl_refill(*text.then) : EOF;
  if (c == EOF) {
    text.next = text.end;
    return EOF;
  }
  text.next = text.then->next;
  text.end = text.then->end;
  return c;
}

}  // namespace

int read_nl_token(NL_INPUT& nodelist, char (&line)[NL_TOKEN_MAX + 1]) {
  NL_TEXT text{nodelist.next, nodelist.end, &nodelist};
  const int length = read_nl_token(text, line);
  nodelist.next = text.next;
  nodelist.end = text.end;
  return length;
}

int read_nl_token(NL_TEXT& nodelist, char (&line)[NL_TOKEN_MAX + 1]) {
  for (;;) {
    // Past the blanks to the first byte of a word.
    int c;
    for (;;) {
      const char* at = nodelist.next;
      const char* const end = nodelist.end;
      while (at != end && is_blank(*at)) ++at;
      if (at != end) {
        c = static_cast<unsigned char>(*at);
        nodelist.next = at + 1;
        break;
      }
      nodelist.next = at;
      c = refill(nodelist);
      if (c == EOF) return -1;
      if (!is_blank(static_cast<char>(c))) break;
    }
    if (c == ';') {
      // A comment runs to the end of its line: words in it that look like
      // entries ("Boss,2:5020/xxx", ",1,...") are no entries, and a word
      // such as "Zone," there neither ends a section nor is skipped.
      for (;;) {
        const std::size_t left = static_cast<std::size_t>(nodelist.end - nodelist.next);
        const void* line_end = left != 0 ? std::memchr(nodelist.next, '\n', left) : nullptr;
        if (line_end != nullptr) {
          nodelist.next = static_cast<const char*>(line_end) + 1;
          break;
        }
        nodelist.next = nodelist.end;
        c = refill(nodelist);
        if (c == EOF || c == '\n') break;
      }
      continue;
    }
    std::size_t length = 0;
    line[length++] = static_cast<char>(c);
    for (;;) {
      const char* const start = nodelist.next;
      const char* const end = nodelist.end;
      const char* const at = find_blank(start, end);
      // The rest of an over-long run is dropped rather than handed on as a
      // token of its own: a tail that happened to begin with "," or "Zone,"
      // would be taken for an entry or end the section being read.
      const std::size_t run = static_cast<std::size_t>(at - start);
      const std::size_t kept = run < NL_TOKEN_MAX - length ? run : NL_TOKEN_MAX - length;
      if (kept != 0) std::memcpy(line + length, start, kept);
      length += kept;
      if (at != end) {
        nodelist.next = at + 1;  // the blank that ends the word
        break;
      }
      nodelist.next = end;
      c = refill(nodelist);
      if (c == EOF || is_blank(static_cast<char>(c))) break;
      if (length < NL_TOKEN_MAX) line[length++] = static_cast<char>(c);
    }
    line[length] = '\0';
    return static_cast<int>(length);
  }
}

}  // namespace talvens
