// What every layer above the platform shares: the exit codes and the one way
// a run ends, the global switches, the line reader, the walk over a search's
// matches, and the text helpers of names, keywords and numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace talvens {

// ---- Exit codes ------------------------------------------------------------
// Each failure code belongs to exactly one call site.  The process itself
// only ever ends with errorlevel 0 or 1.

enum EXIT_CODE : std::int16_t {
  EXIT_OK = 0,
  EXIT_TEMP_FILES_EXIST = 1,
  EXIT_NO_DEFAULT_CONFIG = 2,
  EXIT_CONFIG_OPEN = 3,
  EXIT_CONFIG_CLOSE = 4,
  EXIT_SAMPLE_CREATE = 5,
  EXIT_SAMPLE_CLOSE = 6,
  EXIT_SQUISH_ALLOC = 7,
  EXIT_SQUISH_OPEN = 8,
  EXIT_SQUISH_CLOSE = 9,
  EXIT_FIDO_ALLOC = 10,
  EXIT_FIDO_OPEN = 11,
  EXIT_FIDO_CLOSE = 12,
  // 13 is never raised.
  EXIT_NODELIST_ALLOC = 14,
  EXIT_NODELIST_OPEN = 15,
  EXIT_NODELIST_ATTACH = 16,
  EXIT_NODELIST_CLOSE_NO_ZONE = 17,
  EXIT_NODELIST_CLOSE_NO_REGION = 18,
  EXIT_NODELIST_CLOSE_NO_NET = 19,
  EXIT_NODELIST_CLOSE = 20,
  EXIT_PVTLIST_ALLOC = 21,
  EXIT_PVTLIST_OPEN = 22,
  EXIT_PVTLIST_ATTACH = 23,
  EXIT_PVTLIST_CLOSE = 24,
  EXIT_OLDLIST_ALLOC = 25,
  EXIT_OLDLIST_OPEN = 26,
  EXIT_OLDLIST_ATTACH = 27,
  EXIT_OLDLIST_CLOSE = 28,
  EXIT_COPY_OPEN_IN = 29,
  EXIT_COPY_OPEN_OUT = 30,
  EXIT_COPY_CLOSE_IN = 31,
  EXIT_COPY_CLOSE_OUT = 32,
  EXIT_MERGE_NO_FILES = 33,
  EXIT_COMBINE_OPEN_IN1 = 34,
  EXIT_COMBINE_OPEN_IN2 = 35,
  EXIT_COMBINE_OPEN_OUT = 36,
  EXIT_COMBINE_ALLOC_IN1 = 37,
  EXIT_COMBINE_ALLOC_IN2 = 38,
  EXIT_COMBINE_ALLOC_OUT = 39,
  EXIT_COMBINE_ATTACH_IN1 = 40,
  EXIT_COMBINE_ATTACH_IN2 = 41,
  EXIT_COMBINE_ATTACH_OUT = 42,
  // 43 is never raised.
  EXIT_COMBINE_CLOSE_IN1 = 44,
  EXIT_COMBINE_CLOSE_IN2 = 45,
  EXIT_COMBINE_CLOSE_OUT = 46,
  EXIT_TOO_MANY_TEMPS = 47,
  EXIT_WRITE_OPEN = 48,
  EXIT_WRITE_ATTACH = 49,
  EXIT_WRITE_CLOSE = 50,
  EXIT_ALLOC_MEMBER = 51,
  EXIT_ALLOC_NAME = 52,
  EXIT_DIRECTORY_IN_USE = 53,
  EXIT_OUTPUT_IS_INPUT = 54,
  EXIT_STOPPED_BY_SIGNAL = 55,
  EXIT_POINTLIST_ALLOC = 56,
  EXIT_POINTLIST_OPEN = 57,
  EXIT_POINTLIST_ATTACH = 58,
  EXIT_POINTLIST_CLOSE = 59,
  EXIT_JAM_ALLOC = 60,
  EXIT_JAM_OPEN_JHR = 61,
  EXIT_JAM_OPEN_JDX = 62,
  EXIT_JAM_OPEN_JDT = 63,
  EXIT_JAM_CLOSE_JDT = 64,
  EXIT_JAM_CLOSE_JDX = 65,
  EXIT_JAM_CLOSE_JHR = 66,
  EXIT_ARCHIVE_UNSUPPORTED = 67,
  EXIT_ARCHIVE_DAMAGED = 68,
  EXIT_EXCLUDE_OPEN = 69,
  EXIT_EXCLUDE_ALLOC = 70,
  EXIT_EXCLUDE_CLOSE = 71,
  EXIT_CONFIG_LINE_TOO_LONG = 72,
  EXIT_OUT_OF_MEMORY = 73,
};

// Makes memory that cannot be had outside the count fail as counted memory
// does: the reserve is let go (see release_memory_reserve) and the run goes
// on short of memory; when that is spent too, the run ends with
// "TALVENS: Error: Out Of Memory" (code 73), never by an abort.  A helper
// thread cannot end the run: there the allocation fails as it would have,
// and the work it shared in says so to the thread that ends the run with
// exit_out_of_memory.
void catch_memory_exhaustion();
[[noreturn]] void exit_out_of_memory();

// Reports the outcome and ends the process with errorlevel 0 (status 0) or
// 1 (any failure code).
[[noreturn]] void myexit(std::int16_t status);
// Prints one line (an error line, as a whole literal format so that a grep
// finds it), then ends the run as myexit(status) does.
[[noreturn]] void exit_after(std::int16_t status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// ---- Switches ----------------------------------------------------------------
// Set by the configuration's `debug` and `buffers` lines; zero at start.
extern std::uint16_t user_debug;   // debug tracing: 0 off, 0xFFFF on
extern std::uint16_t use_buffers;  // large stream buffers: 0 off, 0xFFFF on

inline constexpr std::uint16_t SWITCH_ON = 0xFFFF;
inline constexpr std::uint16_t SWITCH_OFF = 0;

// Puts both switches back to off.
void base_reset();

// ---- Line reader -----------------------------------------------------------
// Reads one line into `line`: the line's length, or -1 when the input has
// ended.  A line ends at a line feed, which is consumed.  Its content ends
// at the first other byte below 0x20 (a tab, a NUL, a CR of a binary
// stream): that byte and the rest of the line up to its line feed are read
// and dropped.  Every other byte, 0x80 to 0xFF included, is content.  A last
// line without a line end is still a line.  A line longer than the buffer
// (its size less one for the NUL) is cut there and the rest of that line is
// dropped.
std::int16_t getline(STREAM* file, std::span<char> line);
// As getline, for the first line of a file that may begin with a UTF-8 byte
// order mark (EF BB BF): the mark is passed over.  `line` must hold at least
// three characters and the NUL.
std::int16_t getline_after_bom(STREAM* file, std::span<char> line);

// ---- Console lines kept in tables ----------------------------------------------
// A console format that takes one text as "%.*s" and holds no other
// conversion, checked when the program is compiled, so that a reader may
// keep its lines in a table and still have them checked.
struct TEXT_FORMAT {
  consteval TEXT_FORMAT(const char* text) : format(text) {
    int conversions = 0;
    for (const char* c = text; *c != '\0'; ++c) {
      if (*c != '%') continue;
      if (c[1] != '.' || c[2] != '*' || c[3] != 's') throw "only %.*s may stand in the format";
      ++conversions;
      c += 3;
    }
    if (conversions != 1) throw "the format takes exactly one text";
  }
  const char* format;
};
// Prints `format` with `text` in the place of its "%.*s".
void console_text(TEXT_FORMAT format, std::string_view text);
// Prints that line, then ends the run as myexit(status) does.
[[noreturn]] void exit_after_text(std::int16_t status, TEXT_FORMAT format, std::string_view text);

// ---- The files a search matches --------------------------------------------
// What walk_matches says of a search that hands on no file (a typo in a
// path): "TALVENS: Warning: Nothing Found For <filespec>", or nothing.
enum class NOTHING_FOUND : bool { warned, quiet };
// Hands each file that `filespec` matches to `visit`, in search order: its
// path (`dir` followed by its name) and the search (its name, size and time
// are the match's), but those that `wanted`, when given, turns away.  Then
// `at_end`, when given, while the search still stands (a file it listed
// is opened without a look of its own): a visitor that holds files back
// takes them there.
void walk_matches(std::string_view filespec, std::string_view dir,
                  const std::function<void(const std::string& path, const FIND_DATA& found)>& visit,
                  bool (*wanted)(std::string_view name) = nullptr,
                  NOTHING_FOUND nothing_found = NOTHING_FOUND::warned,
                  const std::function<void()>& at_end = {});

// After an open of a file a search listed that failed: when the failure is
// that the file does not exist (gone before it could be read), prints
// "TALVENS: Warning: <path> Vanished Before It Could Be Read" and returns,
// so that the caller passes the file over; otherwise ends the run with
// `open_line` (`open_code`).
void report_vanished(std::string_view path, std::int16_t open_code, TEXT_FORMAT open_line);

// ---- Text ------------------------------------------------------------------
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A blank as the C library's isspace sees one in the "C" locale.
inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// a-z mapped to A-Z; every other byte as it is.
inline unsigned upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32u : c; }

// Eight bytes of text in memory order, as one word.
inline std::uint64_t load_word(const char* text) {
  std::uint64_t word;
  std::memcpy(&word, text, sizeof word);
  return word;
}
// upper() on each of a word's eight bytes: a-z made capitals, every other
// byte, 0x80 to 0xFF included, left as it is.
inline std::uint64_t upper_word(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGH = ONES * 0x80;
  const std::uint64_t low = word & ~HIGH;
  const std::uint64_t from_a = low + ONES * (0x80 - 'a');      // high bit: low >= 'a'
  const std::uint64_t past_z = low + ONES * (0x80 - 'z' - 1);  // high bit: low > 'z'
  const std::uint64_t lower = from_a & ~past_z & ~word & HIGH;
  return word ^ (lower >> 2);
}

// Case-blind order: bytes as unsigned values, a-z mapped to A-Z; a text
// that ends first sorts first.
int compare_blind(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix`, compared case-blind over the prefix's
// length.
bool begins_blind(std::string_view text, std::string_view prefix);

// Reads a number as "%d" does (blanks, a sign, digits) from [at, end),
// advancing `at` past it; false when none stands there.  `value` is -1 for a
// number outside 0 to 32767, which no address holds.
inline bool read_address_number(const char*& at, const char* end, std::int32_t& value) {
  constexpr std::int32_t ADDRESS_NUMBER_MAX = 32767;
  const char* p = at;
  while (p != end && is_blank(*p)) ++p;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  if (p == end || !is_digit(*p)) return false;
  // Past the largest a digit more cannot bring it back.
  std::int32_t magnitude = 0;
  for (; p != end && is_digit(*p); ++p)
    if (magnitude <= ADDRESS_NUMBER_MAX) magnitude = magnitude * 10 + (*p - '0');
  value = (negative && magnitude != 0) || magnitude > ADDRESS_NUMBER_MAX ? -1 : magnitude;
  at = p;
  return true;
}

// Reads an optionally signed decimal integer after any blanks, as "%d"
// does, advancing `text` past it.  A number outside the 16-bit range is
// taken modulo 65 536, as a cast to a 16-bit integer gives.
bool scan_int16(std::string_view& text, std::int16_t& value);

}  // namespace talvens
