// The JAM base scanner: walks each area's messages in index order (or, when
// the index is missing, scans its header file) and hands the sender of
// every message to the list.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base.h"
#include "msgbase/msgbase.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// The most of the header file looked at in one piece: a message's header,
// the leading bytes of a subfield, a stretch searched for a signature.
constexpr std::size_t JHR_CHUNK_SIZE = 4096;

// The three files of one area (`jdx` and `jdt` null when missing).  The
// header file is looked at through its handle's window, so that a message's
// header and its subfields, and often the next message's too, cost one read
// instead of one per field.
struct JAM_AREA {
  HANDLE* jhr = nullptr;
  HANDLE* jdx = nullptr;
  HANDLE* jdt = nullptr;
};

// A subfield found: where its data stands in the header file, and the
// data itself when the header's subfields were looked at in one piece
// (valid until the header file is next read).
struct SUBFIELD_AT {
  bool found = false;
  std::uint64_t at = 0;
  std::uint32_t length = 0;
  const unsigned char* data = nullptr;
};

// The subfields the sender is taken from: the first of each kind.
struct JAM_SENDER {
  SUBFIELD_AT sendername;
  SUBFIELD_AT msgid;
  SUBFIELD_AT oaddress;
};

// The `count` bytes at `at` (`count` at most JHR_CHUNK_SIZE) of the header
// file, until it is next looked at; null when the file ends first.
const unsigned char* jhr_bytes(JAM_AREA& area, std::uint64_t at, std::size_t count) {
  const std::string_view bytes = handle_peek(area.jhr, at, count);
  if (bytes.size() < count) return nullptr;
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// False when no whole header stands at `at` or it lacks the signature.
bool read_msg_header(JAM_AREA& area, std::uint64_t at, JAM_MSG_HEADER& header) {
  const std::uint64_t size = area.jhr->size;
  if (size < JAM_MSG_HEADER_SIZE || at > size - JAM_MSG_HEADER_SIZE) return false;
  const unsigned char* bytes = jhr_bytes(area, at, JAM_MSG_HEADER_SIZE);
  if (bytes == nullptr || std::memcmp(bytes, JAM_SIGNATURE.data(), JAM_SIGNATURE.size()) != 0)
    return false;
  header.revision = read_u16(bytes + JAM_REVISION_AT);
  header.subfield_len = read_u32(bytes + JAM_SUBFIELD_LEN_AT);
  header.attribute = read_u32(bytes + JAM_ATTRIBUTE_AT);
  header.txt_offset = read_u32(bytes + JAM_TXT_OFFSET_AT);
  header.txt_len = read_u32(bytes + JAM_TXT_LEN_AT);
  return true;
}

// Notes a subfield of `kind` as the sender's, when it is the first of a
// wanted kind; true once all three are found.
bool note_subfield(JAM_SENDER& sender, std::uint16_t kind, const SUBFIELD_AT& subfield) {
  SUBFIELD_AT* wanted = nullptr;
  switch (kind) {
    case JAM_SENDERNAME: wanted = &sender.sendername; break;
    case JAM_MSGID: wanted = &sender.msgid; break;
    case JAM_OADDRESS: wanted = &sender.oaddress; break;
    default: break;
  }
  if (wanted != nullptr && !wanted->found) *wanted = subfield;
  return sender.sendername.found && sender.msgid.found && sender.oaddress.found;
}

// The subfields of the header at `at`: they end at its subfield length or
// at the end of the file, and the walk stops at the first one that does not
// fit.  Subfields of at most JHR_CHUNK_SIZE bytes in all (nearly every
// header's) are looked at in one piece, and the sender read from it
// without another look; else only where each wanted one stands is noted,
// so a subfield of any claimed length costs a look at its 8 leading bytes.
JAM_SENDER find_subfields(JAM_AREA& area, std::uint64_t at, const JAM_MSG_HEADER& header) {
  JAM_SENDER sender;
  std::uint64_t next = at + JAM_MSG_HEADER_SIZE;
  const std::uint64_t end = std::min<std::uint64_t>(next + header.subfield_len, area.jhr->size);
  if (end - next < JAM_SUBFIELD_HEADER_SIZE) return sender;
  if (end - next <= JHR_CHUNK_SIZE) {
    const std::size_t count = static_cast<std::size_t>(end - next);
    if (const unsigned char* bytes = jhr_bytes(area, next, count)) {
      for (std::size_t i = 0; count - i >= JAM_SUBFIELD_HEADER_SIZE;) {
        const std::uint32_t length = read_u32(bytes + i + JAM_DATLEN_AT);
        const std::uint16_t kind = read_u16(bytes + i + JAM_LOID_AT);
        i += JAM_SUBFIELD_HEADER_SIZE;
        if (length > count - i) break;
        if (note_subfield(sender, kind, {true, next + i, length, bytes + i})) break;
        i += length;
      }
      return sender;
    }
  }
  while (end - next >= JAM_SUBFIELD_HEADER_SIZE) {
    const unsigned char* bytes = jhr_bytes(area, next, JAM_SUBFIELD_HEADER_SIZE);
    if (bytes == nullptr) break;
    const std::uint32_t length = read_u32(bytes + JAM_DATLEN_AT);
    const std::uint16_t kind = read_u16(bytes + JAM_LOID_AT);
    next += JAM_SUBFIELD_HEADER_SIZE;
    if (length > end - next) break;
    if (note_subfield(sender, kind, {true, next, length, nullptr})) break;
    next += length;
  }
  return sender;
}

// Copies the first `count` bytes (at most JHR_CHUNK_SIZE) of a subfield's
// data to `out`; the count copied.
std::size_t copy_subfield(JAM_AREA& area, const SUBFIELD_AT& subfield, std::size_t count,
                          char* out) {
  count = std::min<std::size_t>(count, subfield.length);
  const unsigned char* bytes =
      subfield.data != nullptr ? subfield.data : jhr_bytes(area, subfield.at, count);
  if (bytes == nullptr) return 0;  // the walk saw it inside the file: not met
  std::memcpy(out, bytes, count);
  return count;
}

// The address run of an OADDRESS: from its first digit, wherever it
// stands.  `address` keeps the placeholder when the OADDRESS holds no digit
// or the run is over 18 characters.
void address_from_oaddress(JAM_AREA& area, const SUBFIELD_AT& oaddress,
                           std::span<char, NODENUM_SIZE> address) {
  char run[NODENUM_SIZE];
  std::size_t run_length = 0;
  bool in_run = false, ended = false;
  for (std::uint64_t done = 0; done < oaddress.length && !ended;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(JHR_CHUNK_SIZE, oaddress.length - done));
    const unsigned char* bytes = oaddress.data != nullptr ? oaddress.data + done
                                                          : jhr_bytes(area, oaddress.at + done, want);
    if (bytes == nullptr) break;
    done += want;
    for (std::size_t i = 0; i < want && !ended; ++i) {
      const char c = static_cast<char>(bytes[i]);
      if (!in_run && !is_digit(c)) continue;
      in_run = true;
      if (!is_address_char(c)) {
        ended = true;
      } else {
        if (run_length == NODENUM_SIZE - 1) return;
        run[run_length++] = c;
      }
    }
  }
  if (!in_run) return;
  std::memcpy(address.data(), run, run_length);
  address[run_length] = '\0';
}

static_assert(MSGTEXT_SIZE >= 8 + JAM_MSGID_MAX + 1 + JAM_TEXT_MAX);

// Builds the text the address is sought in: "\x01MSGID: ", the MSGID and a
// CR when there is one, then the message's text, of which only the last
// JAM_TEXT_MAX bytes that the text file holds are read.  The text is read
// only when the MSGID cannot give the address on its own; when it can, the
// address is copied to `nodenum` and `given` set.
std::size_t build_msgtext(JAM_AREA& area, const JAM_MSG_HEADER& header,
                          const SUBFIELD_AT& msgid, char* msgtext,
                          std::span<char, NODENUM_SIZE> nodenum, bool& given) {
  std::size_t size = 0;
  bool text_needed = true;
  if (msgid.found) {
    constexpr std::string_view tag = "\x01MSGID: ";
    std::memcpy(msgtext, tag.data(), tag.size());
    size = tag.size();
    const std::size_t got = copy_subfield(area, msgid, JAM_MSGID_MAX, msgtext + size);
    given = address_from_msgid(std::string_view(msgtext + size, got), nodenum);
    text_needed = !given;
    size += got;
    msgtext[size++] = '\r';
  }
  if (!text_needed || area.jdt == nullptr || header.txt_offset >= area.jdt->size) return size;
  std::uint64_t from = header.txt_offset;
  std::uint64_t length = std::min<std::uint64_t>(header.txt_len, area.jdt->size - from);
  if (length > JAM_TEXT_MAX) {
    from += length - JAM_TEXT_MAX;
    length = JAM_TEXT_MAX;
  }
  handle_seek(area.jdt, from);
  return size + handle_read(area.jdt, msgtext + size, static_cast<std::size_t>(length));
}

// The sender's name: the first SENDERNAME, up to its first NUL.
std::string_view sender_name(JAM_AREA& area, const JAM_SENDER& sender,
                             std::span<char, JAM_NAME_MAX> name) {
  std::size_t name_length = 0;
  if (sender.sendername.found)
    name_length = copy_subfield(area, sender.sendername, JAM_NAME_MAX, name.data());
  return name_field(name.data(), name_length);
}

// The sender's address: of the MSGID, else of the Origin line, else of the
// OADDRESS.
void sender_address(JAM_AREA& area, const JAM_MSG_HEADER& header, const JAM_SENDER& sender,
                    char* msgtext, std::span<char, NODENUM_SIZE> nodenum) {
  // Outside debug mode, whose lines tell the search, an address the MSGID
  // gave is the one the search would find.
  bool given = false;
  const std::size_t size = build_msgtext(area, header, sender.msgid, msgtext, nodenum, given);
  if (!given || user_debug) address_from_msgtext(msgtext, nodenum, static_cast<std::int16_t>(size));
  if (sender.oaddress.found && std::strcmp(nodenum.data(), PLACEHOLDER_ADDRESS) == 0)
    address_from_oaddress(area, sender.oaddress, nodenum);
}

// Reads the sender of the header at `at`.  In debug mode it goes to the
// list at once, with a line for each step; outside it, it is made ready
// into `ready` (on any thread): false when the list does not take it.  A
// name the list drops whatever its address needs none.
bool read_sender(char* msgtext, JAM_AREA& area, std::uint64_t at, const JAM_MSG_HEADER& header,
                 READY_NAME& ready) {
  const JAM_SENDER sender = find_subfields(area, at, header);
  char name[JAM_NAME_MAX] = {};
  const std::string_view username = sender_name(area, sender, name);
  const bool debug = user_debug;
  if (debug)
    console("TALVENS: Debug: Username: %.*s", static_cast<int>(username.size()), username.data());
  else if (!ready_name(username, ready))
    return false;
  char nodenum[NODENUM_SIZE];
  sender_address(area, header, sender, msgtext, nodenum);
  if (!debug) return ready_address(nodenum, ready);
  console("TALVENS: Debug: Address: %s", nodenum);
  add_to_list(username, nodenum);
  return false;
}

// What an index record leads to, and the header of a message.
enum class JAM_RECORD { removed, damaged, deleted, message };
JAM_RECORD read_record(JAM_AREA& area, const unsigned char* record, std::uint32_t& at,
                       JAM_MSG_HEADER& header) {
  at = read_u32(record + JAM_HDR_OFFSET_AT);
  if (at == JAM_REMOVED_MESSAGE) return JAM_RECORD::removed;
  if (at < JAM_FIXED_HEADER_SIZE || !read_msg_header(area, at, header)) return JAM_RECORD::damaged;
  if (header.attribute & JAM_MSG_DELETED) return JAM_RECORD::deleted;
  return JAM_RECORD::message;
}

// The walk in index order: this thread reads the index a piece of records
// at a time and stores, piece after piece in index order, the senders read
// from the messages of each; so every effect comes where it would come
// were the messages walked one by one.  A large area's pieces are read on
// helpers, through handles of their own onto the header and text files; a
// small area, or any in debug mode, is walked on this thread a record to a
// piece, through the area's own handles, and debug mode shows each sender
// as it is handed on.

struct JAM_PIECE {
  std::vector<unsigned char> records;
  std::vector<READY_NAME> names;  // the senders the list takes, in order
  std::uint32_t damaged = 0;
  HANDLE jhr, jdt;  // the piece's own, onto the area's files
  JAM_AREA area;
  std::vector<char> own_msgtext;
  char* msgtext = nullptr;
};

struct JAM_WALK {
  HANDLE* jdx;
  std::size_t records;     // the first pieces'
  bool grows = false;      // whether later pieces hold more
  std::size_t filled = 0;  // the pieces filled so far
  bool ended = false;
  std::uint32_t damaged = 0;
  JAM_PIECE pieces[PARTS_AHEAD];
};

// A walk shared out widely makes each PARTS_AHEAD pieces twice as large as
// the ones before, up to this many times the first: a small area still has
// pieces enough for the helpers, and a large one costs fewer hand-offs
// (each wakes a thread, tens of microseconds of this thread's time).
constexpr std::size_t JAM_PIECE_GROWTH = 8;
// The helpers' stacks and the larger pieces' buffers are memory that the
// figure does not count: a walk is shared out widely (JAM_THREADS, growing
// pieces) only while this much is left, so that a run held to little room
// meets its limits where it always has.
constexpr std::uint32_t JAM_WIDE_MEMORY = 256u << 20;

// The next piece of records from the index; false when none is left.  A
// last record of fewer than 8 bytes is no record.
bool fill_records(JAM_WALK& walk, JAM_PIECE& piece) {
  if (walk.ended) return false;
  std::size_t records = walk.records;
  if (walk.grows)
    for (std::size_t n = walk.filled / PARTS_AHEAD; n > 0 && records < JAM_PIECE_GROWTH * walk.records; --n)
      records *= 2;
  ++walk.filled;
  piece.records.resize(records * JAM_INDEX_RECORD_SIZE);
  const std::size_t got = handle_read(walk.jdx, piece.records.data(), piece.records.size());
  if (got < piece.records.size()) walk.ended = true;
  piece.records.resize(got - got % JAM_INDEX_RECORD_SIZE);
  return !piece.records.empty();
}

// Calls message(at, header) for each message a piece's records lead to,
// and counts the damaged records.
template <typename MESSAGE>
void each_message(JAM_PIECE& piece, const MESSAGE& message) {
  piece.damaged = 0;
  for (std::size_t i = 0; i < piece.records.size(); i += JAM_INDEX_RECORD_SIZE) {
    std::uint32_t at;
    JAM_MSG_HEADER header;
    const JAM_RECORD kind = read_record(piece.area, &piece.records[i], at, header);
    if (kind == JAM_RECORD::damaged) ++piece.damaged;
    if (kind == JAM_RECORD::message) message(at, header);
  }
}

// The senders of a piece's messages made ready; any thread.  In debug mode
// the messages are read as they are handed on, since reading them shows
// lines of its own.
void make_piece(JAM_PIECE& piece) {
  if (user_debug) return;
  piece.names.clear();
  if (piece.msgtext == nullptr) {
    piece.own_msgtext.resize(MSGTEXT_SIZE);
    piece.msgtext = piece.own_msgtext.data();
  }
  each_message(piece, [&piece](std::uint64_t at, const JAM_MSG_HEADER& header) {
    if (!read_sender(piece.msgtext, piece.area, at, header, piece.names.emplace_back()))
      piece.names.pop_back();
  });
}

// Hands a piece's senders on; this thread.
void take_piece(JAM_WALK& walk, JAM_PIECE& piece) {
  if (user_debug) {
    READY_NAME unused;
    each_message(piece, [&](std::uint64_t at, const JAM_MSG_HEADER& header) {
      read_sender(piece.msgtext, piece.area, at, header, unused);
    });
  } else {
    add_ready_batch(piece.names);
  }
  walk.damaged += piece.damaged;
}

// The walk of an area; returns the count of damaged records.  The pieces,
// with their buffers, serve every area of a filespec in turn.
std::uint32_t walk_index(JAM_AREA& area, MESSAGE_BUFFER& msgtext, std::unique_ptr<JAM_WALK>& pieces,
                         std::size_t piece_records) {
  // An index of one piece or less gains nothing from being shared out.
  const bool alone = user_debug || piece_records == 0 ||
                     area.jdx->size / JAM_INDEX_RECORD_SIZE <= piece_records;
  if (pieces == nullptr) pieces = std::make_unique<JAM_WALK>();
  JAM_WALK* walk = pieces.get();
  walk->jdx = area.jdx;
  walk->records = alone ? 1 : piece_records;
  const bool wide = !alone && free_memory() >= JAM_WIDE_MEMORY;
  walk->grows = wide;
  walk->filled = 0;
  walk->ended = false;
  walk->damaged = 0;
  handle_seek(area.jdx, 0);
  for (JAM_PIECE& piece : walk->pieces) {
    if (alone) {
      piece.area = area;
      piece.msgtext = msgtext.bytes;
      continue;
    }
    handle_share(area.jhr, piece.jhr);
    if (area.jdt != nullptr) handle_share(area.jdt, piece.jdt);
    piece.area = {&piece.jhr, nullptr, area.jdt != nullptr ? &piece.jdt : nullptr};
    piece.msgtext = nullptr;
  }
  if (!make_pieces_in_order(
      alone ? 1 : std::min(cores(), wide ? JAM_THREADS : MSGBASE_THREADS), std::span(walk->pieces),
      [walk](JAM_PIECE& piece) { return fill_records(*walk, piece); }, make_piece,
      [walk, &area](JAM_PIECE& piece) {
        // A piece whose messages could not all be read ends the walk; the
        // area's closes report the failure.
        const bool jhr_failed = handle_take_failure(area.jhr, *piece.area.jhr);
        const bool jdt_failed =
            area.jdt != nullptr && handle_take_failure(area.jdt, *piece.area.jdt);
        if (jhr_failed || jdt_failed) return false;
        take_piece(*walk, piece);
        return true;
      }))
    exit_out_of_memory();
  return walk->damaged;
}

// The offset of the next "JAM" NUL at or after `from` that leaves room for a
// whole header, or the end of the file.
std::uint64_t next_signature(JAM_AREA& area, std::uint64_t from) {
  const std::uint64_t size = area.jhr->size;
  while (size >= JAM_MSG_HEADER_SIZE && from <= size - JAM_MSG_HEADER_SIZE) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(JHR_CHUNK_SIZE, size - from));
    const unsigned char* bytes = jhr_bytes(area, from, count);
    if (bytes == nullptr) break;
    const std::string_view chunk(reinterpret_cast<const char*>(bytes), count);
    const std::size_t found = chunk.find(JAM_SIGNATURE);
    if (found != std::string_view::npos) return from + found;
    from += count - (JAM_SIGNATURE.size() - 1);  // a signature may straddle chunks
  }
  return size;
}

// Without an index: headers of revision 1 from the end of the fixed header
// on, each followed by the next; between them, the next signature.  After a
// header whose subfields run past the end of the file the next signature
// is sought from the end of its 76 bytes.
void scan_headers(MESSAGE_BUFFER& msgtext, JAM_AREA& area) {
  std::uint64_t at = JAM_FIXED_HEADER_SIZE;
  while (area.jhr->size >= JAM_MSG_HEADER_SIZE && at <= area.jhr->size - JAM_MSG_HEADER_SIZE) {
    JAM_MSG_HEADER header;
    if (!read_msg_header(area, at, header) || header.revision != JAM_REVISION) {
      at = next_signature(area, at + 1);
      continue;
    }
    READY_NAME ready;
    if (!(header.attribute & JAM_MSG_DELETED) && read_sender(msgtext.bytes, area, at, header, ready))
      add_ready_batch(std::span(&ready, 1));
    at += JAM_MSG_HEADER_SIZE;
    if (header.subfield_len > area.jhr->size - at)
      at = next_signature(area, at);
    else
      at += header.subfield_len;
  }
}

bool is_jam_base(HANDLE* jhr) {
  return jhr->size >= JAM_FIXED_HEADER_SIZE &&
         handle_peek(jhr, 0, JAM_SIGNATURE.size()) == JAM_SIGNATURE;
}

bool ends_in_jhr(std::string_view name) {
  return name.size() >= 4 && compare_blind(name.substr(name.size() - 4), ".jhr") == 0;
}

// Whether a companion file that could not be opened is missing: gone, or
// no regular file (a FIFO, a device, a directory), which the search passes
// over as a header file.
bool companion_missing() {
  return last_error == ENOENT || last_error == ENODEV || last_error == EISDIR;
}

// One area, its header file open and announced.
void process_jam_area(MESSAGE_BUFFER& msgtext, std::unique_ptr<JAM_WALK>& pieces,
                      std::size_t piece_records, JAM_AREA& area, const std::string& jhr_path) {
  const std::string stem = jhr_path.substr(0, jhr_path.size() - 4);
  const std::string jdx_path = stem + ".jdx";
  const std::string jdt_path = stem + ".jdt";
  area.jdx = handle_open(jdx_path);
  if (area.jdx == nullptr && !companion_missing()) {
    exit_after(EXIT_JAM_OPEN_JDX, "TALVENS: Error: Unable To Open JDX File %s In Process JAM",
               jdx_path.c_str());
  }
  // An index without one whole record is read as none.
  const bool indexed = area.jdx != nullptr && area.jdx->size >= JAM_INDEX_RECORD_SIZE;
  if (!indexed) console("TALVENS: No JAM Index, Scanning Headers");
  area.jdt = handle_open(jdt_path);
  if (area.jdt == nullptr && !companion_missing()) {
    exit_after(EXIT_JAM_OPEN_JDT, "TALVENS: Error: Unable To Open JDT File %s In Process JAM",
               jdt_path.c_str());
  }

  if (indexed) {
    const std::uint32_t damaged = walk_index(area, msgtext, pieces, piece_records);
    if (damaged != 0) console("TALVENS: Damaged JAM Headers Passed Over: %u", damaged);
  } else {
    scan_headers(msgtext, area);
  }

  if (area.jdt != nullptr && !handle_close(area.jdt)) {
    exit_after(EXIT_JAM_CLOSE_JDT, "TALVENS: Error: Unable To Close JDT File %s In Process JAM",
               jdt_path.c_str());
  }
  if (area.jdx != nullptr && !handle_close(area.jdx)) {
    exit_after(EXIT_JAM_CLOSE_JDX, "TALVENS: Error: Unable To Close JDX File %s In Process JAM",
               jdx_path.c_str());
  }
}

}  // namespace

void process_jam(std::string_view filespec, std::size_t piece_records) {
  static constexpr BASE_KIND JAM = {
      "TALVENS: Debug: process_jam (%.*s)",
      "TALVENS: Error: Unable To Allocate Message Text Memory In Process JAM",
      EXIT_JAM_ALLOC,
      "TALVENS: Error: Unable To Open JHR File %.*s In Process JAM",
      EXIT_JAM_OPEN_JHR,
      "TALVENS: JAM File %.*s",
      "TALVENS: Error: Unable To Close JHR File %.*s In Process JAM",
      EXIT_JAM_CLOSE_JHR,
      ends_in_jhr,
      {".jdx", ".jdt", ".jlr"},
  };
  std::unique_ptr<JAM_WALK> pieces;
  walk_bases(JAM, filespec, [&](HANDLE* jhr, const std::string& jhr_path, MESSAGE_BUFFER& msgtext) {
    JAM_AREA area;
    area.jhr = jhr;
    if (is_jam_base(area.jhr))
      process_jam_area(msgtext, pieces, piece_records, area, jhr_path);
    else if (area.jhr->read_error == 0)  // a header that could not be read fails its close
      console("TALVENS: Not A JAM Base");
  });
}

}  // namespace talvens
