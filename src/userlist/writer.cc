// The user list file writer.

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// A number as "%d" writes it; returns the end of the digits.
char* put_decimal(char* out, int value) {
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  if (value < 0) *out++ = '-';
  if (magnitude < 10) {
    *out++ = static_cast<char>('0' + magnitude);
    return out;
  }
  int n = 1;
  for (unsigned rest = magnitude / 10; rest != 0; rest /= 10) ++n;
  char* const end = out + n;
  char* digit = end;
  do {
    *--digit = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
}

// The address as the list shows it: no point when the point is 0.  Returns
// its length.
std::size_t format_address(char (&address_string)[80], const LIST_MEMBER& entry) {
  char* end = put_decimal(address_string, entry.zone);
  *end++ = ':';
  end = put_decimal(end, entry.net);
  *end++ = '/';
  end = put_decimal(end, entry.node);
  if (entry.point != 0) {
    *end++ = '.';
    end = put_decimal(end, entry.point);
  }
  *end = '\0';
  return static_cast<std::size_t>(end - address_string);
}

// The list line "%-40s%20s\r\n" of a name and an address put at `out`:
// the widths are minimums, so a longer name or address is written whole.
// Returns the end of the line.
char* put_line(char* out, std::string_view name, std::string_view address) {
  constexpr std::size_t ADDRESS_COLUMNS = LIST_LINE_LENGTH - LIST_NAME_COLUMNS;
  // The store keeps names of at most 35 characters and addresses of at
  // most 27 (four 16-bit numbers); the cuts only keep the chunk safe.
  name = name.substr(0, 64);
  address = address.substr(0, 32);
  std::memcpy(out, name.data(), name.size());
  out += name.size();
  if (name.size() < LIST_NAME_COLUMNS) {
    std::memset(out, ' ', LIST_NAME_COLUMNS - name.size());
    out += LIST_NAME_COLUMNS - name.size();
  }
  if (address.size() < ADDRESS_COLUMNS) {
    std::memset(out, ' ', ADDRESS_COLUMNS - address.size());
    out += ADDRESS_COLUMNS - address.size();
  }
  std::memcpy(out, address.data(), address.size());
  out += address.size();
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

// The longest line put_line writes, counted as LIST_CHUNK_CRLF counts it
// (its LF alone), and its bytes.
constexpr std::size_t LIST_LINE_MAX = 64 + LIST_NAME_COLUMNS + 32 + 1;
constexpr std::size_t LIST_LINE_BYTES = LIST_LINE_MAX + 1;

// The line of entry `i` of the list in order at `out`: its end.  The
// entries lie scattered, so each is fetched a few lines ahead, and its name
// a few lines after that.
char* put_entry(char* out, std::span<LIST_MEMBER* const> in_order, std::size_t i) {
  constexpr std::size_t AHEAD = 64;
  if (i + AHEAD < in_order.size()) __builtin_prefetch(in_order[i + AHEAD]);
  if (i + AHEAD / 2 < in_order.size()) __builtin_prefetch(in_order[i + AHEAD / 2]->name);
  const LIST_MEMBER& entry = *in_order[i];
  char address_string[80];
  const std::size_t address_length = format_address(address_string, entry);
  return put_line(out, stored_name(entry), std::string_view(address_string, address_length));
}

// The memory of the list chunks: a chunk of the size of a LIST_CHUNK's in
// debug mode, of CHUNK_LARGE otherwise, with room for their CRs.
constexpr std::size_t CHUNK_DEBUG = 32768;
constexpr std::size_t CHUNK_LARGE = 262144;
char chunk_bytes[CHUNK_LARGE + CHUNK_LARGE / (LIST_LINE_LENGTH + 1) + 1];

// Once mark_named_entries has marked those of the names held.
bool entry_excluded(const LIST_MEMBER& entry) {
  return entry.zone == 0 || address_covered(entry.zone, entry.net, entry.node, entry.point);
}

// A list this long has its lines made on several cores when the machine
// has them, a part of PART_LINES_MIN to PART_LINES_MAX lines at a time, and
// handed to the file in order.  The larger the parts, the fewer times a
// helper is woken for one (a wake-up costs tens of microseconds on a
// virtual machine).
constexpr std::size_t SHARED_WRITE_LINES = 131072;
constexpr std::size_t PART_LINES_MIN = 1024;
constexpr std::size_t PART_LINES_MAX = 4096;

struct LIST_PART {
  char* text;             // room for its lines at their longest
  std::uint8_t* lengths;  // of each line; 0 for one left out
  std::size_t first = 0;  // in the list
  std::size_t count = 0;
};
// The room a line takes in a part: its text and its length.
constexpr std::size_t PART_LINE_BYTES = LIST_LINE_BYTES + 1;
// The parts in a region of their own.
constexpr std::size_t PARTS_REGION_BYTES = PARTS_AHEAD * PART_LINES_MIN * PART_LINE_BYTES;

// Every line made here, in order.
void write_here(std::span<LIST_MEMBER* const> in_order, LIST_CHUNK_CRLF& lines, bool leave_out) {
  if (leave_out) {
    for (std::size_t i = 0; i < in_order.size(); ++i) {
      if (entry_excluded(*in_order[i])) {
        ++excluded_entries;
        continue;
      }
      lines.took(put_entry(lines.room(LIST_LINE_MAX), in_order, i));
    }
  } else {
    for (std::size_t i = 0; i < in_order.size(); ++i)
      lines.took(put_entry(lines.room(LIST_LINE_MAX), in_order, i));
  }
}

// The parts are made in the store's table, past the list in order, as
// large as its room allows (its pages are there already), or where it has
// too little room, of PART_LINES_MIN lines in a region of their own.
// False, with nothing written, when the system has no room for that either:
// the list is then written line by line here, as a short one is.
bool write_shared(std::span<LIST_MEMBER* const> in_order, LIST_CHUNK_CRLF& lines, bool leave_out) {
  const std::span<std::byte> room = room_after_order();
  std::size_t part_lines = std::min(PART_LINES_MAX, room.size() / (PARTS_AHEAD * PART_LINE_BYTES));
  std::byte* memory = room.data();
  const bool own_region = part_lines < PART_LINES_MIN;
  if (own_region) {
    part_lines = PART_LINES_MIN;
    memory = static_cast<std::byte*>(region_map(PARTS_REGION_BYTES));
    if (memory == nullptr) return false;
  }
  LIST_PART parts[PARTS_AHEAD];
  for (std::size_t i = 0; i < PARTS_AHEAD; ++i) {
    parts[i].text = reinterpret_cast<char*>(memory + i * part_lines * PART_LINE_BYTES);
    parts[i].lengths =
        reinterpret_cast<std::uint8_t*>(parts[i].text + part_lines * LIST_LINE_BYTES);
  }
  std::size_t next = 0;
  const bool whole = make_pieces_in_order(
      std::min(cores(), THREADS_MAX), std::span<LIST_PART, PARTS_AHEAD>(parts),
      [&](LIST_PART& part) {
        part.first = next;
        part.count = std::min(part_lines, in_order.size() - next);
        next += part.count;
        return part.count != 0;
      },
      [&](LIST_PART& part) {
        char* out = part.text;
        for (std::size_t i = 0; i < part.count; ++i) {
          if (leave_out && entry_excluded(*in_order[part.first + i])) {
            part.lengths[i] = 0;
            continue;
          }
          char* const end = put_entry(out, in_order, part.first + i);
          part.lengths[i] = static_cast<std::uint8_t>(end - out);
          out = end;
        }
      },
      [&](const LIST_PART& part) {
        // In the chunks the file gets when the lines are made here.
        excluded_entries +=
            lines.put_lines(part.text, std::span(part.lengths, part.count), LIST_LINE_MAX);
        return true;
      });
  if (own_region) region_unmap(memory, PARTS_REGION_BYTES);
  if (!whole) exit_out_of_memory();
  return true;
}

}  // namespace

LIST_CHUNK_CRLF::LIST_CHUNK_CRLF(STREAM* file)
    : file_(file),
      bytes_(chunk_bytes),
      chunk_(user_debug ? CHUNK_DEBUG : CHUNK_LARGE),
      size_(sizeof chunk_bytes) {}

std::size_t LIST_CHUNK_CRLF::put_lines(const char* text, std::span<const std::uint8_t> lengths,
                                       std::size_t longest) {
  // Each line is counted in as room(longest) would admit it, and the bytes
  // of those admitted since the last flush are copied in one go.  A line is
  // at most longest + 1 bytes, its CR counted; the last test only keeps the
  // chunk safe from one that is not.
  std::size_t left_out = 0;
  std::size_t pending = 0;
  for (const std::uint8_t length : lengths) {
    if (length == 0) {
      ++left_out;
      continue;
    }
    if (chunk_ - (used_ - lines_) < longest || size_ - used_ < longest + 1 ||
        size_ - used_ < length) {
      std::memcpy(bytes_ + used_ - pending, text, pending);
      text += pending;
      pending = 0;
      flush();
    }
    used_ += length;
    ++lines_;
    pending += length;
  }
  std::memcpy(bytes_ + used_ - pending, text, pending);
  return left_out;
}

void refuse_input_as_output(std::string_view output) {
  std::string input_name;
  if (!find_input(output, input_name)) return;
  exit_after(EXIT_OUTPUT_IS_INPUT, "TALVENS: Error: Output File %.*s Is Input File %s",
             static_cast<int>(output.size()), output.data(), input_name.c_str());
}

bool write_file(std::string_view filename, LIST_FILE kind) {
  const int name_length = static_cast<int>(filename.size());
  if (user_debug) console("TALVENS: Debug: write_file (%.*s)", name_length, filename.data());

  char* buffer = nullptr;
  std::size_t buffer_size = 0;
  if (use_buffers) {
    // Under memory pressure a smaller buffer still helps.
    for (std::size_t size : {16384u, 12288u, 8192u, 4096u}) {
      buffer = static_cast<char*>(mem_alloc(size));
      if (buffer != nullptr) {
        buffer_size = size;
        break;
      }
    }
  }

  refuse_input_as_output(filename);
  // Binary: put_line ends each line with its CR LF.
  STREAM* listfile = stream_open(filename, STREAM_MODE::write_binary);
  if (listfile == nullptr) {
    exit_after(EXIT_WRITE_OPEN, "TALVENS: Error: Unable To Open File %.*s In Write File",
               name_length, filename.data());
  }
  if (use_buffers && buffer != nullptr) {
    if (!stream_attach(listfile, buffer, buffer_size)) {
      exit_after(EXIT_WRITE_ATTACH,
                 "TALVENS: Error: Unable To Attach Buffer To File %.*s In Write File", name_length,
                 filename.data());
    }
  } else if (use_buffers) {
    console("TALVENS: Insufficient Memory For Output File Buffer In Write File");
  }
  console("TALVENS: Writing File %.*s", name_length, filename.data());

  // Bucket by bucket from A, each in order.
  const bool leave_out = kind == LIST_FILE::output && excluding();
  if (leave_out) mark_named_entries();
  const std::span<LIST_MEMBER* const> in_order = sort_buckets();
  // The list is told its length, a line of the usual length a name.  Spill
  // files are not: told theirs, the many small ones of a run held to little
  // memory were merged no faster, and more slowly when the merges were told
  // theirs too.
  if (kind == LIST_FILE::output)
    stream_expect_length(listfile, in_order.size() * (LIST_LINE_LENGTH + 2));
  LIST_CHUNK_CRLF lines(listfile);
  const bool shared = in_order.size() >= SHARED_WRITE_LINES && cores() > 1 &&
                      write_shared(in_order, lines, leave_out);
  if (!shared) write_here(in_order, lines, leave_out);
  lines.flush();
  store_release();
  std::uint64_t file_length = stream_tell(listfile);
  const bool direct = stream_is_direct(listfile);

  if (!stream_close(listfile)) {
    exit_after(EXIT_WRITE_CLOSE, "TALVENS: Error: Unable To Close File %.*s In Write File",
               name_length, filename.data());
  }
  mem_free(buffer);
  return drop_if_empty(filename, file_length, direct);
}

bool drop_if_empty(std::string_view filename, std::uint64_t length, bool direct) {
  if (length != 0) return true;
  console("TALVENS: Warning: Nothing Written To File %.*s, Deleting",
          static_cast<int>(filename.size()), filename.data());
  // A device or FIFO written directly is no file of ours to delete.
  if (!direct) remove_file(filename);
  return false;
}

}  // namespace talvens
