// The merge of the spill files into the output file.
//
// The spill files are kept in the order of the run (their numbers only
// grow) and merged bottom-up, pass by pass: each pass takes them two at a
// time, the older as the first input and the newer as the second, and a file
// left over at the end of a pass goes on to the next pass unmerged.  On
// equal keys the line takes its name from the first input and its address
// from the second, so that a name keeps the letters of its first sighting
// and the address of its last, as it does in memory.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// The next line of exactly 60 characters: lines of any other length, the
// empty ones between CR and LF included, are passed over.
std::int16_t read_list_line(STREAM* file, std::span<char> line) {
  std::int16_t status;
  do {
    status = getline(file, line);
  } while (status != -1 && status != static_cast<std::int16_t>(LIST_LINE_LENGTH));
  return status;
}

// A list line as the spills and merges write it: its 60 characters, CR
// and LF.
constexpr std::size_t LIST_LINE_WITH_END = LIST_LINE_LENGTH + 2;

// Whether the bytes at `at` (LIST_LINE_WITH_END of them) are a line that
// read_list_line would return whole: 60 bytes none of which is a control
// byte, then CR LF.  Eight bytes at a time, the last word overlapping the
// one before it; a word holds a byte below 0x20 exactly when the test
// leaves a high bit set.
bool plain_list_line(const char* at) {
  static_assert(LIST_LINE_LENGTH % 8 == 4);
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGHS = ONES * 0x80;
  std::uint64_t marks = 0;
  for (std::size_t i = 0; i + 8 <= LIST_LINE_LENGTH; i += 8) {
    const std::uint64_t word = load_word(at + i);
    marks |= (word - ONES * 0x20) & ~word & HIGHS;
  }
  const std::uint64_t last = load_word(at + LIST_LINE_LENGTH - 8);
  marks |= (last - ONES * 0x20) & ~last & HIGHS;
  return marks == 0 && at[LIST_LINE_LENGTH] == '\r' && at[LIST_LINE_LENGTH + 1] == '\n';
}

// The lines of one input of the merge.  A line that lies whole among the
// bytes its stream has read ahead is taken where it lies; any other (one
// across the end of what was read, one of another length, any line in
// debug mode, whose reading prints its debug line) is read by
// read_list_line, which then reads the file as it always would.  The line
// stays valid until the next is taken.
class LIST_LINES {
 public:
  explicit LIST_LINES(STREAM* file) : file_(file) {}
  // The next line of exactly 60 characters; null at the end.
  const char* next() {
    const char* at = file_->next;
    if (!user_debug && file_->end - at >= static_cast<std::ptrdiff_t>(LIST_LINE_WITH_END) &&
        plain_list_line(at)) {
      file_->next = at + LIST_LINE_WITH_END;
      return at;
    }
    return read_list_line(file_, copy_) == -1 ? nullptr : copy_;
  }

 private:
  STREAM* file_;
  char copy_[80];
};

// A line as the merge writes it: the name columns of `name`, the address
// of `address` (the same line but where one name met two), CR LF.
void put_list_line(LIST_CHUNK_CRLF& out, const char* name, const char* address) {
  char* at = out.room(LIST_LINE_LENGTH + 1);
  std::memcpy(at, name, LIST_NAME_COLUMNS);
  std::memcpy(at + LIST_NAME_COLUMNS, address + LIST_NAME_COLUMNS,
              LIST_LINE_LENGTH - LIST_NAME_COLUMNS);
  at[LIST_LINE_LENGTH] = '\r';
  at[LIST_LINE_LENGTH + 1] = '\n';
  out.took(at + LIST_LINE_WITH_END);
}

// The order of two keys, letters compared case-blind, eight bytes at a
// time.
int compare_keys(const char* a, const char* b) {
  static_assert(MERGE_KEY_LENGTH >= 8);
  std::size_t at = 0;
  for (;;) {
    std::uint64_t x = load_word(a + at);
    std::uint64_t y = load_word(b + at);
    if (x != y) {
      x = upper_word(x);
      y = upper_word(y);
      if (x != y) {
        // The first byte that differs decides: in memory order the words
        // compare as numbers with their first byte on top.
        if constexpr (std::endian::native == std::endian::little) {
          x = __builtin_bswap64(x);
          y = __builtin_bswap64(y);
        }
        return x < y ? -1 : 1;
      }
    }
    if (at + 8 == MERGE_KEY_LENGTH) return 0;
    // The last word may overlap the one before it: those bytes agree.
    at = at + 16 <= MERGE_KEY_LENGTH ? at + 8 : MERGE_KEY_LENGTH - 8;
  }
}

// A merged spill file goes; one that cannot be removed would stop the next
// run, so the sysop is told now.  The list is whole all the same.
void remove_merged(const std::string& name) {
  if (remove_file(name)) {
    keep_if_run_fails(name);
    return;
  }
  console("TALVENS: Warning: Unable To Delete Temp File %s In Merge Temps", name.c_str());
}

}  // namespace

void merge_temps(std::string_view filename) {
  const int name_length = static_cast<int>(filename.size());
  // The run's own spill files, each of which the directory must show: a
  // list written without one of them would have lost its names.
  std::vector<int> listed;
  FIND_DATA find;
  for (bool found = find_first("$talven$.???", find); found; found = find_next(find)) {
    int number = spill_number(find.name);
    if (number >= 0) listed.push_back(number);
  }
  std::vector<int> pass;
  pass.swap(spill_files);
  for (int number : pass) {
    if (std::find(listed.begin(), listed.end(), number) == listed.end()) {
      exit_after(EXIT_MERGE_NO_FILES, "TALVENS: Error: No Files To Merge In Merge Temps");
    }
  }
  std::vector<int> next_pass;

  for (;;) {
    if (user_debug) console("TALVENS: Debug: merge_temps (%.*s)", name_length, filename.data());
    std::size_t numfound = pass.size() + next_pass.size();
    if (numfound == 0) {
      exit_after(EXIT_MERGE_NO_FILES, "TALVENS: Error: No Files To Merge In Merge Temps");
    }
    if (pass.size() < 2) {
      // The pass is over; what is left of it is the newest and goes last.
      next_pass.insert(next_pass.end(), pass.begin(), pass.end());
      pass.swap(next_pass);
      next_pass.clear();
    }
    std::string file1 = spill_name(pass[0]);
    if (numfound == 1) {
      console("TALVENS: Warning: Not Enough Files To Merge In Merge Temps");
      copyfile(file1, filename, LIST_FILE::output);
      remove_merged(file1);
      return;
    }
    std::string file2 = spill_name(pass[1]);
    if (numfound == 2) {
      combine_files(file1, file2, filename, LIST_FILE::output);
      remove_merged(file1);
      remove_merged(file2);
      return;
    }
    std::string tempfile;
    make_temp_filename(tempfile);
    remove_if_run_fails(tempfile);
    combine_files(file1, file2, tempfile);
    highest_spill = spill_number(tempfile);
    remove_merged(file1);
    remove_merged(file2);
    pass.erase(pass.begin(), pass.begin() + 2);
    next_pass.push_back(spill_number(tempfile));
  }
}

void combine_files(std::string_view filenm_1, std::string_view filenm_2,
                   std::string_view filenm_out, LIST_FILE kind) {
  const int l1 = static_cast<int>(filenm_1.size());
  const int l2 = static_cast<int>(filenm_2.size());
  const int lo = static_cast<int>(filenm_out.size());
  if (user_debug)
    console("TALVENS: Debug: combine_files (%.*s, %.*s, %.*s)", l1, filenm_1.data(), l2,
            filenm_2.data(), lo, filenm_out.data());
  console("TALVENS: Combining Files %.*s %.*s to %.*s", l1, filenm_1.data(), l2, filenm_2.data(),
          lo, filenm_out.data());

  STREAM* file_in1 = stream_open(filenm_1, STREAM_MODE::read_binary);
  if (file_in1 == nullptr) {
    exit_after(EXIT_COMBINE_OPEN_IN1,
               "TALVENS: Error: Unable To Open Input File %.*s In Combine Files", l1,
               filenm_1.data());
  }
  STREAM* file_in2 = stream_open(filenm_2, STREAM_MODE::read_binary);
  if (file_in2 == nullptr) {
    exit_after(EXIT_COMBINE_OPEN_IN2,
               "TALVENS: Error: Unable To Open Input File %.*s In Combine Files", l2,
               filenm_2.data());
  }
  refuse_input_as_output(filenm_out);
  // Binary: the lines are put with their CR LFs.
  STREAM* file_out = stream_open(filenm_out, STREAM_MODE::write_binary);
  if (file_out == nullptr) {
    exit_after(EXIT_COMBINE_OPEN_OUT,
               "TALVENS: Error: Unable To Open Output File %.*s In Combine Files", lo,
               filenm_out.data());
  }
  // The merged lines go out a large chunk after another: each is written
  // while the next is merged.
  stream_write_behind(file_out);

  char* buffer_1 = nullptr;
  char* buffer_2 = nullptr;
  char* buffer_out = nullptr;
  if (use_buffers) {
    buffer_1 = static_cast<char*>(mem_alloc(STREAM_BUFFER_SIZE));
    if (buffer_1 == nullptr) {
      exit_after(EXIT_COMBINE_ALLOC_IN1,
                 "TALVENS: Error: Unable To Allocate Buffer Memory In Combine Files");
    }
    buffer_2 = static_cast<char*>(mem_alloc(STREAM_BUFFER_SIZE));
    if (buffer_2 == nullptr) {
      exit_after(EXIT_COMBINE_ALLOC_IN2,
                 "TALVENS: Error: Unable To Allocate Buffer Memory In Combine Files");
    }
    buffer_out = static_cast<char*>(mem_alloc(STREAM_BUFFER_SIZE));
    if (buffer_out == nullptr) {
      exit_after(EXIT_COMBINE_ALLOC_OUT,
                 "TALVENS: Error: Unable To Allocate Buffer Memory In Combine Files");
    }
    if (!stream_attach(file_in1, buffer_1, STREAM_BUFFER_SIZE)) {
      exit_after(EXIT_COMBINE_ATTACH_IN1,
                 "TALVENS: Error: Unable To Attach Buffer To Input File %.*s In Combine Files", l1,
                 filenm_1.data());
    }
    if (!stream_attach(file_in2, buffer_2, STREAM_BUFFER_SIZE)) {
      exit_after(EXIT_COMBINE_ATTACH_IN2,
                 "TALVENS: Error: Unable To Attach Buffer To Input File %.*s In Combine Files", l2,
                 filenm_2.data());
    }
    if (!stream_attach(file_out, buffer_out, STREAM_BUFFER_SIZE)) {
      exit_after(EXIT_COMBINE_ATTACH_OUT,
                 "TALVENS: Error: Unable To Attach Buffer To Output File %.*s In Combine Files", lo,
                 filenm_out.data());
    }
  }

  // Only the output leaves out what the exclusions hold: a line of a spill
  // may yet meet a later sighting of its name elsewhere.
  const bool leave_out = kind == LIST_FILE::output && excluding();
  LIST_CHUNK_CRLF merged(file_out);
  auto put = [&](const char* name, const char* address) {
    if (leave_out) {
      char line[LIST_LINE_LENGTH + 1];
      std::memcpy(line, name, LIST_NAME_COLUMNS);
      std::memcpy(line + LIST_NAME_COLUMNS, address + LIST_NAME_COLUMNS,
                  LIST_LINE_LENGTH - LIST_NAME_COLUMNS);
      line[LIST_LINE_LENGTH] = '\0';
      if (line_excluded(line)) {
        ++excluded_entries;
        return;
      }
    }
    put_list_line(merged, name, address);
  };
  LIST_LINES lines_1(file_in1);
  LIST_LINES lines_2(file_in2);
  const char* line_1 = lines_1.next();
  const char* line_2 = lines_2.next();
  while (line_1 != nullptr && line_2 != nullptr) {
    int order = compare_keys(line_1, line_2);
    if (order > 0) {
      put(line_2, line_2);
      line_2 = lines_2.next();
    } else if (order < 0) {
      put(line_1, line_1);
      line_1 = lines_1.next();
    } else {
      // The same name in both: the first sighting's spelling, the later
      // sighting's address.
      put(line_1, line_2);
      line_1 = lines_1.next();
      line_2 = lines_2.next();
    }
  }
  for (; line_1 != nullptr; line_1 = lines_1.next()) put(line_1, line_1);
  for (; line_2 != nullptr; line_2 = lines_2.next()) put(line_2, line_2);
  merged.flush();
  const std::uint64_t out_length = stream_tell(file_out);
  const bool out_direct = stream_is_direct(file_out);

  if (!stream_close(file_in1)) {
    exit_after(EXIT_COMBINE_CLOSE_IN1,
               "TALVENS: Error: Unable To Close Input File %.*s In Combine Files", l1,
               filenm_1.data());
  }
  if (!stream_close(file_in2)) {
    exit_after(EXIT_COMBINE_CLOSE_IN2,
               "TALVENS: Error: Unable To Close Input File %.*s In Combine Files", l2,
               filenm_2.data());
  }
  if (!stream_close(file_out)) {
    exit_after(EXIT_COMBINE_CLOSE_OUT,
               "TALVENS: Error: Unable To Close Output File %.*s In Combine Files", lo,
               filenm_out.data());
  }
  mem_free(buffer_1);
  mem_free(buffer_2);
  mem_free(buffer_out);
  // Only exclusions can leave the output of lines empty.
  if (kind == LIST_FILE::output) drop_if_empty(filenm_out, out_length, out_direct);
}

void copyfile(std::string_view file_in, std::string_view file_out, LIST_FILE kind) {
  const int li = static_cast<int>(file_in.size());
  const int lo = static_cast<int>(file_out.size());
  if (user_debug)
    console("TALVENS: Debug: copyfile (%.*s, %.*s)", li, file_in.data(), lo, file_out.data());
  char* source_buf = nullptr;
  char* dest_buf = nullptr;
  if (use_buffers) {
    source_buf = static_cast<char*>(mem_alloc(STREAM_BUFFER_SIZE));
    dest_buf = static_cast<char*>(mem_alloc(STREAM_BUFFER_SIZE));
  }
  STREAM* source = stream_open(file_in, STREAM_MODE::read_binary);
  if (source == nullptr) {
    exit_after(EXIT_COPY_OPEN_IN, "TALVENS: Error: Unable To Open Input File %.*s in CopyFile", li,
               file_in.data());
  }
  refuse_input_as_output(file_out);
  STREAM* dest = stream_open(file_out, STREAM_MODE::write_binary);
  if (dest == nullptr) {
    exit_after(EXIT_COPY_OPEN_OUT, "TALVENS: Error: Unable To Open Output File %.*s in CopyFile",
               lo, file_out.data());
  }
  // A buffer that cannot be had or attached leaves the stream's own
  // buffering; the copy is the same either way.
  if (source_buf != nullptr && !stream_attach(source, source_buf, STREAM_BUFFER_SIZE)) {
    mem_free(source_buf);
    source_buf = nullptr;
  }
  if (dest_buf != nullptr && !stream_attach(dest, dest_buf, STREAM_BUFFER_SIZE)) {
    mem_free(dest_buf);
    dest_buf = nullptr;
  }
  if (kind == LIST_FILE::output && excluding()) {
    // Line by line, each as the text stream of the spill wrote it.
    LIST_CHUNK copied(dest);
    char line[80];
    while (read_list_line(source, line) != -1) {
      if (line_excluded(line)) {
        ++excluded_entries;
        continue;
      }
      char* at = copied.room(LIST_LINE_LENGTH + 2);
      std::copy(line, line + LIST_LINE_LENGTH, at);
      at[LIST_LINE_LENGTH] = '\r';
      at[LIST_LINE_LENGTH + 1] = '\n';
      copied.took(at + LIST_LINE_LENGTH + 2);
    }
    copied.flush();
  } else {
    char chunk[4096];
    for (std::size_t n; (n = stream_read(source, chunk, sizeof chunk)) > 0;)
      stream_write(dest, std::string_view(chunk, n));
  }
  const std::uint64_t out_length = stream_tell(dest);
  const bool out_direct = stream_is_direct(dest);
  if (!stream_close(source)) {
    exit_after(EXIT_COPY_CLOSE_IN, "TALVENS: Error: Unable To Close Input File %.*s In CopyFile",
               li, file_in.data());
  }
  if (!stream_close(dest)) {
    exit_after(EXIT_COPY_CLOSE_OUT, "TALVENS: Error: Unable To Close Output %.*s File in CopyFile",
               lo, file_out.data());
  }
  mem_free(source_buf);
  mem_free(dest_buf);
  if (kind == LIST_FILE::output) drop_if_empty(file_out, out_length, out_direct);
}

}  // namespace talvens
