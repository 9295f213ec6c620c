// The message-base scanners: Squish bases, directories of *.MSG files, and
// the origin address in a message's text.
//
// The records below are never overlaid on the bytes read: each field the
// scanners use is read little-endian, byte by byte, at its offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/base.h"
#include "platform/platform.h"

namespace talvens {

// Little-endian fields of the bytes read.
inline std::uint16_t read_u16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint32_t read_u32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// ---- Message buffer ---------------------------------------------------------
// One buffer serves every message of a call.  Only messages shorter than
// MSG_SIZE_LIMIT are read, so at least 257 zero bytes always follow one.
inline constexpr std::size_t MSGTEXT_SIZE = 16640;  // 16 384 + 256
inline constexpr std::uint32_t MSG_SIZE_LIMIT = 16384;

// The buffer and how far its bytes may differ from zero: everything from
// `dirty` on is zero.  A message read into it must look exactly as if the
// whole buffer had been cleared first, but only as far as its readers look,
// so only the bytes that an earlier message left there are cleared.
struct MESSAGE_BUFFER {
  char* bytes = nullptr;
  std::size_t dirty = 0;
};

bool message_buffer_alloc(MESSAGE_BUFFER& buffer);
void message_buffer_free(MESSAGE_BUFFER& buffer);
// After `count` bytes were read to the buffer's start: clears what an earlier
// message left between them and `reach`, the end of what the readers of this
// message look at (its name field and its text).
void message_buffer_settle(MESSAGE_BUFFER& buffer, std::size_t count, std::size_t reach);

// A NUL-terminated name field of `width` bytes: its text up to the first NUL,
// never more than the field.
std::string_view name_field(const char* field, std::size_t width);

// ---- Squish data file ---------------------------------------------------------
// SQUISH_FILE_HDR, at offset 0 of the file: 256 bytes.  Only three fields are
// read; the others are named for the reader of a dump.
inline constexpr std::size_t SQUISH_FILE_HDR_SIZE = 256;
inline constexpr std::size_t SQ_HDR_SIZE_AT = 0;    // unsigned 16, must be 256
inline constexpr std::size_t NUM_MSG_AT = 4;        // unsigned 32, must be non-zero
inline constexpr std::size_t HIGH_MSG_AT = 8;       // unsigned 32
inline constexpr std::size_t SKIP_MSG_AT = 12;      // unsigned 32
inline constexpr std::size_t HIGH_WATER_AT = 16;    // unsigned 32
inline constexpr std::size_t UID_AT = 20;           // unsigned 32
inline constexpr std::size_t BASE_AT = 24;          // 80 characters
inline constexpr std::size_t FIRSTFRM_AT = 104;     // unsigned 32, first frame
inline constexpr std::size_t LASTFRM_AT = 108;      // unsigned 32
inline constexpr std::size_t FIRSTFREE_AT = 112;    // unsigned 32
inline constexpr std::size_t LASTFREE_AT = 116;     // unsigned 32
inline constexpr std::size_t FILE_SIZE_AT = 120;    // unsigned 32
inline constexpr std::size_t MAX_MSGS_AT = 124;     // unsigned 32
inline constexpr std::size_t DAYS_TO_KEEP_AT = 128; // unsigned 16
inline constexpr std::size_t FRAME_INFO_SIZE_AT = 130;  // unsigned 16

struct SQUISH_FILE_HDR {
  std::uint16_t sq_hdr_size = 0;
  std::uint32_t num_msg = 0;   // bounds the chain walk
  std::uint32_t firstfrm = 0;  // file offset of the first frame
};

// SQUISH_FRAME_INFO, the 28-byte header in front of each message.
inline constexpr std::size_t SQUISH_FRAME_INFO_SIZE = 28;
inline constexpr std::size_t SQUISHID_AT = 0;       // signed 32
inline constexpr std::size_t NEXT_FRAME_AT = 4;     // signed 32, 0 = last frame
inline constexpr std::size_t PREV_FRAME_AT = 8;     // signed 32
inline constexpr std::size_t FRAME_LENGTH_AT = 12;  // signed 32
inline constexpr std::size_t MSG_LENGTH_AT = 16;    // signed 32, header and text
inline constexpr std::size_t CONTROL_LEN_AT = 20;   // signed 32
inline constexpr std::size_t FRAME_TYPE_AT = 24;    // unsigned 16

inline constexpr std::uint32_t VALID_SQUISH_ID = 0xAFAE4453u;  // "SD" 0xAE 0xAF
inline constexpr std::uint16_t FRAME_TYPE_MESSAGE = 0;
inline constexpr std::uint16_t FRAME_TYPE_FREE = 1;

struct SQUISH_FRAME_INFO {
  std::uint32_t squishid = 0;  // compared as one 32-bit value
  std::int32_t next_frame = 0;
  std::int32_t prev_frame = 0;
  std::int32_t frame_length = 0;
  std::int32_t msg_length = 0;
  std::int32_t control_len = 0;
  std::uint16_t frame_type = 0;
};

// SQUISH_MSG_HDR, the 238-byte header at the start of each message; only
// the sender's name is read.
inline constexpr std::size_t SQUISH_MSG_HDR_SIZE = 238;
inline constexpr std::size_t FROM_AT = 4;
inline constexpr std::size_t FROM_SIZE = 36;

// ---- Fido message file ----------------------------------------------------------
// FIDO_MSG_DATA, the 190-byte header at the start of a *.MSG file; only the
// sender's name is read.
inline constexpr std::size_t FIDO_MSG_DATA_SIZE = 190;
inline constexpr std::size_t FROMUSERNAME_AT = 0;
inline constexpr std::size_t FROMUSERNAME_SIZE = 36;

// ---- JAM message base ---------------------------------------------------------------
// An area NAME is NAME.jhr (a 1 024-byte fixed header, then the message
// headers), NAME.jdx (one 8-byte record per message) and NAME.jdt (the
// texts).  The fixed header's counters and CRCs are never read: real
// tossers leave them wrong.
inline constexpr std::size_t JAM_FIXED_HEADER_SIZE = 1024;
inline constexpr std::string_view JAM_SIGNATURE{"JAM\0", 4};  // of both headers

// JAM_INDEX_RECORD, 8 bytes: the receiver-name CRC, then the header offset.
inline constexpr std::size_t JAM_INDEX_RECORD_SIZE = 8;
inline constexpr std::size_t JAM_HDR_OFFSET_AT = 4;                // unsigned 32
inline constexpr std::uint32_t JAM_REMOVED_MESSAGE = 0xFFFFFFFFu;  // header offset

// JAM_MSG_HEADER, 76 bytes, then `subfield_len` bytes of subfields.  Only
// the fields below are read.
inline constexpr std::size_t JAM_MSG_HEADER_SIZE = 76;
inline constexpr std::size_t JAM_REVISION_AT = 4;      // unsigned 16, 1
inline constexpr std::size_t JAM_SUBFIELD_LEN_AT = 8;  // unsigned 32
inline constexpr std::size_t JAM_ATTRIBUTE_AT = 52;    // unsigned 32
inline constexpr std::size_t JAM_TXT_OFFSET_AT = 60;   // unsigned 32, in the .jdt
inline constexpr std::size_t JAM_TXT_LEN_AT = 64;      // unsigned 32
inline constexpr std::uint16_t JAM_REVISION = 1;
inline constexpr std::uint32_t JAM_MSG_DELETED = 0x80000000u;

struct JAM_MSG_HEADER {
  std::uint16_t revision = 0;
  std::uint32_t subfield_len = 0;
  std::uint32_t attribute = 0;
  std::uint32_t txt_offset = 0;
  std::uint32_t txt_len = 0;
};

// JAM_SUBFIELD: LoID (its kind), HiID (not read), DatLen, then DatLen bytes.
inline constexpr std::size_t JAM_SUBFIELD_HEADER_SIZE = 8;
inline constexpr std::size_t JAM_LOID_AT = 0;    // unsigned 16
inline constexpr std::size_t JAM_DATLEN_AT = 4;  // unsigned 32
inline constexpr std::uint16_t JAM_OADDRESS = 0;
inline constexpr std::uint16_t JAM_SENDERNAME = 2;
inline constexpr std::uint16_t JAM_MSGID = 4;

// What is taken of a message: at most 36 bytes of the sender's name, 200 of
// the MSGID and the last 16 383 of the text (where the Origin line stands).
inline constexpr std::size_t JAM_NAME_MAX = 36;
inline constexpr std::size_t JAM_MSGID_MAX = 200;
inline constexpr std::size_t JAM_TEXT_MAX = 16383;

// ---- Origin address ---------------------------------------------------------------
// An address text of at most 18 characters and its NUL.
inline constexpr std::size_t NODENUM_SIZE = 19;
inline constexpr const char* PLACEHOLDER_ADDRESS = "0:0/0.0";

// '.', '/', the digits and ':': the characters of an address run.
inline bool is_address_char(char c) { return c >= 0x2E && c <= 0x3A; }

// The sender's address in a message's text: from the MSGID kludge, else from
// the Origin line, else the placeholder.  A MSGID counts only when its
// address run (from the first digit after its tag) reads zone:net/node or
// zone:net/node.point; any other, such as a gated message's Internet id or a
// 3D address, is passed over as if there were none.  `size` bytes of text
// are searched, nothing beyond them; zero or less is an empty text.  The
// text is not changed.
void address_from_msgtext(const char* text, std::span<char, NODENUM_SIZE> address,
                          std::int16_t size);
// Whether a MSGID kludge's value (the text after "MSGID: ", ended where the
// kludge ends) gives the address on its own, so that the rest of the message
// need not be read: it holds a digit, and the address run from there has
// the form above.
bool msgid_gives_address(std::string_view value);
// The same, and then the address that address_from_msgtext would find in a
// text that opens with this MSGID: copied into `address`.
bool address_from_msgid(std::string_view value, std::span<char, NODENUM_SIZE> address);

// ---- The bases a filespec matches ---------------------------------------------------
// The lines and exit codes of one kind of base.
struct BASE_KIND {
  TEXT_FORMAT debug_line;  // "TALVENS: Debug: process_squish (%.*s)"
  const char* alloc_error;
  EXIT_CODE alloc_code;
  TEXT_FORMAT open_error;
  EXIT_CODE open_code;
  TEXT_FORMAT announce;  // "TALVENS: Squish File %.*s"
  TEXT_FORMAT close_error;
  EXIT_CODE close_code;
  bool (*wanted)(std::string_view name);  // of the matches; null: all
  // The extensions of the files beside a base that belong to it (its index,
  // its lastread file): inputs of the run, read or not, that no output may
  // write over.  Empty ones stand for none.
  std::array<std::string_view, 3> side_files;
};
// What is done with each base, open and announced: its file, its path and
// the message buffer of the whole call.
using BASE_WALK = std::function<void(HANDLE* file, const std::string& path, MESSAGE_BUFFER& msgtext)>;
// Prints the call's lines, allocates its message buffer and walks every
// base of `filespec` that the kind wants: opened (one that vanished since
// the search is reported and passed over), announced, walked and closed.
// A search that finds none is reported after the Processing line.
void walk_bases(const BASE_KIND& kind, std::string_view filespec, const BASE_WALK& walk);

// ---- Scanners -------------------------------------------------------------------------
// Every message of every base matching `filespec` hands its sender to the
// list.
// `piece_bytes`: how many bytes of a base a core reads at a time outside
// debug mode (0: the frames are walked one by one on this thread, as in
// debug mode, as is a base of one piece or less); tests make it small.
inline constexpr std::size_t SQUISH_PIECE_BYTES = 1 << 20;
void process_squish(std::string_view filespec, std::size_t piece_bytes = SQUISH_PIECE_BYTES);
// The damage lines ("Empty Frame, Run SQPACK" and the two "Run SQFIX" ones)
// shown for one base: at most DAMAGE_LINES_SHOWN, then one line "Further
// Damage In <path> Not Shown" and no more.
inline constexpr std::uint32_t DAMAGE_LINES_SHOWN = 100;
struct DAMAGE_LINES {
  std::string_view path;   // the base
  std::uint32_t shown = 0;  // lines printed so far, the closing one included
};

// Every *.MSG file in the directory `dirspec` (joined with no separator
// added) hands its sender to the list.
void process_fido(std::string_view dirspec);

// Every message of every JAM area whose header file (a name ending in
// ".jhr") matches `filespec` hands its sender to the list: its SENDERNAME,
// and the address of its MSGID, else of its Origin line, else of its
// OADDRESS.  Damaged index records are counted and passed over.
// `piece_records`: how many index records a core walks at a time outside
// debug mode (0: the messages are walked one by one on this thread, as in
// debug mode); tests make it small.
inline constexpr std::size_t JAM_PIECE_RECORDS = 512;
void process_jam(std::string_view filespec, std::size_t piece_records = JAM_PIECE_RECORDS);
// The threads that walk a JAM area or a Squish base of many messages: this
// one and three helpers, since reading a message's header and address
// costs more than storing its sender, who is most often known already.
inline constexpr unsigned MSGBASE_THREADS = 4;
// A JAM area walked where memory is plentiful: this one and as many helpers
// as there may be (reading a sender costs about five times storing one).
inline constexpr unsigned JAM_THREADS = THREADS_MAX;
// A Squish base is read by its helpers alone, this thread following the
// chain over what they found and storing: it takes as many as there are.
inline constexpr unsigned SQUISH_THREADS = THREADS_MAX;

}  // namespace talvens
