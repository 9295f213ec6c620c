// Paths, case-blind name resolution, the wildcard directory search and file
// removal.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <new>

#include "platform/platform.h"

namespace talvens {

// Defined with the streams.
void forget_input(const struct stat& info);

long directory_listings = 0;

// Names of a directory, without "." and ".."; used by the streams too.
std::vector<std::string> list_directory(const std::string& dir, int& error) {
  ++directory_listings;
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    error = errno;
    return names;
  }
  while (dirent* entry = readdir(d)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  closedir(d);
  error = 0;
  return names;
}

namespace {

unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool same_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(static_cast<unsigned char>(a[i])) != upper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

int compare_blind(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int d = upper(static_cast<unsigned char>(a[i])) - upper(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Case-blind, with each run of digits compared by its value.
int compare_natural(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      std::size_t ei = si, ej = sj;
      while (ei < a.size() && is_digit(a[ei])) ++ei;
      while (ej < b.size() && is_digit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      int d = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
      if (d != 0) return d;
      i = ei;
      j = ej;
      continue;
    }
    int d = upper(static_cast<unsigned char>(a[i])) - upper(static_cast<unsigned char>(b[j]));
    if (d != 0) return d;
    ++i;
    ++j;
  }
  return (i < a.size()) - (j < b.size());
}

bool directory_order(const FIND_DATA::MATCH& x, const FIND_DATA::MATCH& y) {
  int d = compare_natural(x.name, y.name);
  if (d == 0) d = compare_blind(x.name, y.name);
  if (d == 0) return x.name < y.name;
  return d < 0;
}

// The listings kept while searches are under way: one per directory (as
// resolve_path builds it, "" for the current one), its names sorted
// case-blind and, among names alike but for case, by their bytes.
struct LISTING {
  std::string dir;
  std::vector<std::string> names;
};
std::vector<LISTING> kept_listings;
long searches_under_way = 0;

bool blind_before(const std::string& a, const std::string& b) {
  const int d = compare_blind(a, b);
  return d != 0 ? d < 0 : a < b;
}

void keep_listing(const std::string& dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), blind_before);
  for (LISTING& listing : kept_listings) {
    if (listing.dir == dir) {
      listing.names = std::move(names);
      return;
    }
  }
  kept_listings.push_back({dir, std::move(names)});
}

void begin_search(FIND_DATA& find) {
  if (find.under_way) return;
  find.under_way = true;
  ++searches_under_way;
}

void end_search(FIND_DATA& find) {
  if (!find.under_way) return;
  find.under_way = false;
  if (--searches_under_way == 0) kept_listings.clear();
}

// The first name of `dir` (in byte order) that is `component` but for
// case; null when none is.  While a search is under way the directory's
// kept listing answers, made at the first lookup that needs it.
const std::string* blind_match(const std::string& dir, const std::string& component,
                               std::vector<std::string>& scratch) {
  int error = 0;
  if (searches_under_way == 0) {
    scratch = list_directory(dir, error);
    const std::string* first = nullptr;
    for (const std::string& name : scratch)
      if (same_blind(name, component) && (first == nullptr || name < *first)) first = &name;
    return first;
  }
  auto listing = std::find_if(kept_listings.begin(), kept_listings.end(),
                              [&](const LISTING& l) { return l.dir == dir; });
  if (listing == kept_listings.end()) {
    keep_listing(dir, list_directory(dir, error));
    listing = kept_listings.end() - 1;
  }
  auto match = std::lower_bound(
      listing->names.begin(), listing->names.end(), component,
      [](const std::string& name, const std::string& wanted) { return compare_blind(name, wanted) < 0; });
  if (match == listing->names.end() || !same_blind(*match, component)) return nullptr;
  return &*match;
}

// Whether a search under way has listed `path` (its separators '/') by the
// very name: then it stands as given, as far as the run knows, and needs no
// look of its own (a file gone since fails its open as it would fail the
// look).
bool listed_as_given(const std::string& path) {
  if (searches_under_way == 0) return false;
  const std::size_t cut = path.rfind('/') + 1;  // 0 without a '/'
  const std::string_view dir(path.data(), cut);
  for (const LISTING& listing : kept_listings) {
    if (listing.dir != dir) continue;
    return std::binary_search(listing.names.begin(), listing.names.end(), path.substr(cut),
                              blind_before);
  }
  return false;
}

// Splits at the last separator: "a\b/c" gives "a/b/" and "c".
void split_last(std::string_view path, std::string& dir, std::string& last) {
  std::size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  dir = resolve_path(path.substr(0, cut));
  if (!dir.empty() && dir.back() != '/') dir += '/';
  last = std::string(path.substr(cut));
}

}  // namespace

void split_path(std::string_view path, PATH_PARTS& parts) {
  std::size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  parts.drive.clear();
  parts.dir = std::string(path.substr(0, cut));
  std::string_view file = path.substr(cut);
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) {
    parts.name = std::string(file);
    parts.ext.clear();
  } else {
    parts.name = std::string(file.substr(0, dot));
    parts.ext = std::string(file.substr(dot));
  }
}

std::string resolve_path(std::string_view path) {
  std::string given(path);
  std::replace(given.begin(), given.end(), '\\', '/');
  if (given.empty() || listed_as_given(given) || exists(given)) return given;

  // Component by component: the exact name when it exists, else the first
  // name that matches it case-blind, else the rest as given.
  std::string resolved;
  std::size_t pos = 0;
  if (given[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  while (pos <= given.size()) {
    std::size_t end = given.find('/', pos);
    if (end == std::string::npos) end = given.size();
    std::string component = given.substr(pos, end - pos);
    bool last = end == given.size();
    if (!component.empty() && component != "." && component != ".." &&
        !exists(resolved + component)) {
      std::vector<std::string> scratch;
      const std::string* match = blind_match(resolved, component, scratch);
      if (match == nullptr) return resolved + given.substr(pos);
      component = *match;
    }
    resolved += component;
    if (!last) resolved += '/';
    pos = end + 1;
  }
  return resolved;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || upper(static_cast<unsigned char>(pattern[p])) ==
                                         upper(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

FIND_DATA::~FIND_DATA() { end_search(*this); }

bool find_first(std::string_view pattern, FIND_DATA& find) {
  stop_if_signalled();
  find.matches.clear();
  find.position = 0;
  begin_search(find);
  std::string dir, last;
  split_last(pattern, dir, last);
  int error = 0;
  std::vector<std::string> names = list_directory(dir, error);
  if (error != 0) {
    end_search(find);
    last_error = error;
    return false;
  }
  // The names the pattern matches, each looked at in the directory (a
  // regular file's size and time; anything else is passed over), side by
  // side on the helpers when there are many: a message directory's
  // thousands of looks were most of its reading.
  for (const std::string& name : names)
    if (name[0] != '.' && wildcard_match(last, name)) find.matches.push_back({name, 0, 0});
  std::vector<char> regular(find.matches.size(), 0);
  const int dir_fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::atomic<std::size_t> next{0};
  // Nothing allocated on a helper (a path is made only where the directory
  // cannot be opened, and then on this thread alone).
  const auto look = [&] {
    for (std::size_t i; (i = next++) < find.matches.size();) {
      FIND_DATA::MATCH& match = find.matches[i];
      struct stat info;
      const int got = dir_fd >= 0 ? fstatat(dir_fd, match.name.c_str(), &info, 0)
                                  : stat((dir + match.name).c_str(), &info);
      if (got != 0 || !S_ISREG(info.st_mode)) continue;
      const auto size = static_cast<std::uint64_t>(info.st_size);
      match.size = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
      match.modified =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
      regular[i] = 1;
    }
  };
  constexpr std::size_t LOOKS_SHARED_FROM = 256;
  if (dir_fd < 0 || find.matches.size() < LOOKS_SHARED_FROM ||
      !share_out(std::min(cores(), THREADS_MAX), look))
    look();
  if (dir_fd >= 0) close(dir_fd);
  // Only regular files are matches.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < find.matches.size(); ++i)
    if (regular[i]) {
      if (kept != i) find.matches[kept] = std::move(find.matches[i]);
      ++kept;
    }
  find.matches.resize(kept);
  std::sort(find.matches.begin(), find.matches.end(), directory_order);
  keep_listing(dir, std::move(names));
  return find_next(find);
}

bool find_next(FIND_DATA& find) {
  if (find.position >= find.matches.size()) {
    end_search(find);
    last_error = ENOENT;
    return false;
  }
  const FIND_DATA::MATCH& match = find.matches[find.position];
  find.name = match.name;
  find.size = match.size;
  find.modified = match.modified;
  ++find.position;
  return true;
}

namespace {

struct CLOSE_BEHIND final : BEHIND_JOB {
  explicit CLOSE_BEHIND(int descriptor) : fd(descriptor) {}
  int fd;
  void run() override {
    close(fd);
    delete this;
  }
};

}  // namespace

int hold_to_let_go(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size < LET_GO_BEHIND_BYTES || !memory_plentiful())
    return -1;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held;
  if (fstat(fd, &held) == 0 && held.st_dev == info.st_dev && held.st_ino == info.st_ino) return fd;
  close(fd);
  return -1;
}

void close_behind(int fd) {
  auto* job = new (std::nothrow) CLOSE_BEHIND(fd);
  if (job != nullptr && hand_behind(*job) != 0) return;
  delete job;
  close(fd);
}

bool remove_file(std::string_view path) {
  if (faults.remove > 0 && --faults.remove == 0) {
    last_error = EACCES;
    return false;
  }
  std::string resolved = resolve_path(path);
  struct stat info;
  const bool known = lstat(resolved.c_str(), &info) == 0;
  const int held = known ? hold_to_let_go(resolved, info) : -1;
  if (unlink(resolved.c_str()) != 0) {
    last_error = errno;
    if (held >= 0) close(held);
    return false;
  }
  if (held >= 0) close_behind(held);
  // Its inode may now be given to a new file, which is no input.
  if (known && info.st_nlink == 1) forget_input(info);
  return true;
}

}  // namespace talvens
