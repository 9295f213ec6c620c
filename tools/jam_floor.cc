// The least a run over a JAM area can cost on this machine, to set beside
// `cat` of its .jhr and .jdx: what any reader of the area must read, read
// by eight threads with pread over disjoint stretches, and a list of the
// length the run writes put in place as safely as talvens puts it (written
// to a temporary file, that file on the disk, renamed over the old one, the
// directory on the disk).  Nothing is parsed, stored or sorted.
//
// What must be read: the whole .jhr and .jdx, and the texts of the messages
// whose MSGID gives no address (their origin lines); those are stood in for
// by TEXTS reads of TEXT_BYTES each, spread evenly over the .jdt.
//
// usage: jam_floor JHR JDX JDT TEXTS TEXT_BYTES LIST_BYTES LIST

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int THREADS = 8;
constexpr std::size_t READ_BYTES = 131072;

struct INPUT {
  int fd = -1;
  off_t size = 0;
};

INPUT open_input(const char* path) {
  INPUT input;
  input.fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (input.fd < 0 || fstat(input.fd, &info) != 0) {
    std::perror(path);
    std::exit(1);
  }
  input.size = info.st_size;
  return input;
}

// Thread `t`'s stretch of each whole file, and its share of the texts.
void read_share(int t, const std::vector<INPUT>& whole, const INPUT& texts_file, long texts,
                std::size_t text_bytes) {
  std::vector<char> buffer(READ_BYTES > text_bytes ? READ_BYTES : text_bytes);
  for (const INPUT& input : whole) {
    const off_t from = input.size * t / THREADS;
    const off_t to = input.size * (t + 1) / THREADS;
    for (off_t at = from; at < to;) {
      const std::size_t count = static_cast<std::size_t>(
          to - at < static_cast<off_t>(READ_BYTES) ? to - at : static_cast<off_t>(READ_BYTES));
      const ssize_t got = pread(input.fd, buffer.data(), count, at);
      if (got <= 0) break;
      at += got;
    }
  }
  if (texts <= 0) return;
  const off_t step = texts_file.size / texts;
  for (long i = t; i < texts; i += THREADS)
    if (pread(texts_file.fd, buffer.data(), text_bytes, step * i) < 0) break;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: jam_floor JHR JDX JDT TEXTS TEXT_BYTES LIST_BYTES LIST\n");
    return 2;
  }
  const std::vector<INPUT> whole = {open_input(argv[1]), open_input(argv[2])};
  const INPUT texts_file = open_input(argv[3]);
  const long texts = std::atol(argv[4]);
  const auto text_bytes = static_cast<std::size_t>(std::atol(argv[5]));
  const auto list_bytes = static_cast<std::size_t>(std::atol(argv[6]));
  const std::string list = argv[7];

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back(read_share, t, std::cref(whole), std::cref(texts_file), texts,
                         text_bytes);
  for (std::thread& thread : threads) thread.join();

  const std::string::size_type slash = list.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : list.substr(0, slash);
  const std::string temporary = directory + "/.jam_floor.tmp";
  const std::vector<char> lines(list_bytes, 'x');
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::perror(temporary.c_str());
    return 1;
  }
  for (std::size_t at = 0; at < lines.size(); at += 262144) {
    const std::size_t count = lines.size() - at < 262144 ? lines.size() - at : 262144;
    if (write(out, lines.data() + at, count) != static_cast<ssize_t>(count)) return 1;
  }
  if (fsync(out) != 0 || close(out) != 0) return 1;
  if (std::rename(temporary.c_str(), list.c_str()) != 0) return 1;
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return 0;
}
