// The private list, old list and exclude list readers.  They are
// siblings: the same buffer policy and the same open, attach, read and
// close steps; each names its own texts and codes and parses its lines its
// own way.

#include <optional>
#include <span>

#include "base/base.h"
#include "platform/platform.h"
#include "textlists/textlists.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// Where a line stands, for a reader that reports lines.
struct LINE_PLACE {
  std::string_view filespec;
  unsigned number;  // from 1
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
  // False when the memory for what the line holds cannot be had.
  bool (*parse)(NAME_BATCH& batch, char* line, std::size_t length, const LINE_PLACE& place);
  OPEN_AS open_as;  // the old list may be the output: it is no input
  bool byte_order_mark = false;  // passed over at the start of the file
  // Set: a file that does not exist is no failure; the warning says so and
  // the run goes on without it.
  std::optional<TEXT_FORMAT> missing_warning = std::nullopt;
};

[[noreturn]] void memory_failed(const LIST_READER& reader) {
  exit_after(reader.alloc_code, "%s", reader.alloc_error);
}

void read_list(const LIST_READER& reader, std::string_view filespec) {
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
  LINE_PLACE place{filespec, 1};
  NAME_BATCH batch;
  for (std::int16_t status = reader.byte_order_mark ? getline_after_bom(file, reader.line)
                                                    : getline(file, reader.line);
       status != -1; status = getline(file, reader.line), ++place.number)
    if (!reader.parse(batch, reader.line.data(), static_cast<std::size_t>(status), place)) {
      batch.flush();
      memory_failed(reader);
    }
  batch.flush();
  if (!stream_close(file)) {
    exit_after_text(reader.close_code, reader.close_error, filespec);
  }
  mem_free(buffer);
}

// "John Smith!2:250/100": the name is all before the first '!', the
// address all after it; nothing is trimmed.  A line without a '!' holds no
// candidate and is passed over.
bool parse_pvtlist_line(NAME_BATCH& batch, char* line, std::size_t length, const LINE_PLACE&) {
  std::string_view text(line, length);
  std::size_t bang = text.find('!');
  if (bang != std::string_view::npos) batch.add(text.substr(0, bang), text.substr(bang + 1));
  return true;
}

// "Smith, John      ...      2:250/100": the name is all before the first
// two blanks in a row, the address the next run of non-blanks, cut to 19
// characters.  A line without two blanks in a row is passed over.
bool parse_fidolist_line(NAME_BATCH& batch, char* line, std::size_t length, const LINE_PLACE&) {
  constexpr std::size_t ADDRESS_RUN_MAX = 19;
  std::string_view text(line, length);
  std::size_t temp = text.find("  ");
  if (temp == std::string_view::npos) return true;
  std::size_t start = temp + 1;
  while (start < text.size() && text[start] == ' ') ++start;
  std::size_t end = start;
  while (end < text.size() && text[end] != ' ') ++end;
  std::string_view address = text.substr(start, std::min(end - start, ADDRESS_RUN_MAX));
  batch.add_reversed(text.substr(0, temp), address);
  return true;
}

// The longest exclude list line read whole; one that fills the line buffer
// may have been cut, and is not understood.
constexpr std::size_t EXCLUDE_LINE_MAX = 254;

// An address mask ("2:5020/*") when it begins with a number or a star,
// else a name ("John Smith", "Smith, John").  A `;` in the first column and
// a line of nothing but blanks are nothing.
bool parse_exclude_line(NAME_BATCH&, char* line, std::size_t length, const LINE_PLACE& place) {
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

void process_pvtlist(std::string_view filespec) {
  char line[60];  // the longest line kept is 59 characters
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
          parse_pvtlist_line,
          OPEN_AS::input,
      },
      filespec);
}

void process_fidolist(std::string_view filespec) {
  char line[80];  // the longest line kept is 79 characters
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
          parse_fidolist_line,
          OPEN_AS::replaceable,
          false,
          // The first nights of a new setup have no list of an earlier run.
          TEXT_FORMAT("TALVENS: Warning: Old List %.*s Not Found, Nothing Carried Forward"),
      },
      filespec);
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
          parse_exclude_line,
          OPEN_AS::input,
          true,
      },
      filespec);
}

}  // namespace talvens
