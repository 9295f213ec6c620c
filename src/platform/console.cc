// Console lines, the end of the process, the last-error number and the
// build stamp.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace talvens {

int last_error = 0;
FAULTS faults;
CALL_COUNTS call_counts;
END_PROCESS_HOOK end_process_hook = nullptr;

bool fault_on_any_thread(long& counter) {
  std::atomic_ref<long> left_ref(counter);
  long left = left_ref.load(std::memory_order_relaxed);
  while (left > 0 && !left_ref.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left == 1;
}

// Defined with the streams: removes the temporary files of streams that are
// still being written.
void abandon_open_writers();
// Defined with the streams and with the allocator.
void release_open_files();
// Defined with the threads.
void stop_helpers();
void release_blocks();
// Defined with the directory lock.
void release_directory_lock();
void end_files_of_the_run(int status);

const char* error_text(int error_number) { return std::strerror(error_number); }

// Names, tokens and paths come from outside: a control byte among them
// (an escape sequence in a file name or a sender's name) would reach the
// terminal, so each one and DEL show as '?'.  The program's own formats hold
// none; bytes from 0x80 up stay, as CP866 and CP437 names do.
void console(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string large;
  char* text = small;
  if (length >= static_cast<int>(sizeof small)) {
    large.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    text = large.data();
  }
  va_end(again);
  const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) text[i] = '?';
  }
  std::fwrite(text, 1, size, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void end_process(int status) {
  stop_helpers();
  abandon_open_writers();
  end_files_of_the_run(status);
  std::fflush(stdout);
  if (end_process_hook != nullptr) end_process_hook(status);
  std::exit(status);
}

void release_everything() {
  end_files_of_the_run(0);
  release_open_files();
  release_blocks();
  release_directory_lock();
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
