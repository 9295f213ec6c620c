// The private list and old list readers.  They are twins: the same buffer
// policy and the same open, attach, read and close steps; each names its own
// texts and codes and parses its lines its own way.

#include <span>

#include "base/base.h"
#include "platform/platform.h"
#include "textlists/textlists.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

struct LIST_READER {
  TEXT_FORMAT debug_line;
  const char* alloc_error;
  EXIT_CODE alloc_code;
  TEXT_FORMAT open_error;
  EXIT_CODE open_code;
  TEXT_FORMAT processing_line;
  TEXT_FORMAT attach_error;
  EXIT_CODE attach_code;
  TEXT_FORMAT close_error;
  EXIT_CODE close_code;
  std::span<char> line;
  void (*parse)(NAME_BATCH& batch, char* line, std::size_t length);
  OPEN_AS open_as;  // the old list may be the output: it is no input
};

void read_list(const LIST_READER& reader, std::string_view filespec) {
  if (user_debug) console_text(reader.debug_line, filespec);
  char* buffer = nullptr;
  if (use_buffers) {
    // Allocated before the file is opened, so a missing file may still cost
    // a spill.
    buffer = static_cast<char*>(
        alloc_after_spill(STREAM_BUFFER_SIZE, "TALVENS: Insufficient Free Memory, Writing Temp File"));
    if (buffer == nullptr) {
      console("%s", reader.alloc_error);
      myexit(reader.alloc_code);
    }
  }
  STREAM* file = stream_open(filespec, STREAM_MODE::read_text, reader.open_as);
  if (file == nullptr) {
    console_text(reader.open_error, filespec);
    myexit(reader.open_code);
  }
  console_text(reader.processing_line, filespec);
  if (use_buffers && !stream_attach(file, buffer, STREAM_BUFFER_SIZE)) {
    console_text(reader.attach_error, filespec);
    myexit(reader.attach_code);
  }
  NAME_BATCH batch;
  for (std::int16_t status; (status = getline(file, reader.line)) != -1;)
    reader.parse(batch, reader.line.data(), static_cast<std::size_t>(status));
  batch.flush();
  if (!stream_close(file)) {
    console_text(reader.close_error, filespec);
    myexit(reader.close_code);
  }
  mem_free(buffer);
}

// "John Smith!2:250/100": the name is all before the first '!', the
// address all after it; nothing is trimmed.  A line without a '!' holds no
// candidate and is passed over.
void parse_pvtlist_line(NAME_BATCH& batch, char* line, std::size_t length) {
  std::string_view text(line, length);
  std::size_t bang = text.find('!');
  if (bang == std::string_view::npos) return;
  batch.add(text.substr(0, bang), text.substr(bang + 1));
}

// "Smith, John      ...      2:250/100": the name is all before the first
// two blanks in a row, the address the next run of non-blanks, cut to 19
// characters.  A line without two blanks in a row is passed over.
void parse_fidolist_line(NAME_BATCH& batch, char* line, std::size_t length) {
  constexpr std::size_t ADDRESS_RUN_MAX = 19;
  std::string_view text(line, length);
  std::size_t temp = text.find("  ");
  if (temp == std::string_view::npos) return;
  std::size_t start = temp + 1;
  while (start < text.size() && text[start] == ' ') ++start;
  std::size_t end = start;
  while (end < text.size() && text[end] != ' ') ++end;
  std::string_view address = text.substr(start, std::min(end - start, ADDRESS_RUN_MAX));
  batch.add_reversed(text.substr(0, temp), address);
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
          "TALVENS: Error: Unable To Attach Buffer To File %.*s In Process Pvtlist",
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
          "TALVENS: Error: Unable To Attach Buffer To File %.*s In Process Fidolist",
          EXIT_OLDLIST_ATTACH,
          "TALVENS: Error: Unable To Close FidoList %.*s In Process Fidolist",
          EXIT_OLDLIST_CLOSE,
          line,
          parse_fidolist_line,
          OPEN_AS::replaceable,
      },
      filespec);
}

}  // namespace talvens
