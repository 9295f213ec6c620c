// Console lines, the end of the process, the last-error number and the
// build stamp.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace talvens {

int last_error = 0;
FAULTS faults;
CALL_COUNTS call_counts;
END_PROCESS_HOOK end_process_hook = nullptr;

// Defined with the streams: removes the temporary files of streams that are
// still being written.
void abandon_open_writers();
// Defined with the streams and with the allocator.
void release_open_files();
void release_blocks();

const char* error_text(int error_number) { return std::strerror(error_number); }

void console(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
}

void end_process(int status) {
  abandon_open_writers();
  std::fflush(stdout);
  if (end_process_hook != nullptr) end_process_hook(status);
  std::exit(status);
}

void release_everything() {
  release_open_files();
  release_blocks();
}

namespace {

// The compiler's date pads the day with a blank ("Dec  5 2026"); the banner
// shows two digits.
struct BUILD_STAMP {
  char time[9];
  char date[12];
  BUILD_STAMP() {
    std::memcpy(time, __TIME__, sizeof time);
    std::memcpy(date, __DATE__, sizeof date);
    if (date[4] == ' ') date[4] = '0';
  }
};
const BUILD_STAMP stamp;

}  // namespace

const char* build_time() { return stamp.time; }
const char* build_date() { return stamp.date; }

}  // namespace talvens
