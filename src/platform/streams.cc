// Buffered streams, unbuffered read-only handles, the run's inputs, and the
// replacement of a written file only after it was closed successfully.

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/platform.h"

namespace talvens {

// Defined with the directory search.
std::vector<std::string> list_directory(const std::string& dir, int& error);

namespace {

// Every stream and handle not yet closed; for the streams being written,
// whose temporary file is not yet in place, the end of the process removes
// that file.
std::vector<STREAM*> open_streams;
std::vector<HANDLE*> open_handles;

template <typename T>
void forget(std::vector<T*>& open, T* item) {
  open.erase(std::remove(open.begin(), open.end(), item), open.end());
}

bool fault(long& counter) { return counter > 0 && --counter == 0; }

// The same for a read system call, which helpers make too: counted, and
// failed when it is the N-th, whichever thread makes it.
bool read_fault() {
  std::atomic_ref<long>(call_counts.read).fetch_add(1, std::memory_order_relaxed);
  return fault_on_any_thread(faults.read);
}

// read() and pread() as the streams and handles make them, with the read
// fault injected: -1 with errno EIO.
ssize_t read_call(int fd, char* out, std::size_t size) {
  if (read_fault()) {
    errno = EIO;
    return -1;
  }
  return read(fd, out, size);
}
ssize_t pread_call(int fd, char* out, std::size_t size, std::uint64_t offset) {
  if (read_fault()) {
    errno = EIO;
    return -1;
  }
  return pread(fd, out, size, static_cast<off_t>(offset));
}

// ---- The run's inputs

struct FILE_ID {
  dev_t device;
  ino_t inode;
  bool operator==(const FILE_ID&) const = default;
};
struct FILE_ID_HASH {
  std::size_t operator()(const FILE_ID& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 31 +
                                      static_cast<std::uint64_t>(id.device));
  }
};
FILE_ID id_of(const struct stat& info) { return FILE_ID{info.st_dev, info.st_ino}; }

// Each input under the name of its first opening; a message directory
// makes thousands.
std::unordered_map<FILE_ID, std::string, FILE_ID_HASH> inputs;

void note_input(const struct stat& info, std::string_view name) {
  inputs.try_emplace(id_of(info), name);
}

// ---- Writing

// The file that writing a path resolved case-blind must replace: through
// any symbolic links, the file they point to.
std::string write_target(std::string target) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info;
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char link[PATH_MAX];
    ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
    if (n <= 0) break;
    std::string next(link, static_cast<std::size_t>(n));
    if (next[0] != '/') {
      std::size_t slash = target.rfind('/');
      if (slash != std::string::npos) next = target.substr(0, slash + 1) + next;
    }
    target = next;
  }
  return target;
}

// The directory part of a path, its separator included; empty for the
// current directory.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

const char* directory_path(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

// A leading '.' keeps it out of every directory search.
constexpr std::string_view TEMPORARY_PREFIX = ".talvens-";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

std::string named_temporary(const std::string& dir) {
  static unsigned serial = 0;
  return dir + std::string(TEMPORARY_PREFIX) + std::to_string(getpid()) + "-" +
         std::to_string(++serial) + std::string(TEMPORARY_SUFFIX);
}

// The process that named a temporary file ".talvens-PID-N.tmp", or -1 for
// any other name.
long temporary_owner(std::string_view name) {
  if (!name.starts_with(TEMPORARY_PREFIX) || !name.ends_with(TEMPORARY_SUFFIX)) return -1;
  name.remove_prefix(TEMPORARY_PREFIX.size());
  name.remove_suffix(TEMPORARY_SUFFIX.size());
  std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == name.size())
    return -1;
  long pid = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == dash) continue;
    if (name[i] < '0' || name[i] > '9') return -1;
    if (i < dash) pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

std::vector<std::string> cleaned_directories;

// The path by which an unnamed file can be linked into place.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in `dir` that can be linked into place later, or -1.
int open_unnamed(const std::string& dir) {
  if (faults.named_temporaries) return -1;
  int fd = open(directory_path(dir), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (access(descriptor_path(fd).c_str(), F_OK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Standard output or standard error, when `info` is the regular file it
// goes to; else -1.
int console_descriptor(const struct stat& info) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat console;
    if (fstat(fd, &console) == 0 && S_ISREG(console.st_mode) && console.st_dev == info.st_dev &&
        console.st_ino == info.st_ino)
      return fd;
  }
  return -1;
}

// An open file as a stream; null, with the file closed, when no stream can
// be had.
STREAM* new_stream(std::FILE* file, STREAM_MODE mode) {
  auto* stream = new (std::nothrow) STREAM;
  if (stream == nullptr) {
    std::fclose(file);
    last_error = ENOMEM;
    return nullptr;
  }
  stream->file = file;
  stream->mode = mode;
  open_streams.push_back(stream);
  return stream;
}

// A stream that writes to `fd`; null, with `fd` closed, when none can be had.
STREAM* writer_on(int fd, STREAM_MODE mode) {
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    last_error = errno;
    close(fd);
    return nullptr;
  }
  return new_stream(file, mode);
}

// A device, a FIFO or the console's file: written where it is.
STREAM* open_direct(const std::string& path, STREAM_MODE mode, int console) {
  int fd;
  for (;;) {
    fd = console >= 0 ? fcntl(console, F_DUPFD_CLOEXEC, 0)
                      : open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) break;
    stop_if_signalled();  // a FIFO waits for its reader
  }
  if (fd < 0) {
    last_error = errno;
    return nullptr;
  }
  STREAM* stream = writer_on(fd, mode);
  if (stream == nullptr) return nullptr;
  stream->direct = true;
  stream->target = path;
  return stream;
}

// A list that a new one replaces loses its last name at the rename, and
// the system would give back its pages and blocks there, on this thread.
// It is held from the open instead: its cached pages are dropped behind
// while the new one is made (no input of the run is the file it replaces,
// and they are clean once the run before put it on the disk), and it is
// closed behind once the new one has its name.  -1 when it is not held.
struct DROP_PAGES final : BEHIND_JOB {
  explicit DROP_PAGES(int descriptor) : fd(descriptor) {}
  int fd;
  void run() override {
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    delete this;
  }
};

int hold_replaced(const std::string& target, const struct stat& info) {
  // One with other links loses no pages at the rename.
  if (info.st_nlink != 1) return -1;
  const int fd = hold_to_let_go(target, info);
  if (fd < 0) return -1;
  auto* job = new (std::nothrow) DROP_PAGES(fd);
  if (job != nullptr && hand_behind(*job) != 0) return fd;
  delete job;
  close(fd);
  return -1;
}

STREAM* open_replacing(const std::string& resolved, STREAM_MODE mode) {
  std::string target = write_target(resolved);
  struct stat info;
  bool replacing = stat(target.c_str(), &info) == 0;
  if (replacing) {
    if (S_ISDIR(info.st_mode)) {
      last_error = EISDIR;
      return nullptr;
    }
    if (access(target.c_str(), W_OK) != 0) {
      last_error = errno;
      return nullptr;
    }
  }
  const std::string dir = directory_of(target);
  remove_dead_temporaries(dir);
  std::string temporary;
  int fd = open_unnamed(dir);
  if (fd < 0) {
    temporary = named_temporary(dir);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      last_error = errno;
      return nullptr;
    }
    // Held while the file is written, so that no other run takes it for a
    // leftover.
    (void)flock(fd, LOCK_EX | LOCK_NB);
  }
  if (replacing) {
    // The owner can be kept by root only, the group also by its members;
    // failing both, the file is the writer's own, as a new one would be.
    const bool kept = fchown(fd, info.st_uid, info.st_gid) == 0 ||
                      fchown(fd, static_cast<uid_t>(-1), info.st_gid) == 0;
    static_cast<void>(kept);
    (void)fchmod(fd, info.st_mode & 07777);
  }
  // The stream writes through a second descriptor, so that its close can
  // be checked before the file is put in place through the first.
  int stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  STREAM* stream = nullptr;
  if (stream_fd < 0) {
    last_error = errno;
  } else {
    stream = writer_on(stream_fd, mode);
  }
  if (stream == nullptr) {
    if (!temporary.empty()) unlink(temporary.c_str());
    close(fd);
    return nullptr;
  }
  stream->descriptor = fd;
  stream->target = std::move(target);
  stream->temporary = std::move(temporary);
  stream->written_back = replacing ? 0 : NO_WRITE_BACK;
  if (replacing) stream->replaced = hold_replaced(stream->target, info);
  return stream;
}

STREAM* open_for_writing(std::string_view path, STREAM_MODE mode) {
  std::string resolved = resolve_path(path);
  struct stat info;
  if (stat(resolved.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      last_error = EISDIR;
      return nullptr;
    }
    if (!S_ISREG(info.st_mode)) return open_direct(resolved, mode, -1);
    const int console = console_descriptor(info);
    if (console >= 0) return open_direct(resolved, mode, console);
  }
  return open_replacing(resolved, mode);
}

// Moves a closed temporary file to its target's name; false, with
// last_error set, when it cannot.
bool put_in_place(STREAM* stream, bool replacing) {
  if (stream->temporary.empty()) {
    const std::string from = descriptor_path(stream->descriptor);
    if (!replacing) {
      if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, stream->target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
      if (errno != EEXIST) {
        last_error = errno;
        return false;
      }
    }
    // A link cannot replace a file: link it beside it and rename it over.
    stream->temporary = named_temporary(directory_of(stream->target));
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, stream->temporary.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      last_error = errno;
      stream->temporary.clear();
      return false;
    }
  }
  if (std::rename(stream->temporary.c_str(), stream->target.c_str()) != 0) {
    last_error = errno;
    return false;
  }
  return true;
}

// A renamed file is in the directory for good only once the directory is
// on the disk too.  A failure here is not reported: the rename has either
// happened or not, and the old file stays whole either way.
void sync_directory(const std::string& target) {
  int fd = open(directory_path(directory_of(target)), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

bool is_writer(const STREAM* stream) {
  return stream->mode == STREAM_MODE::write_text || stream->mode == STREAM_MODE::write_binary;
}

// The bytes handed to the file, on whichever thread writes them: a
// failure marks the stream, and the bytes after it are dropped.  `behind`:
// on the thread that writes behind, which keeps the failure for the stream
// to tell when it is settled.
void write_out(STREAM* stream, const char* data, std::size_t size, bool behind) {
  if (stream->failed) return;
  if (fwrite_unlocked(data, 1, size, stream->file) != size) {
    stream->failed = true;
    const int error = errno != 0 ? errno : EIO;
    if (behind) {
      stream->untold_error = error;
    } else {
      last_error = error;
      stop_if_signalled();  // a write to a pipe was cut short by a signal
    }
    return;
  }
  stream->written += size;
  // A file that is to replace another goes to the disk before it does: the
  // system is set to writing it a stretch at a time meanwhile, so that the
  // close waits for the last stretch only.  Only a start: nothing here
  // waits, and a failure shows at the close.
  if (stream->written_back != NO_WRITE_BACK &&
      stream->written - stream->written_back >= WRITE_BACK_STRETCH) {
    (void)sync_file_range(fileno(stream->file), static_cast<off_t>(stream->written_back), 0,
                          SYNC_FILE_RANGE_WRITE);
    stream->written_back = stream->written;
  }
}

// ---- Writes done behind ----
// A large write to a file written behind is copied and handed to the
// platform's own thread, which hands it to the system while this thread
// makes the next chunk: most of a merge's time is the system's taking in
// the bytes written.  The copies are kept for the run, a few at most;
// where none can be had the write is done here.
constexpr std::size_t BEHIND_WRITE_MIN = 65536;
constexpr std::size_t WRITES_BEHIND = 4;

struct WRITE_BEHIND final : BEHIND_JOB {
  STREAM* stream = nullptr;
  char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t room = 0;
  std::uint64_t number = 0;  // as handed on; 0 before
  void run() override { write_out(stream, bytes, size, true); }
};
WRITE_BEHIND writes_behind[WRITES_BEHIND];
std::size_t next_write_behind = 0;

bool put_behind(STREAM* stream, const char* data, std::size_t size) {
  // The copies are used in turn, each once the write it held is done.
  WRITE_BEHIND& job = writes_behind[next_write_behind];
  if (job.number != 0) wait_behind(job.number);
  if (job.room < size) {
    auto* bytes = new (std::nothrow) char[size];
    if (bytes == nullptr) return false;
    delete[] job.bytes;
    job.bytes = bytes;
    job.room = size;
  }
  std::memcpy(job.bytes, data, size);
  job.stream = stream;
  job.size = size;
  job.number = hand_behind(job);
  if (job.number == 0) return false;
  next_write_behind = (next_write_behind + 1) % WRITES_BEHIND;
  stream->last_behind = job.number;
  return true;
}

// Every write of the stream handed on done, and a failure among them told
// as it would have been at the write.
void settle(STREAM* stream) {
  if (stream->last_behind == 0) return;
  wait_behind(stream->last_behind);
  stream->last_behind = 0;
  if (stream->untold_error != 0) {
    last_error = stream->untold_error;
    stream->untold_error = 0;
  }
}

void put(STREAM* stream, const char* data, std::size_t size) {
  if (size == 0) return;
  // A write handed on behind the stream's failure is dropped there.
  if (stream->writes_behind && size >= BEHIND_WRITE_MIN && put_behind(stream, data, size)) return;
  settle(stream);
  write_out(stream, data, size, false);
}

}  // namespace

bool find_input(std::string_view output, std::string& input_name) {
  struct stat info;
  if (stat(resolve_path(output).c_str(), &info) != 0) return false;
  auto input = inputs.find(id_of(info));
  if (input == inputs.end()) return false;
  input_name = input->second;
  return true;
}

void note_side_file(std::string_view path) {
  const std::string resolved = resolve_path(path);
  struct stat info;
  if (stat(resolved.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) note_input(info, resolved);
}

std::uint64_t regular_file_bytes(std::string_view path) {
  struct stat info;
  if (stat(resolve_path(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void forget_inputs() {
  inputs.clear();
}

// Defined here, used by remove_file.
void forget_input(const struct stat& info) { inputs.erase(id_of(info)); }

void remove_dead_temporaries(std::string_view dir) {
  const std::string key(dir);
  if (std::find(cleaned_directories.begin(), cleaned_directories.end(), key) !=
      cleaned_directories.end())
    return;
  cleaned_directories.push_back(key);
  int error = 0;
  for (const std::string& name : list_directory(key, error)) {
    const long pid = temporary_owner(name);
    if (pid <= 0 || pid == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;  // still running
    const std::string path = key + name;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlink(path.c_str());
    close(fd);
  }
}

void abandon_open_writers() {
  // None is written behind any longer.
  wait_behind();
  for (STREAM* stream : open_streams) {
    if (!is_writer(stream)) continue;
    stream->last_behind = 0;
    // What is still buffered would only go to a file that is thrown away,
    // or half a list into a device.
    __fpurge(stream->file);
    if (!stream->temporary.empty()) unlink(stream->temporary.c_str());
  }
}

void release_open_files() {
  abandon_open_writers();
  for (STREAM* stream : open_streams) {
    std::fclose(stream->file);
    if (stream->descriptor >= 0) close(stream->descriptor);
    if (stream->replaced >= 0) close(stream->replaced);
    delete stream;
  }
  open_streams.clear();
  for (HANDLE* handle : open_handles) {
    close(handle->fd);
    delete handle;
  }
  open_handles.clear();
  inputs.clear();
  cleaned_directories.clear();
}

STREAM* stream_open(std::string_view path, STREAM_MODE mode, OPEN_AS open_as) {
  stop_if_signalled();
  ++call_counts.open;
  if (fault(faults.open)) {
    last_error = EACCES;
    return nullptr;
  }
  const bool vanish = fault(faults.vanish);
  if (mode == STREAM_MODE::write_text || mode == STREAM_MODE::write_binary)
    return open_for_writing(path, mode);

  if (vanish) unlink(resolve_path(path).c_str());
  std::string resolved = resolve_path(path);
  std::FILE* file;
  for (;;) {
    file = std::fopen(resolved.c_str(), "rb");
    if (file != nullptr || errno != EINTR) break;
    stop_if_signalled();  // a FIFO waits for its writer
  }
  if (file == nullptr) {
    last_error = errno;
    return nullptr;
  }
  struct stat info;
  if (fstat(fileno(file), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      std::fclose(file);
      last_error = EISDIR;
      return nullptr;
    }
    if (open_as == OPEN_AS::input) note_input(info, path);
  }
  return new_stream(file, mode);
}

bool stream_is_direct(const STREAM* stream) { return stream->direct; }

bool stream_reads_file(const STREAM* stream) {
  struct stat info;
  return fstat(fileno(stream->file), &info) == 0 && S_ISREG(info.st_mode);
}

bool stream_attach(STREAM* stream, char* buffer, std::size_t size) {
  ++call_counts.attach;
  if (fault(faults.attach)) {
    last_error = EINVAL;
    return false;
  }
  if (!is_writer(stream)) {
    // A stream that has read ahead already keeps its own buffer, which
    // then serves to the end; the caller's is left unused.  The stream is
    // buffered as fully as asked either way.
    if (size == 0) {
      last_error = EINVAL;
      return false;
    }
    if (stream->next == stream->end) {
      stream->buffer = buffer;
      stream->buffer_size = size;
      stream->own_buffer = std::vector<char>();
    }
    return true;
  }
  if (std::setvbuf(stream->file, buffer, _IOFBF, size) != 0) {
    last_error = errno != 0 ? errno : EINVAL;
    return false;
  }
  return true;
}

void stream_write(STREAM* stream, std::string_view text) {
  stop_if_signalled();
  ++call_counts.write;
  if (fault(faults.write)) {
    settle(stream);
    stream->failed = true;
    last_error = ENOSPC;
    return;
  }
  if (stream->mode != STREAM_MODE::write_text) {
    put(stream, text.data(), text.size());
    return;
  }
  // The lines with their CR LFs are gathered and handed on in pieces of a
  // few kilobytes; a line too long for the pieces goes on by itself.
  char staged[8192];
  std::size_t used = 0;
  while (!text.empty()) {
    const std::size_t line_end = text.find('\n');
    const std::size_t length = line_end == std::string_view::npos ? text.size() : line_end;
    const std::size_t ending = line_end == std::string_view::npos ? 0 : 2;
    if (used + length + ending > sizeof staged) {
      put(stream, staged, used);
      used = 0;
    }
    if (length + ending > sizeof staged) {
      put(stream, text.data(), length);
    } else {
      std::memcpy(staged + used, text.data(), length);
      used += length;
    }
    if (ending != 0) {
      std::memcpy(staged + used, "\r\n", 2);
      used += 2;
    }
    text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
  }
  put(stream, staged, used);
}

void stream_write_behind(STREAM* stream) {
  // The copies cost memory outside the count.
  stream->writes_behind = is_writer(stream) && !stream->direct && memory_plentiful();
}

void stream_expect_length(STREAM* stream, std::uint64_t bytes) {
  if (!is_writer(stream) || stream->direct || bytes < LET_GO_BEHIND_BYTES) return;
  if (fallocate(stream->descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0)
    stream->allocated_ahead = true;
}

std::uint64_t stream_tell(STREAM* stream) {
  settle(stream);
  return stream->written;
}

namespace {

// Keeps the first read failure of a stream; last_error is set to it.
void read_failed(STREAM* stream, int error) {
  if (stream->read_error == 0) stream->read_error = error;
  last_error = error;
}

// One read of the file, retried when interrupted: the count read, 0 at the
// end of the file, on an error (which the stream keeps) and once one was
// met.
std::size_t read_some(STREAM* stream, char* out, std::size_t size) {
  if (stream->read_error != 0) return 0;
  for (;;) {
    stop_if_signalled();
    ssize_t n = read_call(fileno(stream->file), out, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      read_failed(stream, errno);
      return 0;
    }
  }
}

}  // namespace

namespace {

// Closes up [from, to) over its CRs, the first byte being one; the new end.
char* drop_crs(char* from, char* to) {
  char* out = from;
  for (char* in = from + 1; in < to;) {
    auto* cr = static_cast<char*>(std::memchr(in, '\r', static_cast<std::size_t>(to - in)));
    if (cr == nullptr) cr = to;
    std::memmove(out, in, static_cast<std::size_t>(cr - in));
    out += cr - in;
    in = cr + 1;
  }
  return out;
}

}  // namespace

char* apply_text_rules(char* begin, char* end, bool& ended) {
  // Drop the CRs and end the input at a Ctrl-Z.
  char* ctrl_z = static_cast<char*>(std::memchr(begin, 0x1A, static_cast<std::size_t>(end - begin)));
  if (ctrl_z != nullptr) {
    end = ctrl_z;
    ended = true;
  }
  char* cr = static_cast<char*>(std::memchr(begin, '\r', static_cast<std::size_t>(end - begin)));
  return cr != nullptr ? drop_crs(cr, end) : end;
}

int stream_refill(STREAM* stream) {
  if (stream->ended) return EOF;
  if (stream->buffer == nullptr) {
    stream->own_buffer.resize(STREAM_READ_AHEAD);
    stream->buffer = stream->own_buffer.data();
    stream->buffer_size = stream->own_buffer.size();
  }
  for (;;) {
    std::size_t n = read_some(stream, stream->buffer, stream->buffer_size);
    if (n == 0) {
      stream->next = stream->end = nullptr;
      return EOF;
    }
    char* begin = stream->buffer;
    char* stop = begin + n;
    if (stream->mode == STREAM_MODE::read_text) stop = apply_text_rules(begin, stop, stream->ended);
    if (begin != stop) {
      stream->next = begin + 1;
      stream->end = stop;
      return static_cast<unsigned char>(*begin);
    }
    if (stream->ended) {
      stream->next = stream->end = nullptr;
      return EOF;
    }
  }
}

std::size_t stream_read(STREAM* stream, void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  if (stream->mode == STREAM_MODE::read_binary) {
    // What was read ahead, then the file itself.
    std::size_t count = std::min<std::size_t>(size, static_cast<std::size_t>(stream->end - stream->next));
    if (count > 0) std::memcpy(out, stream->next, count);
    stream->next += count;
    while (count < size) {
      std::size_t n = read_some(stream, reinterpret_cast<char*>(out) + count, size - count);
      if (n == 0) break;
      count += n;
    }
    return count;
  }
  std::size_t count = 0;
  while (count < size) {
    int c = stream_getc(stream);
    if (c == EOF) break;
    out[count++] = static_cast<unsigned char>(c);
  }
  return count;
}

bool stream_seek(STREAM* stream, std::uint64_t offset) {
  stream->next = stream->end = nullptr;
  if (stream->read_error != 0) {
    last_error = stream->read_error;
    stream->ended = true;
    return false;
  }
  if (lseek(fileno(stream->file), static_cast<off_t>(offset), SEEK_SET) !=
      static_cast<off_t>(offset)) {
    // What was read cannot be read again (a pipe): what the reader reads
    // next would be lost.
    read_failed(stream, errno);
    stream->ended = true;
    return false;
  }
  stream->ended = false;
  return true;
}

bool stream_rewind(STREAM* stream) { return stream_seek(stream, 0); }

bool stream_share(const STREAM* stream, HANDLE& shared, std::uint64_t& at) {
  if (stream->ended || stream->read_error != 0) return false;
  const int fd = fileno(stream->file);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return false;
  HANDLE file;
  file.fd = fd;
  file.size = static_cast<std::uint64_t>(info.st_size);
  handle_share(&file, shared);
  at = static_cast<std::uint64_t>(position);
  return true;
}

bool stream_take_failure(STREAM* stream, const HANDLE& shared) {
  if (shared.read_error != 0 && stream->read_error == 0) read_failed(stream, shared.read_error);
  return stream->read_error != 0;
}

namespace {

// Up to `count` bytes at the start of the file of `fd`; a failure of a
// file that can be read so (not a pipe) into `error`.
std::size_t first_bytes_of(int fd, char* out, std::size_t count, int& error) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ESPIPE) error = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

namespace {

// The file status of `fd`; false, with `fd` closed, when it cannot be had.
bool stat_or_close(int fd, struct stat& info) {
  if (fstat(fd, &info) == 0) return true;
  last_error = errno;
  close(fd);
  return false;
}

// A handle on the open file `fd`; null, with `fd` closed, when none can be
// had.
HANDLE* new_handle(int fd, const struct stat& info) {
  auto* handle = new (std::nothrow) HANDLE;
  if (handle == nullptr) {
    close(fd);
    last_error = ENOMEM;
    return nullptr;
  }
  handle->fd = fd;
  handle->size = static_cast<std::uint64_t>(info.st_size);
  open_handles.push_back(handle);
  return handle;
}

}  // namespace

std::size_t stream_first_bytes(STREAM* stream, char* out, std::size_t count) {
  if (stream->read_error != 0) return 0;
  int error = 0;
  std::size_t done = 0;
  if (read_fault())
    error = EIO;
  else
    done = first_bytes_of(fileno(stream->file), out, count, error);
  if (error != 0) read_failed(stream, error);
  return done;
}

std::size_t file_first_bytes(std::string_view path, char* out, std::size_t count) {
  stop_if_signalled();
  const int fd = open(resolve_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat info;
  int error = 0;  // a look: what cannot be read is not looked at
  const std::size_t done =
      fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? first_bytes_of(fd, out, count, error) : 0;
  close(fd);
  return done;
}

HANDLE* stream_to_handle(STREAM* stream) {
  const int fd = fcntl(fileno(stream->file), F_DUPFD_CLOEXEC, 0);
  const int error = errno;
  const int read_error = stream->read_error;
  std::fclose(stream->file);
  forget(open_streams, stream);
  delete stream;
  if (fd < 0) {
    last_error = error;
    return nullptr;
  }
  struct stat info;
  if (!stat_or_close(fd, info)) return nullptr;
  HANDLE* handle = new_handle(fd, info);
  if (handle != nullptr) handle->read_error = read_error;
  return handle;
}

namespace {

// Flushes a written stream, and for one through a temporary file puts that
// file on the disk and then in place.  An injected fault fails it as a real
// failure would, after the real ones, whose error comes first.
bool close_writer(STREAM* stream, bool injected) {
  settle(stream);
  bool ok = true;
  auto failed_with = [&](int error) {
    if (ok) last_error = error;
    ok = false;
  };
  if (std::fflush(stream->file) != 0) failed_with(errno);
  // Blocks taken ahead past the end go back (a file cut to its own length
  // keeps none past it); the bytes are whole either way.
  struct stat written;
  if (ok && stream->allocated_ahead && fstat(stream->descriptor, &written) == 0)
    (void)ftruncate(stream->descriptor, written.st_size);
  // A file that takes another's place is on the disk before it does, so
  // that a power cut leaves the one or the other whole.  A new file (a
  // spill file, a first list) costs no earlier one, and is not waited for.
  struct stat info;
  const bool replacing = !stream->direct && stat(stream->target.c_str(), &info) == 0;
  if (ok && replacing && fsync(stream->descriptor) != 0) failed_with(errno);
  if (std::fclose(stream->file) != 0) failed_with(errno);
  if (ok && stream->failed) ok = false;  // last_error holds the write's failure
  if (ok && injected) failed_with(EIO);
  if (!stream->direct) {
    if (ok && !put_in_place(stream, replacing)) ok = false;
    if (stream->replaced >= 0) {
      close_behind(stream->replaced);
      stream->replaced = -1;
    }
    if (ok && replacing) {
      sync_directory(stream->target);
    } else if (!ok && !stream->temporary.empty()) {
      unlink(stream->temporary.c_str());
    }
    close(stream->descriptor);
  }
  return ok;
}

}  // namespace

bool stream_close(STREAM* stream) {
  stop_if_signalled();
  ++call_counts.close;
  bool injected = fault(faults.close);
  bool ok = true;
  if (is_writer(stream)) {
    ok = close_writer(stream, injected);
  } else {
    if (std::fclose(stream->file) != 0) {
      ok = false;
      last_error = errno;
    }
    if (stream->read_error != 0) {
      ok = false;
      last_error = stream->read_error;
    }
    if (ok && injected) {
      ok = false;
      last_error = EIO;
    }
  }
  forget(open_streams, stream);
  delete stream;
  return ok;
}

void file_read_whole(std::string_view path, char* buffer, std::size_t size, WHOLE_READ& read) {
  read = WHOLE_READ{};
  // The path as given, with '/' for '\'; one that does not open so (a name
  // to be found case-blind) is left to this thread, as is one too long.
  // Nothing is allocated: a helper short of memory could not spill, only
  // end the run.
  char given[PATH_MAX];
  if (path.size() >= sizeof given) return;
  std::replace_copy(path.begin(), path.end(), given, '\\', '/');
  given[path.size()] = '\0';
  int fd;
  do {
    // Not blocking: a FIFO is no regular file, and is left to this thread.
    fd = open(given, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat info;
  bool whole = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::size_t count = 0;
  while (whole && count < size) {
    const ssize_t n = read_call(fd, buffer + count, size - count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    count += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) whole = false;
  if (!whole) return;
  read.read = true;
  read.count = count;
  read.device = static_cast<std::uint64_t>(info.st_dev);
  read.inode = static_cast<std::uint64_t>(info.st_ino);
}

void whole_read_taken(const WHOLE_READ& read, std::string_view path) {
  stop_if_signalled();
  ++call_counts.open;
  struct stat info {};
  info.st_dev = static_cast<dev_t>(read.device);
  info.st_ino = static_cast<ino_t>(read.inode);
  note_input(info, path);
  ++call_counts.close;
}

bool file_faults_set() {
  return faults.open > 0 || faults.vanish > 0 || faults.read > 0 || faults.close > 0;
}

HANDLE* handle_open(std::string_view path) {
  stop_if_signalled();
  ++call_counts.open;
  if (fault(faults.open)) {
    last_error = EACCES;
    return nullptr;
  }
  if (fault(faults.vanish)) unlink(resolve_path(path).c_str());
  std::string resolved = resolve_path(path);
  int fd;
  for (;;) {
    // Not blocking keeps a FIFO's open from waiting for a writer; it
    // changes nothing for a regular file.
    fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || errno != EINTR) break;
    stop_if_signalled();
  }
  if (fd < 0) {
    last_error = errno;
    return nullptr;
  }
  struct stat info;
  if (!stat_or_close(fd, info)) return nullptr;
  if (!S_ISREG(info.st_mode)) {
    last_error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
    close(fd);
    return nullptr;
  }
  note_input(info, path);
  return new_handle(fd, info);
}

namespace {

// Reads at `offset` into `out` until `need` bytes are there, each call
// asking for as much of `room` as is left; fewer only at the end of the file
// or on an error, which the handle keeps (and which sets last_error unless
// `handle` is a shared one), and none once an error was met.  Bytes beyond
// `need` come only from calls that were needed anyway, so a fault past them
// is not seen.
std::size_t read_at(HANDLE* handle, char* out, std::size_t need, std::size_t room,
                    std::uint64_t offset) {
  std::size_t done = 0;
  while (done < need && handle->read_error == 0) {
    if (!handle->shared) stop_if_signalled();
    ssize_t n = pread_call(handle->fd, out + done, room - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) {
        handle->read_error = errno;
        if (!handle->shared) last_error = errno;
      }
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

namespace {

// The window filled from `at` on when it does not hold the `count` bytes
// there; the bytes of it from `at` on (fewer at the end of the file).
std::string_view window_at(HANDLE* handle, std::uint64_t at, std::size_t count) {
  const bool inside =
      at >= handle->window_at && at + count <= handle->window_at + handle->window_length;
  if (!inside) {
    if (handle->window.empty()) handle->window.resize(HANDLE_WINDOW_SIZE);
    handle->window_at = at;
    handle->window_length = read_at(handle, handle->window.data(), count, HANDLE_WINDOW_SIZE, at);
  }
  const std::uint64_t from = at - handle->window_at;
  if (from >= handle->window_length) return {};
  return {handle->window.data() + from, handle->window_length - static_cast<std::size_t>(from)};
}

}  // namespace

std::size_t handle_read(HANDLE* handle, void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  if (count > HANDLE_WINDOW_SIZE) {
    std::size_t done = read_at(handle, out, count, count, handle->position);
    handle->position += done;
    return done;
  }
  const std::string_view held = window_at(handle, handle->position, count);
  const std::size_t done = std::min(count, held.size());
  std::copy_n(held.data(), done, out);
  handle->position += done;
  return done;
}

std::string_view handle_peek(HANDLE* handle, std::uint64_t at, std::size_t count) {
  count = std::min(count, HANDLE_WINDOW_SIZE);
  const std::string_view held = window_at(handle, at, count);
  return held.substr(0, count);
}

void handle_seek(HANDLE* handle, std::uint64_t offset) { handle->position = offset; }

std::size_t handle_pread(HANDLE* handle, void* buffer, std::size_t count, std::uint64_t offset) {
  return read_at(handle, static_cast<char*>(buffer), count, count, offset);
}

void handle_share(const HANDLE* handle, HANDLE& shared) {
  shared.fd = handle->fd;
  shared.position = 0;
  shared.size = handle->size;
  shared.window_at = 0;
  shared.window_length = 0;
  shared.shared = true;
  shared.read_error = handle->read_error;
}

bool handle_take_failure(HANDLE* handle, const HANDLE& shared) {
  if (&shared != handle && shared.read_error != 0 && handle->read_error == 0) {
    handle->read_error = shared.read_error;
    last_error = shared.read_error;
  }
  return handle->read_error != 0;
}

bool handle_close(HANDLE* handle) {
  ++call_counts.close;
  bool injected = fault(faults.close);
  bool ok = close(handle->fd) == 0;
  if (!ok) last_error = errno;
  if (handle->read_error != 0) {
    ok = false;
    last_error = handle->read_error;
  }
  if (ok && injected) {
    ok = false;
    last_error = EIO;
  }
  forget(open_handles, handle);
  delete handle;
  return ok;
}

}  // namespace talvens
