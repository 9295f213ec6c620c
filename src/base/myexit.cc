// The one way in which a run ends.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "base/base.h"

namespace talvens {

namespace {

// Called by operator new when it finds no memory: it tries again after this
// returns.
void memory_exhausted() {
  if (release_memory_reserve()) return;
  // A helper cannot end the run: the work it shares in tells this thread.
  if (on_helper_thread()) throw std::bad_alloc();
  // The end's own few allocations come out of the last reserve; should
  // they fail too, they fail plainly rather than come back here.
  std::set_new_handler(nullptr);
  exit_out_of_memory();
}

}  // namespace

void catch_memory_exhaustion() { std::set_new_handler(memory_exhausted); }

void exit_out_of_memory() {
  // Not exit_after, whose line is made in memory that may not be there.
  console("TALVENS: Error: Out Of Memory");
  myexit(EXIT_OUT_OF_MEMORY);
}

void myexit(std::int16_t status) {
  if (user_debug) console("TALVENS: Debug: myexit (%d)", status);
  int errorlevel = 0;
  if (status != 0) {
    console("TALVENS: Abnormal Exit Code %d", status);
    if (last_error != 0) {
      console("TALVENS: This May Be A Result Of The Following DOS Error");
      console("TALVENS: Dos Error: %s", error_text(last_error));
    }
    errorlevel = 1;
  } else {
    console("TALVENS: Succesful Completion Of Program");
  }
  console("TALVENS: Exiting with errorlevel %d", errorlevel);
  end_process(errorlevel);
}

void exit_after(std::int16_t status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  std::string line(static_cast<std::size_t>(std::max(std::vsnprintf(nullptr, 0, format, args), 0)),
                   '\0');
  va_end(args);
  std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  console("%s", line.c_str());
  myexit(status);
}

}  // namespace talvens
