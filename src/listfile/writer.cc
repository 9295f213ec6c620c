// The user list file writer.

#include <cstdio>

#include "listfile/listfile.h"
#include "liststore/liststore.h"
#include "platform/platform.h"
#include "run/run.h"

namespace talvens {

namespace {

// The address as the list shows it: no point when the point is 0.
int format_address(char (&address_string)[80], const LIST_MEMBER& entry) {
  // With point 0 the text is "2:250/1"; with point 5 it is "2:250/1.5".
  if (entry.point == 0)
    return std::snprintf(address_string, sizeof address_string, "%d:%d/%d", entry.zone,
                         entry.net, entry.node);
  return std::snprintf(address_string, sizeof address_string, "%d:%d/%d.%d", entry.zone,
                       entry.net, entry.node, entry.point);
}

}  // namespace

void write_file(std::string_view filename) {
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

  STREAM* listfile = stream_open(filename, STREAM_MODE::write_text);
  // The lines below use the stream unchecked, so they rely on myexit not returning.
  if (listfile == nullptr) {
    console("TALVENS: Error: Unable To Open File %.*s In Write File", name_length, filename.data());
    myexit(EXIT_WRITE_OPEN);
  }
  // The buffer is attached before the first write. A failed attach ends the run, while a failed
  // allocation only prints a notice and the writing goes on without it.
  if (use_buffers && buffer != nullptr) {
    if (!stream_attach(listfile, buffer, buffer_size)) {
      console("TALVENS: Error: Unable To Attach Buffer To File %.*s In Write File", name_length,
              filename.data());
      myexit(EXIT_WRITE_ATTACH);
    }
  } else if (use_buffers) {
    console("TALVENS: Insufficient Memory For Output File Buffer In Write File");
  }
  console("TALVENS: Writing File %.*s", name_length, filename.data());

  for (int bucket = 0; bucket < BUCKETS; ++bucket) {
    // Each pass takes the head entry off, so the bucket's ascending order becomes the order of the
    // lines.
    while (LIST_MEMBER* entry = head[bucket]) {
      char address_string[80];
      format_address(address_string, *entry);
      char line[128];
      // "Smith, John" at 2:250/1 gives 11 characters and 29 blanks, then 13 blanks and 7
      // characters: 60 in all, and the line end.
      int length = std::snprintf(line, sizeof line, "%-40s%20s\n", entry->name, address_string);
      stream_write(listfile, std::string_view(line, static_cast<std::size_t>(length)));
      mem_free(entry->name);
      // The entry itself must outlive this step, since its `next` is still needed. Clearing head
      // and tail together leaves a bucket that insert_record sees as empty.
      if (entry == tail[bucket]) {
        head[bucket] = tail[bucket] = nullptr;
      } else {
        head[bucket] = entry->next;
      }
      mem_free(entry);
    }
  }
  // The loop never touches bucket_index, which until here still refers to freed entries.
  store_emptied();
  // Taken while the stream is still open; it is 0 when every bucket was empty.
  std::uint64_t file_length = stream_tell(listfile);

  if (!stream_close(listfile)) {
    console("TALVENS: Error: Unable To Close File %.*s In Write File", name_length,
            filename.data());
    myexit(EXIT_WRITE_CLOSE);
  }
  // Freed only after the close, because the stream may use the buffer until then.
  mem_free(buffer);

  if (file_length == 0) {
    console("TALVENS: Warning: Nothing Written To File %.*s, Deleting", name_length,
            filename.data());
    remove_file(filename);
  }
}

}  // namespace talvens
