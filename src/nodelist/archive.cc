// Reading a nodelist out of the archive it travels in: telling an archive by
// its first bytes, picking the member that is the list, and decoding it (ZIP
// stored and deflate members through zlib, ARC's stored, packed, squeezed,
// crunched and squashed ones by the decoders below) with its size and CRC
// checked at its end.

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "base/base.h"
#include "nodelist/nodelist.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

constexpr const char* SPILL_NOTICE = "TALVENS: Not Enough Free Memory, Writing Temp File";

std::uint32_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return le16(bytes, at) | le16(bytes, at + 2) << 16;
}
std::uint64_t le64(std::string_view bytes, std::size_t at) {
  return le32(bytes, at) | static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32;
}

// The member's name as the console shows it: a control byte of the name
// (an escape sequence made up to rewrite the sysop's screen or log) is
// shown as '?'.
void set_member_name(ARCHIVE_MEMBER& member, std::string_view stored) {
  member.name.assign(stored);
  for (char& c : member.name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
}

// The most one read decodes (zlib counts in 32 bits).
constexpr std::size_t READ_MAX = std::size_t{1} << 30;

// What one member's decoding stops at: its end, or bytes that cannot be
// what the archive says.
constexpr int END = -1, BAD = -2;

// ---- ARC's decoders -----------------------------------------------------------

constexpr unsigned char ARC_MARK = 0x1A;
constexpr unsigned ARC_NAME_BYTES = 13;
constexpr std::size_t ARC_HEADER_OLD = 25;  // method 1: no original size
constexpr std::size_t ARC_HEADER = 29;
constexpr int DLE = 0x90;  // packed: 0x90 n repeats the byte before to n in all

// The Huffman tree of a squeezed member: node 0 is the root; a child below 0
// is the value -(child + 1), 256 ending the member.
constexpr int SQUEEZE_VALUES = 257;
constexpr int SQUEEZE_END = 256;
struct SQUEEZE {
  std::int16_t child[SQUEEZE_VALUES - 1][2];
  bool read = false;  // the tree is read at the start of the data
  bool ended = false;
  unsigned bits = 0, bits_left = 0;
};

// LZW as crunched (codes of 9 to 12 bits after a byte saying 12) and squashed
// (to 13 bits, no such byte) members hold it: codes low bits first, read in
// groups of eight codes of the width in force; a new width or a clear code
// starts a new group.  Code 256 clears the table, 257 is the first free one.
constexpr unsigned LZW_BITS_MAX = 13;
constexpr unsigned LZW_CODES = 1u << LZW_BITS_MAX;
constexpr unsigned LZW_CLEAR = 256, LZW_FIRST = 257, LZW_BITS_START = 9;
struct LZW {
  std::uint16_t prefix[LZW_CODES];
  std::uint8_t suffix[LZW_CODES];
  std::uint8_t stack[LZW_CODES + 1];  // one string, last byte first
  unsigned stacked;
  unsigned max_bits, bits, max_code, max_max, free_code;
  unsigned old_code, last_byte;
  bool begun, started, clear, ended;
  unsigned char group[LZW_BITS_MAX + 3];  // zero past what was read
  unsigned group_bits, offset;
};

struct RUNS {  // the run-length step of packed, squeezed and crunched members
  int last = 0;
  unsigned repeat = 0;
};

}  // namespace

struct ARCHIVE_STATE {
  HANDLE* archive;
  ARCHIVE_KIND kind;
  unsigned method;
  std::uint64_t data_at;  // the member's packed bytes in the archive
  std::uint64_t packed;
  std::uint64_t size;   // what the archive says it holds unpacked
  std::uint32_t crc;    // and their CRC
  std::uint64_t used;   // packed bytes peeked so far
  std::uint64_t made;   // bytes handed out
  std::uint32_t running;
  bool ended, broken;
  const unsigned char* in_next;  // packed bytes peeked and not yet decoded
  const unsigned char* in_end;
  z_stream zip;
  bool zip_ready;
  RUNS runs;
  SQUEEZE squeeze;
  LZW* lzw;  // crunched and squashed members, after the state in its block
};

namespace {

// ---- Packed bytes ---------------------------------------------------------------

// Peeks the member's next packed bytes: false at their end, or when the
// archive reads short where they must be (the member is then broken).
bool refill(ARCHIVE_STATE& s) {
  if (s.used >= s.packed) return false;
  const std::uint64_t left = s.packed - s.used;
  const std::string_view bytes =
      handle_peek(s.archive, s.data_at + s.used,
                  left < HANDLE_WINDOW_SIZE ? static_cast<std::size_t>(left) : HANDLE_WINDOW_SIZE);
  if (bytes.empty()) {
    s.broken = true;
    return false;
  }
  s.in_next = reinterpret_cast<const unsigned char*>(bytes.data());
  s.in_end = s.in_next + bytes.size();
  s.used += bytes.size();
  return true;
}

inline int packed_byte(ARCHIVE_STATE& s) {
  if (s.in_next == s.in_end && !refill(s)) return s.broken ? BAD : END;
  return *s.in_next++;
}

// Copies stored bytes.
std::size_t copy_stored(ARCHIVE_STATE& s, unsigned char* out, std::size_t room, int& stop) {
  std::size_t count = 0;
  while (count < room) {
    if (s.in_next == s.in_end && !refill(s)) {
      stop = s.broken ? BAD : END;
      break;
    }
    std::size_t take = static_cast<std::size_t>(s.in_end - s.in_next);
    if (take > room - count) take = room - count;
    std::memcpy(out + count, s.in_next, take);
    s.in_next += take;
    count += take;
  }
  return count;
}

// ---- Squeezed -------------------------------------------------------------------

int read_squeeze_tree(ARCHIVE_STATE& s) {
  SQUEEZE& q = s.squeeze;
  int low = packed_byte(s);
  int high = low < 0 ? low : packed_byte(s);
  if (high < 0) return high;
  const int nodes = static_cast<std::int16_t>(low | high << 8);
  if (nodes < 0 || nodes >= SQUEEZE_VALUES) return BAD;
  // An empty tree ends the member at its first bit.
  q.child[0][0] = q.child[0][1] = -(SQUEEZE_END + 1);
  for (int node = 0; node < nodes; ++node)
    for (int side = 0; side < 2; ++side) {
      low = packed_byte(s);
      high = low < 0 ? low : packed_byte(s);
      if (high < 0) return high == END ? BAD : high;
      const int child = static_cast<std::int16_t>(low | high << 8);
      if (child >= nodes || child < -SQUEEZE_VALUES) return BAD;
      q.child[node][side] = static_cast<std::int16_t>(child);
    }
  q.read = true;
  return 0;
}

int unsqueeze_byte(ARCHIVE_STATE& s) {
  SQUEEZE& q = s.squeeze;
  if (q.ended) return END;
  if (!q.read) {
    const int tree = read_squeeze_tree(s);
    if (tree < 0) return tree;
  }
  int node = 0;
  do {
    if (q.bits_left == 0) {
      const int c = packed_byte(s);
      if (c < 0) return c;
      q.bits = static_cast<unsigned>(c);
      q.bits_left = 8;
    }
    node = q.child[node][q.bits & 1];
    q.bits >>= 1;
    --q.bits_left;
  } while (node >= 0);
  const int value = -(node + 1);
  if (value == SQUEEZE_END) {
    q.ended = true;
    return END;
  }
  return value;
}

// ---- Crunched and squashed -------------------------------------------------------

void lzw_start(LZW& z, unsigned max_bits) {
  z.max_bits = max_bits;
  z.max_max = 1u << max_bits;
  z.bits = LZW_BITS_START;
  z.max_code = z.bits == max_bits ? z.max_max : (1u << z.bits) - 1;
  z.free_code = LZW_FIRST;
  z.stacked = 0;
  z.started = z.clear = z.ended = false;
  z.group_bits = z.offset = 0;
}

// The next code, or END when no whole code is left.
int lzw_code(ARCHIVE_STATE& s, LZW& z) {
  if (z.clear || z.free_code > z.max_code || z.offset + z.bits > z.group_bits) {
    if (z.free_code > z.max_code && z.bits < z.max_bits) {
      ++z.bits;
      z.max_code = z.bits == z.max_bits ? z.max_max : (1u << z.bits) - 1;
    }
    if (z.clear) {
      z.bits = LZW_BITS_START;
      z.max_code = z.bits == z.max_bits ? z.max_max : (1u << z.bits) - 1;
      z.clear = false;
    }
    unsigned got = 0;
    for (; got < z.bits; ++got) {
      const int c = packed_byte(s);
      if (c == BAD) return BAD;
      if (c < 0) break;
      z.group[got] = static_cast<unsigned char>(c);
    }
    for (unsigned rest = got; rest < sizeof z.group; ++rest) z.group[rest] = 0;
    z.group_bits = got * 8;
    z.offset = 0;
    if (z.bits > z.group_bits) return END;
  }
  const unsigned at = z.offset >> 3, shift = z.offset & 7;
  const std::uint32_t word = std::uint32_t{z.group[at]} | std::uint32_t{z.group[at + 1]} << 8 |
                             std::uint32_t{z.group[at + 2]} << 16;
  z.offset += z.bits;
  return static_cast<int>((word >> shift) & ((1u << z.bits) - 1));
}

int lzw_byte(ARCHIVE_STATE& s) {
  LZW& z = *s.lzw;
  if (z.stacked > 0) return z.stack[--z.stacked];
  if (z.ended) return END;
  if (!z.begun) {
    unsigned max_bits = LZW_BITS_MAX;
    if (s.method == 8) {
      const int c = packed_byte(s);
      if (c < 0) return c == END ? BAD : c;
      max_bits = static_cast<unsigned>(c);
      if (max_bits < LZW_BITS_START || max_bits > LZW_BITS_MAX) return BAD;
    }
    lzw_start(z, max_bits);
    z.begun = true;
  }
  int code = lzw_code(s, z);
  if (code < 0) {
    z.ended = true;
    return code;
  }
  if (!z.started) {  // the first code is a byte, and makes no string
    if (code >= 256) return BAD;
    z.started = true;
    z.old_code = z.last_byte = static_cast<unsigned>(code);
    return code;
  }
  if (static_cast<unsigned>(code) == LZW_CLEAR) {
    z.clear = true;
    z.free_code = LZW_FIRST - 1;  // the code after the clear makes a string no code reads
    code = lzw_code(s, z);
    if (code < 0) {
      z.ended = true;
      return code;
    }
    if (code >= 256) return BAD;
  }
  const unsigned in_code = static_cast<unsigned>(code);
  unsigned at = in_code;
  if (at >= z.free_code) {  // the string being made: the last one and its first byte
    if (at > z.free_code) return BAD;
    z.stack[z.stacked++] = static_cast<std::uint8_t>(z.last_byte);
    at = z.old_code;
  }
  while (at >= 256) {  // each string's prefix is an older code
    if (z.stacked >= LZW_CODES) return BAD;
    z.stack[z.stacked++] = z.suffix[at];
    at = z.prefix[at];
  }
  z.last_byte = at;
  if (z.free_code < z.max_max) {
    z.prefix[z.free_code] = static_cast<std::uint16_t>(z.old_code);
    z.suffix[z.free_code] = static_cast<std::uint8_t>(at);
    ++z.free_code;
  }
  z.old_code = in_code;
  return static_cast<int>(at);
}

// ---- Runs ------------------------------------------------------------------------

template <int (*SOURCE)(ARCHIVE_STATE&)>
int unpack_byte(ARCHIVE_STATE& s) {
  RUNS& r = s.runs;
  if (r.repeat > 0) {
    --r.repeat;
    return r.last;
  }
  for (;;) {
    const int c = SOURCE(s);
    if (c < 0) return c;
    if (c != DLE) return r.last = c;
    const int n = SOURCE(s);
    if (n < 0) return n;
    if (n == 0) return DLE;  // a 0x90 of the data; the byte before stays the one repeated
    if (n == 1) continue;
    r.repeat = static_cast<unsigned>(n - 2);
    return r.last;
  }
}

template <int (*NEXT)(ARCHIVE_STATE&)>
std::size_t decode_bytes(ARCHIVE_STATE& s, unsigned char* out, std::size_t room, int& stop) {
  std::size_t count = 0;
  while (count < room) {
    const int c = NEXT(s);
    if (c < 0) {
      stop = c;
      break;
    }
    out[count++] = static_cast<unsigned char>(c);
  }
  return count;
}

std::uint16_t crc16_arc(std::uint16_t crc, const unsigned char* bytes, std::size_t count) {
  static const auto TABLE = [] {
    struct {
      std::uint16_t entry[256];
    } table{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001u : value >> 1;
      table.entry[i] = static_cast<std::uint16_t>(value);
    }
    return table;
  }();
  for (std::size_t i = 0; i < count; ++i)
    crc = static_cast<std::uint16_t>((crc >> 8) ^ TABLE.entry[(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

// ---- zlib through the counted allocator ------------------------------------------

voidpf zip_alloc(voidpf, uInt items, uInt size) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(items) * size;
  if (bytes > 0xFFFFFFFFu) return nullptr;
  return alloc_after_spill(static_cast<std::size_t>(bytes), SPILL_NOTICE);
}
void zip_free(voidpf, voidpf block) { mem_free(block); }

std::size_t inflate_bytes(ARCHIVE_STATE& s, unsigned char* out, std::size_t room, int& stop) {
  z_stream& z = s.zip;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  while (z.avail_out > 0) {
    // At the end of the packed bytes inflate is still called: the stream
    // may end without taking more.
    if (s.in_next == s.in_end && !refill(s) && s.broken) {
      stop = BAD;
      break;
    }
    z.next_in = const_cast<Bytef*>(s.in_next);
    z.avail_in = static_cast<uInt>(s.in_end - s.in_next);
    const int result = inflate(&z, Z_NO_FLUSH);
    s.in_next = z.next_in;
    if (result == Z_STREAM_END) {
      stop = END;
      break;
    }
    if (result != Z_OK) {  // no way on: bytes that do not inflate, or none left inside the stream
      stop = BAD;
      break;
    }
  }
  return room - z.avail_out;
}

// ---- The member's state ------------------------------------------------------------

void start_over(ARCHIVE_STATE& s) {
  s.used = s.made = 0;
  s.running = 0;
  s.ended = s.broken = false;
  s.in_next = s.in_end = nullptr;
  s.runs = RUNS{};
  s.squeeze.read = s.squeeze.ended = false;
  s.squeeze.bits = s.squeeze.bits_left = 0;
  if (s.lzw != nullptr) {
    s.lzw->begun = s.lzw->ended = false;
    s.lzw->stacked = 0;
  }
}

ARCHIVE_STATUS make_state(HANDLE* archive, ARCHIVE_KIND kind, unsigned method,
                          std::uint64_t data_at, std::uint64_t packed, std::uint64_t size,
                          std::uint32_t crc, ARCHIVE_MEMBER& member) {
  const bool lzw = kind == ARCHIVE_KIND::arc && (method == 8 || method == 9);
  const std::size_t bytes = sizeof(ARCHIVE_STATE) + (lzw ? sizeof(LZW) : 0);
  void* block = alloc_after_spill(bytes, SPILL_NOTICE);
  if (block == nullptr) return ARCHIVE_STATUS::no_memory;
  auto* s = new (block) ARCHIVE_STATE{};
  s->archive = archive;
  s->kind = kind;
  s->method = method;
  s->data_at = data_at;
  s->packed = packed;
  s->size = size;
  s->crc = crc;
  if (lzw) s->lzw = new (static_cast<char*>(block) + sizeof(ARCHIVE_STATE)) LZW{};
  start_over(*s);
  member.state = s;
  if (kind == ARCHIVE_KIND::zip && method == 8) {
    s->zip.zalloc = zip_alloc;
    s->zip.zfree = zip_free;
    s->zip.opaque = nullptr;
    // The window is taken now (setting an empty dictionary allocates it), so
    // that reading allocates nothing.
    static const Bytef NONE = 0;
    if (inflateInit2(&s->zip, -MAX_WBITS) != Z_OK) {
      archive_close(member);
      return ARCHIVE_STATUS::no_memory;
    }
    s->zip_ready = true;
    if (inflateSetDictionary(&s->zip, &NONE, 0) != Z_OK) {
      archive_close(member);
      return ARCHIVE_STATUS::no_memory;
    }
  }
  return ARCHIVE_STATUS::ok;
}

// ---- ZIP's directory ------------------------------------------------------------

constexpr std::uint32_t ZIP_LOCAL = 0x04034B50, ZIP_CENTRAL = 0x02014B50, ZIP_END = 0x06054B50,
                        ZIP_END64 = 0x06064B50, ZIP_LOCATOR64 = 0x07064B50,
                        ZIP_DESCRIPTOR = 0x08074B50;
constexpr std::size_t ZIP_LOCAL_BYTES = 30, ZIP_CENTRAL_BYTES = 46, ZIP_END_BYTES = 22,
                      ZIP_END64_BYTES = 56, ZIP_LOCATOR64_BYTES = 20;
constexpr std::uint32_t ZIP_SATURATED = 0xFFFFFFFF;
constexpr unsigned ZIP_ENCRYPTED = 1, ZIP_DESCRIBED = 8;

struct ZIP_DIRECTORY {
  std::uint64_t at, end, entries;
};

// Where the central directory lies, from the end record (and its 64-bit
// form when the record's fields are full): false when none is found or it
// points outside the archive.
bool find_zip_directory(HANDLE* archive, ZIP_DIRECTORY& dir) {
  const std::uint64_t size = archive->size;
  if (size < ZIP_END_BYTES) return false;
  const std::size_t tail = size < HANDLE_WINDOW_SIZE ? static_cast<std::size_t>(size) : HANDLE_WINDOW_SIZE;
  const std::uint64_t tail_at = size - tail;
  const std::string_view bytes = handle_peek(archive, tail_at, tail);
  if (bytes.size() != tail) return false;
  // The last end record whose comment fits in the archive.
  std::size_t at = tail - ZIP_END_BYTES + 1;
  for (;;) {
    if (at == 0) return false;
    --at;
    if (le32(bytes, at) == ZIP_END && at + ZIP_END_BYTES + le16(bytes, at + 20) <= tail) break;
  }
  const std::uint64_t end_at = tail_at + at;
  dir.entries = le16(bytes, at + 10);
  std::uint64_t dir_size = le32(bytes, at + 12);
  dir.at = le32(bytes, at + 16);
  if (dir.entries == 0xFFFF || dir_size == ZIP_SATURATED || dir.at == ZIP_SATURATED) {
    if (end_at < ZIP_LOCATOR64_BYTES) return false;
    const std::string_view locator =
        handle_peek(archive, end_at - ZIP_LOCATOR64_BYTES, ZIP_LOCATOR64_BYTES);
    if (locator.size() != ZIP_LOCATOR64_BYTES || le32(locator, 0) != ZIP_LOCATOR64) return false;
    const std::uint64_t record_at = le64(locator, 8);
    if (record_at > end_at - ZIP_LOCATOR64_BYTES) return false;
    const std::string_view record = handle_peek(archive, record_at, ZIP_END64_BYTES);
    if (record.size() != ZIP_END64_BYTES || le32(record, 0) != ZIP_END64) return false;
    dir.entries = le64(record, 32);
    dir_size = le64(record, 40);
    dir.at = le64(record, 48);
  }
  if (dir.at > end_at || dir_size > end_at - dir.at) return false;
  dir.end = dir.at + dir_size;
  return true;
}

// One entry of the central directory.
struct ZIP_ENTRY {
  std::uint64_t at, next;  // the entry, and the one after it
  unsigned flags, method;
  std::uint32_t crc;
  std::uint64_t packed, size, local_at;
  std::string_view name;   // valid until the archive is read again
  std::uint64_t extra_at;  // the extra field
  unsigned extra_length;
};

// Reads the entry at `at`; false when it is no entry or runs past `end`.
bool read_zip_entry(HANDLE* archive, std::uint64_t at, std::uint64_t end, ZIP_ENTRY& entry) {
  if (at > end || end - at < ZIP_CENTRAL_BYTES) return false;
  const std::string_view head = handle_peek(archive, at, ZIP_CENTRAL_BYTES);
  if (head.size() != ZIP_CENTRAL_BYTES || le32(head, 0) != ZIP_CENTRAL) return false;
  entry.at = at;
  entry.flags = le16(head, 8);
  entry.method = le16(head, 10);
  entry.crc = le32(head, 16);
  entry.packed = le32(head, 20);
  entry.size = le32(head, 24);
  const unsigned name_length = le16(head, 28);
  entry.extra_length = le16(head, 30);
  const unsigned comment_length = le16(head, 32);
  entry.local_at = le32(head, 42);
  entry.extra_at = at + ZIP_CENTRAL_BYTES + name_length;
  entry.next = entry.extra_at + entry.extra_length + comment_length;
  if (entry.next > end) return false;
  entry.name = handle_peek(archive, at + ZIP_CENTRAL_BYTES, name_length);
  return entry.name.size() == name_length;
}

// The 64-bit sizes and offset of the entry's extra field, in the places
// where the entry's own fields are full.
bool widen_zip_entry(HANDLE* archive, ZIP_ENTRY& entry) {
  if (entry.size != ZIP_SATURATED && entry.packed != ZIP_SATURATED &&
      entry.local_at != ZIP_SATURATED)
    return true;
  const std::string_view extra = handle_peek(archive, entry.extra_at, entry.extra_length);
  if (extra.size() != entry.extra_length) return false;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t length = le16(extra, at + 2);
    if (at + 4 + length > extra.size()) return false;
    if (le16(extra, at) == 0x0001) {
      std::size_t field = at + 4;
      for (std::uint64_t* value : {&entry.size, &entry.packed, &entry.local_at}) {
        if (*value != ZIP_SATURATED) continue;
        if (field + 8 > at + 4 + length) return false;
        *value = le64(extra, field);
        field += 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return false;
}

ARCHIVE_STATUS open_zip(HANDLE* archive, ARCHIVE_MEMBER& member) {
  ZIP_DIRECTORY dir;
  if (!find_zip_directory(archive, dir)) return ARCHIVE_STATUS::damaged;
  // The first member whose name ends in three digits, else the first.
  ZIP_ENTRY entry, chosen;
  bool found = false;
  std::uint64_t at = dir.at;
  for (std::uint64_t i = 0; i < dir.entries; ++i, at = entry.next) {
    if (!read_zip_entry(archive, at, dir.end, entry)) return ARCHIVE_STATUS::damaged;
    if (!entry.name.empty() && entry.name.back() == '/') continue;  // a directory
    const bool digits = name_ends_in_three_digits(entry.name);
    if (!found || digits) {
      chosen = entry;
      found = true;
      if (digits) break;
    }
  }
  if (!found) return ARCHIVE_STATUS::damaged;
  // The name is peeked again: other peeks came since.
  if (!read_zip_entry(archive, chosen.at, dir.end, chosen)) return ARCHIVE_STATUS::damaged;
  set_member_name(member, chosen.name);
  if (!widen_zip_entry(archive, chosen)) return ARCHIVE_STATUS::damaged;

  const std::uint64_t size = archive->size;
  if (chosen.local_at > size || size - chosen.local_at < ZIP_LOCAL_BYTES)
    return ARCHIVE_STATUS::damaged;
  const std::string_view local = handle_peek(archive, chosen.local_at, ZIP_LOCAL_BYTES);
  if (local.size() != ZIP_LOCAL_BYTES || le32(local, 0) != ZIP_LOCAL)
    return ARCHIVE_STATUS::damaged;
  const unsigned flags = le16(local, 6);
  const unsigned method = le16(local, 8);
  const std::uint64_t data_at = chosen.local_at + ZIP_LOCAL_BYTES + le16(local, 26) + le16(local, 28);
  std::uint32_t crc = chosen.crc;
  std::uint64_t packed = chosen.packed, unpacked = chosen.size;
  if ((flags & ZIP_DESCRIBED) == 0) {
    // The local header's own figures, unless they are full (the 64-bit
    // ones stand in the directory too).
    crc = le32(local, 14);
    if (le32(local, 18) != ZIP_SATURATED) packed = le32(local, 18);
    if (le32(local, 22) != ZIP_SATURATED) unpacked = le32(local, 22);
  }
  if (((flags | chosen.flags) & ZIP_ENCRYPTED) != 0) {
    member.what = "Encrypted ZIP Member";
    return ARCHIVE_STATUS::unsupported;
  }
  if (method != 0 && method != 8) {
    char what[32];
    std::snprintf(what, sizeof what, "ZIP Method %u", method);
    member.what = what;
    return ARCHIVE_STATUS::unsupported;
  }
  if (data_at > size || packed > size - data_at) return ARCHIVE_STATUS::damaged;
  if (method == 0 && packed != unpacked) return ARCHIVE_STATUS::damaged;
  if ((flags & ZIP_DESCRIBED) != 0) {
    // The data descriptor after the data, with or without its signature,
    // says the same CRC as the directory.
    const std::string_view descriptor = handle_peek(archive, data_at + packed, 8);
    if (descriptor.size() < 4) return ARCHIVE_STATUS::damaged;
    const std::size_t crc_at = le32(descriptor, 0) == ZIP_DESCRIPTOR ? 4 : 0;
    if (descriptor.size() < crc_at + 4 || le32(descriptor, crc_at) != crc)
      return ARCHIVE_STATUS::damaged;
  }
  return make_state(archive, ARCHIVE_KIND::zip, method, data_at, packed, unpacked, crc, member);
}

// ---- ARC's members ------------------------------------------------------------------

ARCHIVE_STATUS open_arc(HANDLE* archive, ARCHIVE_MEMBER& member) {
  const std::uint64_t size = archive->size;
  bool found = false;
  std::uint64_t chosen_at = 0;
  for (std::uint64_t at = 0; at < size;) {
    const std::string_view head = handle_peek(archive, at, ARC_HEADER);
    if (head.size() < 2 || static_cast<unsigned char>(head[0]) != ARC_MARK)
      return ARCHIVE_STATUS::damaged;
    const unsigned method = static_cast<unsigned char>(head[1]);
    if (method == 0) break;  // the archive's end
    const std::size_t header = method == 1 ? ARC_HEADER_OLD : ARC_HEADER;
    if (head.size() < header) return ARCHIVE_STATUS::damaged;
    const std::uint64_t packed = le32(head, 15);
    if (packed > size - at - header) return ARCHIVE_STATUS::damaged;
    const std::string_view field = head.substr(2, ARC_NAME_BYTES);
    const std::string_view name = field.substr(0, field.find('\0'));
    const bool digits = name_ends_in_three_digits(name);
    if (!found || digits) {
      chosen_at = at;
      found = true;
      if (digits) break;
    }
    at += header + packed;
  }
  if (!found) return ARCHIVE_STATUS::damaged;
  const std::string_view head = handle_peek(archive, chosen_at, ARC_HEADER);
  const std::string_view field = head.substr(2, ARC_NAME_BYTES);
  set_member_name(member, field.substr(0, field.find('\0')));
  const unsigned method = static_cast<unsigned char>(head[1]);
  const std::uint64_t packed = le32(head, 15);
  const std::uint32_t crc = le16(head, 23);
  if (method == 1) {
    return make_state(archive, ARCHIVE_KIND::arc, method, chosen_at + ARC_HEADER_OLD, packed,
                      packed, crc, member);
  }
  if (method != 2 && method != 3 && method != 4 && method != 8 && method != 9) {
    char what[32];
    std::snprintf(what, sizeof what, "ARC Method %u", method);
    member.what = what;
    return ARCHIVE_STATUS::unsupported;
  }
  return make_state(archive, ARCHIVE_KIND::arc, method, chosen_at + ARC_HEADER, packed,
                    le32(head, 25), crc, member);
}

}  // namespace

ARCHIVE_SNIFF sniff_archive(std::string_view first_bytes) {
  const std::string_view b = first_bytes;
  auto at = [&](std::size_t offset, std::string_view mark) {
    return b.size() >= offset + mark.size() && b.substr(offset, mark.size()) == mark;
  };
  if (at(0, "PK\3\4") || at(0, "PK\5\6")) return {ARCHIVE_KIND::zip, "ZIP"};
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == ARC_MARK && b[1] >= 1 && b[1] <= 9)
    return {ARCHIVE_KIND::arc, "ARC"};
  if (at(0, "\x60\xEA")) return {ARCHIVE_KIND::unsupported, "ARJ"};
  if (at(2, "-lh") || at(2, "-lz")) return {ARCHIVE_KIND::unsupported, "LHA"};
  if (at(0, "Rar!")) return {ARCHIVE_KIND::unsupported, "RAR"};
  if (at(0, "7z\xBC\xAF\x27\x1C")) return {ARCHIVE_KIND::unsupported, "7-Zip"};
  return {ARCHIVE_KIND::plain, ""};
}

ARCHIVE_STATUS archive_open(HANDLE* archive, ARCHIVE_KIND kind, ARCHIVE_MEMBER& member) {
  member.name.clear();
  member.what.clear();
  member.state = nullptr;
  if (kind == ARCHIVE_KIND::zip) return open_zip(archive, member);
  if (kind == ARCHIVE_KIND::arc) return open_arc(archive, member);
  return ARCHIVE_STATUS::unsupported;
}

ARCHIVE_STATUS archive_read(ARCHIVE_MEMBER& member, char* out, std::size_t room,
                            std::size_t& count) {
  count = 0;
  if (member.state == nullptr) return ARCHIVE_STATUS::damaged;
  ARCHIVE_STATE& s = *member.state;
  if (s.broken) return ARCHIVE_STATUS::damaged;
  if (s.ended || room == 0) return ARCHIVE_STATUS::ok;
  if (room > READ_MAX) room = READ_MAX;
  // One byte more than the member says it holds tells a longer one.
  const std::uint64_t left = s.size - s.made;
  if (room > left + 1) room = static_cast<std::size_t>(left + 1);
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  int stop = 0;
  std::size_t made = 0;
  if (s.kind == ARCHIVE_KIND::zip) {
    made = s.method == 0 ? copy_stored(s, bytes, room, stop) : inflate_bytes(s, bytes, room, stop);
    s.running = static_cast<std::uint32_t>(crc32(s.running, bytes, static_cast<uInt>(made)));
  } else {
    switch (s.method) {
      case 3: made = decode_bytes<unpack_byte<packed_byte>>(s, bytes, room, stop); break;
      case 4: made = decode_bytes<unpack_byte<unsqueeze_byte>>(s, bytes, room, stop); break;
      case 8: made = decode_bytes<unpack_byte<lzw_byte>>(s, bytes, room, stop); break;
      case 9: made = decode_bytes<lzw_byte>(s, bytes, room, stop); break;
      default: made = copy_stored(s, bytes, room, stop); break;
    }
    s.running = crc16_arc(static_cast<std::uint16_t>(s.running), bytes, made);
  }
  s.made += made;
  if (stop == BAD || s.made > s.size || (stop == END && (s.made != s.size || s.running != s.crc))) {
    s.broken = true;
    return ARCHIVE_STATUS::damaged;
  }
  if (stop == END) s.ended = true;
  count = made;
  return ARCHIVE_STATUS::ok;
}

ARCHIVE_STATUS archive_rewind(ARCHIVE_MEMBER& member) {
  if (member.state == nullptr) return ARCHIVE_STATUS::damaged;
  ARCHIVE_STATE& s = *member.state;
  start_over(s);
  if (s.zip_ready && inflateReset(&s.zip) != Z_OK) return ARCHIVE_STATUS::damaged;
  return ARCHIVE_STATUS::ok;
}

void archive_close(ARCHIVE_MEMBER& member) {
  ARCHIVE_STATE* s = member.state;
  if (s == nullptr) return;
  if (s->zip_ready) inflateEnd(&s->zip);
  s->~ARCHIVE_STATE();
  mem_free(s);
  member.state = nullptr;
}

bool name_ends_in_three_digits(std::string_view name) {
  return name.size() >= 3 && is_digit(name[name.size() - 3]) && is_digit(name[name.size() - 2]) &&
         is_digit(name[name.size() - 1]);
}

}  // namespace talvens
