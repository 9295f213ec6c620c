// The private list, old list and exclude list readers.  They are
// siblings: the same buffer policy and the same open, attach, read and
// close steps; each names its own texts and codes and parses its lines its
// own way.
//
// The private and old lists are read in pieces: this thread reads the file
// and cuts it into pieces at line ends, helpers cut the pieces into lines
// and make their names ready for the store, and this thread stores the
// names piece after piece in the order of the file.  Storing is the only
// effect a line has outside debug mode (a spill, its line and files, the
// memory counted), so every effect comes where it comes when the lines are
// read and stored one by one, as they are in debug mode.  A list of a few
// pieces wakes no helper: this thread makes its pieces itself.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/base.h"
#include "platform/platform.h"
#include "textlists/textlists.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// The line buffers of the private and old lists: the longest lines kept
// are 59 and 79 characters.
constexpr std::size_t PVTLIST_LINE_ROOM = 60;
constexpr std::size_t FIDOLIST_LINE_ROOM = 80;
constexpr std::size_t LIST_LINE_ROOM = std::max(PVTLIST_LINE_ROOM, FIDOLIST_LINE_ROOM);

// This thread and three helpers: storing the names is this thread's part,
// making them ready the helpers'; once storing took fewer steps a name, one
// helper no longer kept ahead of it (side by side, the real-shaped old list
// of 91 738 names, medians of 21: 46 ms with one helper, 37 with three, 38
// with seven).
constexpr unsigned TEXT_THREADS = 4;

// Where a line stands, for a reader that reports lines.
struct LINE_PLACE {
  std::string_view filespec;
  unsigned number;  // from 1
};

// The name and address of a line of a list of names, and whether the name
// stands surname first.
struct NAME_LINE {
  std::string_view name, address;
  bool reversed;
};

struct LIST_READER {
  TEXT_FORMAT debug_line;
  const char* alloc_error;
  EXIT_CODE alloc_code;
  TEXT_FORMAT open_error;
  EXIT_CODE open_code;
  TEXT_FORMAT processing_line;
  // None: a buffer that cannot be attached leaves the stream's own.
  std::optional<TEXT_FORMAT> attach_error;
  EXIT_CODE attach_code;
  TEXT_FORMAT close_error;
  EXIT_CODE close_code;
  std::span<char> line;
  // A list of names: the name a line holds, false when it holds none.
  bool (*cut)(std::string_view line, NAME_LINE& out);
  // Any other list: false when the memory for what the line holds cannot
  // be had.
  bool (*parse)(char* line, std::size_t length, const LINE_PLACE& place);
  OPEN_AS open_as;  // the old list may be the output: it is no input
  bool byte_order_mark = false;  // passed over at the start of the file
  // Set: a file that does not exist is no failure; the warning says so and
  // the run goes on without it.
  std::optional<TEXT_FORMAT> missing_warning = std::nullopt;
};

[[noreturn]] void memory_failed(const LIST_READER& reader) {
  exit_after(reader.alloc_code, "%s", reader.alloc_error);
}

// What a line of a list of names hands the store, as add_to_list or
// add_reversed would take it.
void add_line(NAME_BATCH& batch, const LIST_READER& reader, std::string_view line) {
  NAME_LINE cut;
  if (!reader.cut(line, cut)) return;
  if (cut.reversed) {
    batch.add_reversed(cut.name, cut.address);
  } else {
    batch.add(cut.name, cut.address);
  }
}

// The same made ready on any thread: false when the store would refuse it.
bool ready_line(const LIST_READER& reader, std::string_view line, READY_NAME& ready) {
  NAME_LINE cut;
  if (!reader.cut(line, cut)) return false;
  return (cut.reversed ? ready_reversed(cut.name, ready) : ready_name(cut.name, ready)) &&
         ready_address(cut.address, ready);
}

// A piece of a list: whole lines of the file, their ends included (but the
// last, when the file ends without one or the line is cut), and the names
// they hold made ready.
struct TEXT_PIECE {
  std::vector<char> bytes;
  std::vector<READY_NAME> names;
};

// A line no longer than this is read whole into a piece; a longer one, far
// longer than any line buffer, is cut there and the rest of it passed over.
constexpr std::size_t PIECE_LINE_MAX = 4096;

struct TEXT_WALK {
  const LIST_READER* reader;
  STREAM* file;
  std::size_t piece_bytes;
  bool input_ended = false;
  bool passing_over = false;  // the rest of a line cut in the last piece
  TEXT_PIECE pieces[PARTS_AHEAD];
};

// The next piece of the file: what the stream reads, up to the first line
// end once piece_bytes are held, or to the end of the input.  False when
// nothing is left; this thread.
bool fill_piece(TEXT_WALK& walk, TEXT_PIECE& piece) {
  std::vector<char>& bytes = piece.bytes;
  bytes.clear();
  STREAM* file = walk.file;
  for (;;) {
    if (walk.input_ended) return !bytes.empty();
    if (file->next == file->end) {
      if (stream_refill(file) == EOF) {
        walk.input_ended = true;
        continue;
      }
      --file->next;  // the byte refill returned stands there
    }
    const char* from = file->next;
    const char* const to = file->end;
    if (walk.passing_over) {
      const void* line_end = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
      if (line_end == nullptr) {
        file->next = to;
        continue;
      }
      file->next = static_cast<const char*>(line_end) + 1;
      walk.passing_over = false;
      continue;
    }
    // No line end is looked for before the piece's piece_bytes-th byte.
    const std::size_t before = walk.piece_bytes - 1 - std::min(bytes.size(), walk.piece_bytes - 1);
    if (static_cast<std::size_t>(to - from) > before) {
      const char* const look = from + before;
      const void* line_end = std::memchr(look, '\n', static_cast<std::size_t>(to - look));
      if (line_end != nullptr) {
        const char* const after = static_cast<const char*>(line_end) + 1;
        bytes.insert(bytes.end(), from, after);
        file->next = after;
        return true;
      }
    }
    bytes.insert(bytes.end(), from, to);
    file->next = to;
    if (bytes.size() >= walk.piece_bytes + PIECE_LINE_MAX) {
      // The last line of the piece runs past PIECE_LINE_MAX: what the line
      // buffer takes of it is held.
      walk.passing_over = true;
      return true;
    }
  }
}

// The names of a piece's lines made ready; any thread.  The piece is read
// as a stream that holds its bytes and ends after them.
void make_piece(const LIST_READER& reader, TEXT_PIECE& piece) {
  piece.names.clear();
  STREAM text;
  text.ended = true;
  text.next = piece.bytes.data();
  text.end = piece.bytes.data() + piece.bytes.size();
  char line[LIST_LINE_ROOM];
  const std::span<char> held(line, reader.line.size());
  for (std::int16_t status; (status = getline(&text, held)) != -1;) {
    if (!ready_line(reader, std::string_view(line, static_cast<std::size_t>(status)),
                    piece.names.emplace_back()))
      piece.names.pop_back();
  }
}

// The lines of a list of names, read in pieces of piece_bytes; the stream
// is open, its buffer attached.
void read_in_pieces(const LIST_READER& reader, STREAM* file, std::size_t piece_bytes) {
  // The pieces' buffers.
  auto walk = std::make_unique<TEXT_WALK>();
  walk->reader = &reader;
  walk->file = file;
  walk->piece_bytes = piece_bytes;
  TEXT_WALK* const w = walk.get();
  if (!make_pieces_in_order(
          std::min(cores(), TEXT_THREADS), std::span(w->pieces),
          [w](TEXT_PIECE& piece) { return fill_piece(*w, piece); },
          [w](TEXT_PIECE& piece) { make_piece(*w->reader, piece); },
          [](const TEXT_PIECE& piece) {
            add_ready_batch(std::span<const READY_NAME>(piece.names));
            return true;
          }))
    exit_out_of_memory();
}

void read_list(const LIST_READER& reader, std::string_view filespec, std::size_t piece_bytes = 0) {
  if (user_debug) console_text(reader.debug_line, filespec);
  char* buffer = nullptr;
  if (use_buffers) {
    // Allocated before the file is opened, so a missing file may still cost
    // a spill.
    buffer = static_cast<char*>(
        alloc_after_spill(STREAM_BUFFER_SIZE, "TALVENS: Insufficient Free Memory, Writing Temp File"));
    if (buffer == nullptr) memory_failed(reader);
  }
  STREAM* file = stream_open(filespec, STREAM_MODE::read_text, reader.open_as);
  if (file == nullptr) {
    if (reader.missing_warning && last_error == ENOENT) {
      console_text(*reader.missing_warning, filespec);
      mem_free(buffer);
      return;
    }
    exit_after_text(reader.open_code, reader.open_error, filespec);
  }
  console_text(reader.processing_line, filespec);
  if (use_buffers && !stream_attach(file, buffer, STREAM_BUFFER_SIZE) && reader.attach_error) {
    exit_after_text(reader.attach_code, *reader.attach_error, filespec);
  }
  // A FIFO is read a line at a time: its names are stored as its writer
  // gives them.
  if (reader.cut != nullptr && !user_debug && piece_bytes != 0 && stream_reads_file(file)) {
    read_in_pieces(reader, file, piece_bytes);
  } else {
    LINE_PLACE place{filespec, 1};
    NAME_BATCH batch;
    for (std::int16_t status = reader.byte_order_mark ? getline_after_bom(file, reader.line)
                                                      : getline(file, reader.line);
         status != -1; status = getline(file, reader.line), ++place.number) {
      if (reader.cut != nullptr) {
        add_line(batch, reader, std::string_view(reader.line.data(), static_cast<std::size_t>(status)));
      } else if (!reader.parse(reader.line.data(), static_cast<std::size_t>(status), place)) {
        batch.flush();
        memory_failed(reader);
      }
    }
    batch.flush();
  }
  if (!stream_close(file)) {
    exit_after_text(reader.close_code, reader.close_error, filespec);
  }
  mem_free(buffer);
}

// "John Smith!2:250/100": the name is all before the first '!', the
// address all after it; nothing is trimmed.  A line without a '!' holds no
// candidate and is passed over.
bool cut_pvtlist_line(std::string_view text, NAME_LINE& out) {
  std::size_t bang = text.find('!');
  if (bang == std::string_view::npos) return false;
  out = {text.substr(0, bang), text.substr(bang + 1), false};
  return true;
}

// "Smith, John      ...      2:250/100": the name is all before the first
// two blanks in a row, the address the next run of non-blanks, cut to 19
// characters.  A line without two blanks in a row is passed over.
bool cut_fidolist_line(std::string_view text, NAME_LINE& out) {
  constexpr std::size_t ADDRESS_RUN_MAX = 19;
  std::size_t temp = text.find("  ");
  if (temp == std::string_view::npos) return false;
  std::size_t start = temp + 1;
  while (start < text.size() && text[start] == ' ') ++start;
  std::size_t end = start;
  while (end < text.size() && text[end] != ' ') ++end;
  std::string_view address = text.substr(start, std::min(end - start, ADDRESS_RUN_MAX));
  out = {text.substr(0, temp), address, true};
  return true;
}

// The longest exclude list line read whole; one that fills the line buffer
// may have been cut, and is not understood.
constexpr std::size_t EXCLUDE_LINE_MAX = 254;

// An address mask ("2:5020/*") when it begins with a number or a star,
// else a name ("John Smith", "Smith, John").  A `;` in the first column and
// a line of nothing but blanks are nothing.
bool parse_exclude_line(char* line, std::size_t length, const LINE_PLACE& place) {
  std::string_view text(line, length);
  if (!text.empty() && text[0] == ';') return true;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return true;
  if (length <= EXCLUDE_LINE_MAX) {
    if (is_digit(text[0]) || text[0] == '*') {
      ADDRESS_MASK mask;
      if (parse_mask(text, mask)) return exclude_mask(mask);
    } else {
      NAME_KEY key;
      if (listed_name(text, key)) return exclude_name(key);
    }
  }
  console("TALVENS: Warning: Exclude List %.*s Line %u Not Understood",
          static_cast<int>(place.filespec.size()), place.filespec.data(), place.number);
  return true;
}

}  // namespace

std::size_t text_piece_bytes() {
  return memory_ceiling() >= TEXT_LARGE_PIECES_FROM ? TEXT_PIECE_BYTES_LARGE : TEXT_PIECE_BYTES;
}

void process_pvtlist(std::string_view filespec, std::size_t piece_bytes) {
  char line[PVTLIST_LINE_ROOM];
  read_list(
      LIST_READER{
          "TALVENS: Debug: process_pvtlist (%.*s)",
          "TALVENS: Error: Unable To Buffer Allocate Memory In Process Pvtlist",
          EXIT_PVTLIST_ALLOC,
          "TALVENS: Error: Unable To Open Private List %.*s In Process Pvtlist",
          EXIT_PVTLIST_OPEN,
          "TALVENS: Processing Private List: %.*s",
          TEXT_FORMAT("TALVENS: Error: Unable To Attach Buffer To File %.*s In Process Pvtlist"),
          EXIT_PVTLIST_ATTACH,
          "TALVENS: Error: Unable To Close Private List %.*s In Process Pvtlist",
          EXIT_PVTLIST_CLOSE,
          line,
          cut_pvtlist_line,
          nullptr,
          OPEN_AS::input,
      },
      filespec, piece_bytes);
}

void process_fidolist(std::string_view filespec, std::size_t piece_bytes) {
  char line[FIDOLIST_LINE_ROOM];
  read_list(
      LIST_READER{
          "TALVENS: Debug: process_fidolist (%.*s)",
          "TALVENS: Error: Unable To Allocate Buffer Memory In Process Fidolist",
          EXIT_OLDLIST_ALLOC,
          "TALVENS: Error: Unable To Open Fido List %.*s In Process Fidolist",
          EXIT_OLDLIST_OPEN,
          "TALVENS: Processing Fido List: %.*s",
          TEXT_FORMAT("TALVENS: Error: Unable To Attach Buffer To File %.*s In Process Fidolist"),
          EXIT_OLDLIST_ATTACH,
          "TALVENS: Error: Unable To Close FidoList %.*s In Process Fidolist",
          EXIT_OLDLIST_CLOSE,
          line,
          cut_fidolist_line,
          nullptr,
          OPEN_AS::replaceable,
          false,
          // The first nights of a new setup have no list of an earlier run.
          TEXT_FORMAT("TALVENS: Warning: Old List %.*s Not Found, Nothing Carried Forward"),
      },
      filespec, piece_bytes);
}

void process_exclude(std::string_view filespec) {
  if (exclude_lists < UINT16_MAX) ++exclude_lists;
  char line[EXCLUDE_LINE_MAX + 2];
  read_list(
      LIST_READER{
          "TALVENS: Debug: process_exclude (%.*s)",
          "TALVENS: Error: Unable To Allocate Memory For Exclude List",
          EXIT_EXCLUDE_ALLOC,
          "TALVENS: Error: Unable To Open Exclude List %.*s",
          EXIT_EXCLUDE_OPEN,
          "TALVENS: Processing Exclude List: %.*s",
          std::nullopt,
          EXIT_OK,
          "TALVENS: Error: Unable To Close Exclude List %.*s",
          EXIT_EXCLUDE_CLOSE,
          line,
          nullptr,
          parse_exclude_line,
          OPEN_AS::input,
          true,
      },
      filespec);
}

}  // namespace talvens
