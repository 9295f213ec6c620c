// Buffered streams, unbuffered read-only handles, and the replacement of a
// written file only after it was closed successfully.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace talvens {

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

// The file that writing `path` must replace: the path resolved case-blind,
// and then, through any symbolic links, the file they point to.
std::string write_target(std::string_view path) {
  std::string target = resolve_path(path);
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

std::string temporary_beside(const std::string& target) {
  static unsigned serial = 0;
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // A leading '.' keeps it out of every directory search.
  return dir + ".talvens-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".tmp";
}

STREAM* open_for_writing(std::string_view path, STREAM_MODE mode) {
  std::string target = write_target(path);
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
  std::string temporary = temporary_beside(target);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    last_error = errno;
    return nullptr;
  }
  if (replacing) (void)fchmod(fd, info.st_mode & 07777);
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    last_error = errno;
    close(fd);
    unlink(temporary.c_str());
    return nullptr;
  }
  auto* stream = new (std::nothrow) STREAM;
  if (stream == nullptr) {
    std::fclose(file);
    unlink(temporary.c_str());
    last_error = ENOMEM;
    return nullptr;
  }
  stream->file = file;
  stream->mode = mode;
  stream->target = std::move(target);
  stream->temporary = std::move(temporary);
  open_streams.push_back(stream);
  return stream;
}

bool is_writer(const STREAM* stream) {
  return stream->mode == STREAM_MODE::write_text || stream->mode == STREAM_MODE::write_binary;
}

void put(STREAM* stream, const char* data, std::size_t size) {
  if (size == 0 || stream->failed) return;
  if (fwrite_unlocked(data, 1, size, stream->file) != size) {
    stream->failed = true;
    last_error = errno != 0 ? errno : EIO;
    return;
  }
  stream->written += size;
}

}  // namespace

void abandon_open_writers() {
  for (STREAM* stream : open_streams)
    if (is_writer(stream)) unlink(stream->temporary.c_str());
}

void release_open_files() {
  abandon_open_writers();
  for (STREAM* stream : open_streams) {
    std::fclose(stream->file);
    delete stream;
  }
  open_streams.clear();
  for (HANDLE* handle : open_handles) {
    close(handle->fd);
    delete handle;
  }
  open_handles.clear();
}

STREAM* stream_open(std::string_view path, STREAM_MODE mode) {
  ++call_counts.open;
  if (fault(faults.open)) {
    last_error = EACCES;
    return nullptr;
  }
  const bool vanish = fault(faults.vanish);
  if (mode == STREAM_MODE::write_text || mode == STREAM_MODE::write_binary)
    return open_for_writing(path, mode);

  std::string resolved = resolve_path(path);
  if (vanish) unlink(resolved.c_str());
  std::FILE* file = std::fopen(resolved.c_str(), "rb");
  if (file == nullptr) {
    last_error = errno;
    return nullptr;
  }
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    last_error = EISDIR;
    return nullptr;
  }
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
  ++call_counts.write;
  if (fault(faults.write)) {
    stream->failed = true;
    last_error = ENOSPC;
    return;
  }
  if (stream->mode != STREAM_MODE::write_text) {
    put(stream, text.data(), text.size());
    return;
  }
  while (!text.empty()) {
    std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) {
      put(stream, text.data(), text.size());
      return;
    }
    put(stream, text.data(), line_end);
    put(stream, "\r\n", 2);
    text.remove_prefix(line_end + 1);
  }
}

std::uint64_t stream_tell(const STREAM* stream) { return stream->written; }

namespace {

// One read of the file, retried when interrupted: the count read, 0 at the
// end of the file or on an error (which sets last_error).
std::size_t read_some(STREAM* stream, char* out, std::size_t size) {
  for (;;) {
    ssize_t n = read(fileno(stream->file), out, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      last_error = errno;
      return 0;
    }
  }
}

}  // namespace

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
    if (stream->mode == STREAM_MODE::read_text) {
      // Drop the CRs and end the input at a Ctrl-Z.
      char* ctrl_z = static_cast<char*>(std::memchr(begin, 0x1A, n));
      if (ctrl_z != nullptr) {
        stop = ctrl_z;
        stream->ended = true;
      }
      stop = std::remove(begin, stop, '\r');
    }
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

bool stream_close(STREAM* stream) {
  ++call_counts.close;
  bool injected = fault(faults.close);
  bool ok = true;
  if (is_writer(stream)) {
    if (std::fflush(stream->file) != 0) {
      ok = false;
      last_error = errno;
    }
    if (std::fclose(stream->file) != 0 && ok) {
      ok = false;
      last_error = errno;
    }
    if (ok && stream->failed) ok = false;  // last_error holds the write's failure
    if (ok && injected) {
      ok = false;
      last_error = EIO;
    }
    if (ok && std::rename(stream->temporary.c_str(), stream->target.c_str()) != 0) {
      ok = false;
      last_error = errno;
    }
    if (!ok) unlink(stream->temporary.c_str());
  } else {
    if (std::fclose(stream->file) != 0) {
      ok = false;
      last_error = errno;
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

HANDLE* handle_open(std::string_view path) {
  ++call_counts.open;
  if (fault(faults.open)) {
    last_error = EACCES;
    return nullptr;
  }
  std::string resolved = resolve_path(path);
  if (fault(faults.vanish)) unlink(resolved.c_str());
  int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    last_error = errno;
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    last_error = errno;
    close(fd);
    return nullptr;
  }
  if (S_ISDIR(info.st_mode)) {
    last_error = EISDIR;
    close(fd);
    return nullptr;
  }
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

namespace {

// Reads at `offset` into `out` until `need` bytes are there, each call
// asking for as much of `room` as is left; fewer only at the end of the file
// or on an error (which sets last_error).  Bytes beyond `need` come only
// from calls that were needed anyway, so a fault past them is not seen.
std::size_t read_at(int fd, char* out, std::size_t need, std::size_t room, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < need) {
    ssize_t n = pread(fd, out + done, room - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) last_error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::size_t handle_read(HANDLE* handle, void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  if (count > HANDLE_WINDOW_SIZE) {
    std::size_t done = read_at(handle->fd, out, count, count, handle->position);
    handle->position += done;
    return done;
  }
  const bool inside = handle->position >= handle->window_at &&
                      handle->position + count <= handle->window_at + handle->window_length;
  if (!inside) {
    // A read the window cannot serve whole starts a new window at its
    // position.
    if (handle->window.empty()) handle->window.resize(HANDLE_WINDOW_SIZE);
    handle->window_at = handle->position;
    handle->window_length = read_at(handle->fd, handle->window.data(), count,
                                    HANDLE_WINDOW_SIZE, handle->position);
  }
  const std::uint64_t from = handle->position - handle->window_at;
  const std::size_t done =
      from >= handle->window_length
          ? 0
          : std::min<std::size_t>(count, handle->window_length - static_cast<std::size_t>(from));
  std::copy_n(handle->window.data() + from, done, out);
  handle->position += done;
  return done;
}

void handle_seek(HANDLE* handle, std::uint64_t offset) { handle->position = offset; }

bool handle_close(HANDLE* handle) {
  ++call_counts.close;
  bool injected = fault(faults.close);
  bool ok = close(handle->fd) == 0;
  if (!ok) last_error = errno;
  if (ok && injected) {
    ok = false;
    last_error = EIO;
  }
  forget(open_handles, handle);
  delete handle;
  return ok;
}

}  // namespace talvens
