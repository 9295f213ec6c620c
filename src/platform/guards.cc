// The lock that keeps a second run out of the directory, the signals that
// stop a run, and the files a failed run removes.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvens {

volatile std::sig_atomic_t stop_signal = 0;

namespace {

int directory_lock = -1;
STOP_HANDLER stop_handler = nullptr;

extern "C" void note_signal(int signal_number) { stop_signal = signal_number; }

// Paths as they were made, relative to the current directory, which the run
// never changes.
std::vector<std::string>& files_of_the_run() {
  static std::vector<std::string> files;
  return files;
}

}  // namespace

bool lock_directory() {
  if (directory_lock >= 0) return true;
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    directory_lock = fd;
    return true;
  }
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) {
    last_error = error;
    return false;
  }
  // A file system without locks (ENOLCK, or EBADF where they are emulated
  // by record locks, which a directory opened for reading cannot take).
  return true;
}

void release_directory_lock() {
  if (directory_lock >= 0) close(directory_lock);
  directory_lock = -1;
}

void catch_signals(STOP_HANDLER stopped) {
  stop_handler = stopped;
  stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a call that waits (a FIFO's open, a read or write of a
  // pipe) returns, and the stop is acted on at once.
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  // A console whose reader has gone (a pipe into `grep -m1`) fails its
  // writes, and the run goes on to build its list.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the run was started to ignore stays ignored: nohup's SIGHUP,
    // a shell's SIGINT for a job it runs in the background.
    struct sigaction inherited {};
    if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

void stop_now() {
  const int signal_number = stop_signal;
  STOP_HANDLER stopped = stop_handler;
  if (signal_number == 0 || stopped == nullptr) return;
  // Once: the stop's own calls must not stop it again.
  stop_signal = 0;
  stop_handler = nullptr;
  stopped(signal_number);
}

void remove_if_run_fails(std::string_view path) { files_of_the_run().emplace_back(path); }

void keep_if_run_fails(std::string_view path) {
  std::vector<std::string>& files = files_of_the_run();
  for (std::size_t i = files.size(); i-- > 0;) {
    if (files[i] != path) continue;
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// At the end of the process: with a failure, every file the run noted is
// removed (one already gone is no matter); either way the list is emptied,
// for a harness that runs the program again.
void end_files_of_the_run(int status) {
  std::vector<std::string>& files = files_of_the_run();
  if (status != 0) {
    for (const std::string& path : files) unlink(path.c_str());
  }
  files.clear();
}

}  // namespace talvens
