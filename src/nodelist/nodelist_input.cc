// The input the nodelist and pointlist readers read from: a text stream as
// the file lies, or the member of a ZIP or ARC archive read with the same
// text rules (every CR dropped, the input ended at a Ctrl-Z).  Which of the
// two a file is, its first bytes tell, never its name.

#include "nodelist/nodelist.h"
#include "userlist/userlist.h"

namespace talvens {

const NL_READER NODELIST_READER = {
    .spill_notice = "TALVENS: Not Enough Free Memory, Writing Temp File",
    .alloc_line = "TALVENS: Error: Unable To Allocate Buffer Memory In Process Nodelist",
    .alloc_code = EXIT_NODELIST_ALLOC,
    .open_line = "TALVENS: Error: Unable To Open Nodelist %.*s In Process Nodelist",
    .open_code = EXIT_NODELIST_OPEN,
    .attach_line = "TALVENS: Error: Unable To Attach Buffer To Nodelist In Process Nodelist",
    .attach_code = EXIT_NODELIST_ATTACH,
    .close_line = "TALVENS: Error: Unable To Close Nodelist %.*s In Process Nodelist",
    .close_code = EXIT_NODELIST_CLOSE,
};

namespace {

// Whether the file beneath the input (a plain one, or an archive) met a
// read error: what was read of it is then cut short.
bool file_failed(const NL_INPUT& input) {
  if (input.source == NL_SOURCE::plain)
    return input.stream != nullptr && input.stream->read_error != 0;
  if (input.source == NL_SOURCE::member)
    return input.archive != nullptr && input.archive->read_error != 0;
  return false;
}

// Closes the file beneath the input; false when the close fails (as it
// does after a read error, with last_error that error).
bool close_file(NL_INPUT& input) {
  bool closed = true;
  if (input.source == NL_SOURCE::plain) {
    closed = stream_close(input.stream);
    input.stream = nullptr;
  } else if (input.source == NL_SOURCE::member) {
    archive_close(*input.member);
    closed = handle_close(input.archive);
    input.archive = nullptr;
  }
  return closed;
}

// Ends the run after a read error of the input's file as its failed close
// does: with the reader's close line and code, and the read's error.
[[noreturn]] void read_failed(NL_INPUT& input) {
  close_file(input);
  exit_after_text(input.reader->close_code, input.reader->close_line, input.path);
}

// Ends the run with the line of what reading the archive met; a member
// that reads short because the archive could not be read is no damage of
// the archive but a read failure.
[[noreturn]] void archive_failed(NL_INPUT& input, ARCHIVE_STATUS status) {
  if (file_failed(input)) read_failed(input);
  switch (status) {
    case ARCHIVE_STATUS::unsupported:
      exit_after(EXIT_ARCHIVE_UNSUPPORTED, "TALVENS: Error: Unsupported Archive %s (%s)",
                 input.path.c_str(), input.member->what.c_str());
    case ARCHIVE_STATUS::no_memory:
      exit_after(input.reader->alloc_code, "%s", input.reader->alloc_line);
    default:
      exit_after(EXIT_ARCHIVE_DAMAGED, "TALVENS: Error: Damaged Archive %s", input.path.c_str());
  }
}

// The member's next bytes with the text rules applied.  A failure is kept,
// to be reported where the reader meets the end of its input.
int member_refill(NL_INPUT& input) {
  char* const buffer = input.buffer;
  while (!input.ended && input.failure == 0) {
    std::size_t count = 0;
    const ARCHIVE_STATUS status = archive_read(*input.member, buffer, input.buffer_size, count);
    if (status != ARCHIVE_STATUS::ok) {
      input.failure = static_cast<int>(status);
      break;
    }
    if (count == 0) {
      input.ended = input.member_ended = true;
      break;
    }
    char* const stop = apply_text_rules(buffer, buffer + count, input.ended);
    if (stop != buffer) {
      input.next = buffer + 1;
      input.end = stop;
      return static_cast<unsigned char>(*buffer);
    }
  }
  input.next = input.end;
  return EOF;
}

// Reads the rest of the member, so that its CRC is checked.
void drain_member(NL_INPUT& input) {
  while (!input.member_ended && input.failure == 0) {
    std::size_t count = 0;
    const ARCHIVE_STATUS status =
        archive_read(*input.member, input.buffer, input.buffer_size, count);
    if (status != ARCHIVE_STATUS::ok)
      input.failure = static_cast<int>(status);
    else if (count == 0)
      input.member_ended = true;
  }
  input.ended = true;
  input.next = input.end;
}

}  // namespace

int nl_refill(NL_INPUT& input) {
  switch (input.source) {
    case NL_SOURCE::plain: {
      const int c = stream_refill(input.stream);
      if (c == EOF) {
        input.next = input.end;
      } else {
        input.next = input.stream->next;
        input.end = input.stream->end;
      }
      return c;
    }
    case NL_SOURCE::member:
      return member_refill(input);
    case NL_SOURCE::diffed:
      break;
  }
  return stage_refill(input);
}

bool nl_rewind(NL_INPUT& input) {
  input.next = input.end = nullptr;
  switch (input.source) {
    case NL_SOURCE::plain:
      return stream_rewind(input.stream);
    case NL_SOURCE::member: {
      if (input.failure != 0) return false;
      const ARCHIVE_STATUS status = archive_rewind(*input.member);
      input.ended = input.member_ended = false;
      if (status == ARCHIVE_STATUS::ok) return true;
      input.failure = static_cast<int>(status);
      input.ended = true;
      return false;
    }
    case NL_SOURCE::diffed:
      break;
  }
  return stage_rewind(input);
}

char* nl_buffer(const NL_READER& reader) {
  auto* buffer = static_cast<char*>(alloc_after_spill(STREAM_BUFFER_SIZE, reader.spill_notice));
  if (buffer == nullptr) {
    exit_after(reader.alloc_code, "%s", reader.alloc_line);
  }
  return buffer;
}

bool nl_open(NL_INPUT& input, const std::string& path, const NL_READER& reader, char* buffer,
             bool show_member) {
  input.path = path;
  input.reader = &reader;
  input.next = input.end = nullptr;
  input.own_buffer = use_buffers && buffer == nullptr;
  if (input.own_buffer) buffer = nl_buffer(reader);
  STREAM* stream = stream_open(path, STREAM_MODE::read_text);
  if (stream == nullptr) {
    report_vanished(path, reader.open_code, reader.open_line);
    if (input.own_buffer) mem_free(buffer);
    return false;
  }
  if (use_buffers && !stream_attach(stream, buffer, STREAM_BUFFER_SIZE)) {
    exit_after(reader.attach_code, "%s", reader.attach_line);
  }
  input.buffer = buffer;
  input.buffer_size = STREAM_BUFFER_SIZE;

  char first[ARCHIVE_SNIFF_BYTES];
  const ARCHIVE_SNIFF sniff =
      sniff_archive(std::string_view(first, stream_first_bytes(stream, first, sizeof first)));
  if (sniff.kind == ARCHIVE_KIND::plain) {
    input.source = NL_SOURCE::plain;
    input.stream = stream;
    return true;
  }
  if (sniff.kind == ARCHIVE_KIND::unsupported) {
    exit_after(EXIT_ARCHIVE_UNSUPPORTED, "TALVENS: Error: Unsupported Archive %s (%.*s)",
               path.c_str(), static_cast<int>(sniff.what.size()), sniff.what.data());
  }
  input.source = NL_SOURCE::member;
  input.archive = stream_to_handle(stream);
  if (input.archive == nullptr) {
    exit_after_text(reader.open_code, reader.open_line, path);
  }
  input.member = std::make_unique<ARCHIVE_MEMBER>();
  const ARCHIVE_STATUS status = archive_open(input.archive, sniff.kind, *input.member);
  if (status != ARCHIVE_STATUS::ok) archive_failed(input, status);
  if (show_member) console("TALVENS: Archive Member: %s", input.member->name.c_str());
  if (input.buffer == nullptr) {
    input.buffer = nl_buffer(reader);
    input.own_buffer = true;
  }
  return true;
}

void nl_check(NL_INPUT& input) {
  if (input.source == NL_SOURCE::diffed) {
    stage_check(input);
  } else if (file_failed(input)) {
    read_failed(input);
  } else if (input.failure != 0) {
    archive_failed(input, static_cast<ARCHIVE_STATUS>(input.failure));
  }
}

void nl_finish(NL_INPUT& input) {
  if (input.source == NL_SOURCE::member) drain_member(input);
  nl_check(input);
}

void nl_close(NL_INPUT& input, EXIT_CODE close_code, bool read_to_end) {
  if (input.source == NL_SOURCE::member && read_to_end) nl_finish(input);
  if (!close_file(input)) {
    exit_after_text(close_code, input.reader->close_line, input.path);
  }
  if (input.own_buffer) mem_free(input.buffer);
  input.buffer = nullptr;
  input.own_buffer = false;
}

}  // namespace talvens
