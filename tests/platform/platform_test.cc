// The layer over the operating system: names found case-blind, the
// wildcard search and its order, streams, and the accounted allocator.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

TEST(Platform, WildcardMatchesCaseBlind) {
  static const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.msg", "1.MSG", true},
      {"*.msg", "1.msg.bak", false},
      {"*.*", "NODELIST", true},
      {"NODELIST.*", "NODELIST", false},
      {"NODELIST.*", "nodelist.123", true},
      {"$talven$.???", "$TALVEN$.00A", true},
      {"$talven$.???", "$talven$.00", false},
      {"$talven$.???", "$talven$.0000", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"?", "", false},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match);
  }
}

TEST(Platform, SearchGivesRegularFilesInNaturalOrder) {
  ScratchDir dir;
  for (const char* name : {"10.msg", "2.MSG", "1.msg", "02.msg", ".hidden.msg", "b.txt"})
    dir.write(name, std::string(std::strlen(name), 'x'));
  dir.write("sub.msg/inner", "");
  FIND_DATA find;
  std::vector<std::string> found;
  for (bool ok = find_first(dir.path() + "\\*.MSG", find); ok; ok = find_next(find)) {
    found.push_back(find.name);
    EXPECT_EQ(find.size, find.name.size());
  }
  EXPECT_EQ(found, (std::vector<std::string>{"1.msg", "02.msg", "2.MSG", "10.msg"}));
  EXPECT_EQ(last_error, ENOENT);
  last_error = 0;
  EXPECT_FALSE(find_first(dir.path() + "/*.zip", find));
  EXPECT_EQ(last_error, ENOENT);
}

// A directory of many files is looked at on the helpers: every regular
// file comes out whole (names longer than a short string's room too), in
// order, with its size; what is not a regular file does not.
TEST(Platform, ALargeSearchGivesEveryRegularFileWhole) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "a-message-with-a-long-name-" + std::to_string(1000 + i) + ".msg";
    if (i % 50 == 7) {
      dir.write(name + "/inner", "");
      continue;
    }
    dir.write(name, std::string(static_cast<std::size_t>(i), 'x'));
    names.push_back(name);
  }
  FIND_DATA find;
  std::vector<std::string> found;
  for (bool ok = find_first(dir.path() + "/*.msg", find); ok; ok = find_next(find)) {
    found.push_back(find.name);
    EXPECT_EQ(find.size, std::stoul(find.name.substr(27, 4)) - 1000) << find.name;
  }
  EXPECT_EQ(found, names);
}

TEST(Platform, SearchGivesEachMatchsModificationTime) {
  ScratchDir dir;
  dir.write("NODELIST.355", "old");
  dir.write("NODELIST.362", "new");
  namespace fs = std::filesystem;
  const auto base = fs::file_time_type::clock::now();
  fs::last_write_time(dir.at("NODELIST.355"), base - std::chrono::hours(24 * 7));
  fs::last_write_time(dir.at("NODELIST.362"), base - std::chrono::milliseconds(1500));
  FIND_DATA find;
  ASSERT_TRUE(find_first(dir.at("nodelist.*"), find));
  EXPECT_EQ(find.name, "NODELIST.355");
  const std::int64_t week_old = find.modified;
  ASSERT_TRUE(find_next(find));
  EXPECT_EQ(find.name, "NODELIST.362");
  EXPECT_EQ(find.modified - week_old, 7 * 24 * 3600 * 1000000000LL - 1500000000LL);
}

TEST(Platform, PathsResolveCaseBlindComponentByComponent) {
  ScratchDir dir;
  dir.write("Mail/NetMail/$TALVEN$.00A", "x");
  EXPECT_EQ(resolve_path(dir.path() + "\\mail\\NETMAIL\\$talven$.00a"),
            dir.path() + "/Mail/NetMail/$TALVEN$.00A");
  EXPECT_EQ(resolve_path(dir.path() + "/MAIL/new.lst"), dir.path() + "/Mail/new.lst");
  EXPECT_EQ(resolve_path(dir.path() + "/none/x"), dir.path() + "/none/x");
  EXPECT_EQ(resolve_path("c:\\netmail\\"), "c:/netmail/");
}

// While a search is under way each directory is listed once: the lookups of
// names of another case, of files gone since the search and of names in
// other directories are answered from the listings, however many there are.
// Outside a search each lookup lists its directory, so that it sees what is
// there now.
TEST(Platform, ADirectoryIsListedOncePerSearch) {
  ScratchDir dir;
  constexpr int AREAS = 40;
  for (int i = 0; i < AREAS; ++i) {
    const std::string stem = "areas/AREA" + std::to_string(i);
    dir.write(stem + ".JHR", "h");
    dir.write(stem + ".JDX", "x");
  }
  dir.write("areas/Twin.jdx", "1");
  dir.write("areas/twin.JDX", "2");
  const std::string areas = dir.path() + "/areas/";

  long before = directory_listings;
  int found = 0;
  FIND_DATA find;
  for (bool ok = find_first(dir.path() + "/AREAS/*.jhr", find); ok; ok = find_next(find)) {
    const std::string stem = find.name.substr(0, find.name.size() - 4);
    EXPECT_EQ(resolve_path(dir.path() + "/Areas/" + stem + ".jdx"), areas + stem + ".JDX");
    // A file gone since the search is still found by its name, as it was.
    std::filesystem::remove(areas + stem + ".JDX");
    EXPECT_EQ(resolve_path(areas + stem + ".jdx"), areas + stem + ".JDX");
    ++found;
  }
  EXPECT_EQ(found, AREAS);
  // The search's own directory and the one above it, where "AREAS" and
  // "Areas" were looked up.
  EXPECT_EQ(directory_listings - before, 2);

  // Of names alike but for case the first in byte order, in a search or not.
  before = directory_listings;
  EXPECT_EQ(resolve_path(areas + "TWIN.jdx"), areas + "Twin.jdx");
  EXPECT_EQ(resolve_path(areas + "TWIN.jdx"), areas + "Twin.jdx");
  EXPECT_EQ(directory_listings - before, 2);
  std::filesystem::remove(areas + "Twin.jdx");
  EXPECT_EQ(resolve_path(areas + "TWIN.jdx"), areas + "twin.JDX");

  // A search within a search (a spill's) leaves the outer one's listings.
  before = directory_listings;
  FIND_DATA outer;
  ASSERT_TRUE(find_first(areas + "*.jhr", outer));
  for (int i = 0; i < 3; ++i) {
    FIND_DATA inner;
    for (bool ok = find_first(dir.path() + "/*.none", inner); ok; ok = find_next(inner)) {
    }
    EXPECT_EQ(resolve_path(areas + "area1.jhr"), areas + "AREA1.JHR");
  }
  EXPECT_EQ(directory_listings - before, 1 + 3);
}

TEST(Platform, SplitPathIntoDirectoryNameAndExtension) {
  PATH_PARTS parts;
  split_path("c:\\fido\\nodelist.123", parts);
  EXPECT_EQ(parts.drive, "");
  EXPECT_EQ(parts.dir, "c:\\fido\\");
  EXPECT_EQ(parts.name, "nodelist");
  EXPECT_EQ(parts.ext, ".123");
  split_path("NODELIST", parts);
  EXPECT_EQ(parts.dir + "|" + parts.name + "|" + parts.ext, "|NODELIST|");
}

TEST(Platform, OpeningADirectoryForReadingFails) {
  ScratchDir dir;
  last_error = 0;
  EXPECT_EQ(stream_open(dir.path(), STREAM_MODE::read_text), nullptr);
  EXPECT_EQ(last_error, EISDIR);
  EXPECT_EQ(handle_open(dir.path()), nullptr);
}

// The handle reads ahead; every read and every look must still give exactly
// the file's bytes at the position, across window ends, backwards, past the
// end and larger than the window.
TEST(Platform, HandleReadsGiveTheBytesAtThePosition) {
  ScratchDir dir;
  const std::size_t length = 3 * HANDLE_WINDOW_SIZE + 123;
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  dir.write("base.sqd", bytes);
  HANDLE* handle = handle_open(dir.at("BASE.SQD"));
  ASSERT_NE(handle, nullptr);
  static const struct {
    std::size_t seek;  // where the read starts
    std::size_t count;
  } cases[] = {
      {0, 256},
      {256, 28},
      {HANDLE_WINDOW_SIZE - 10, 28},  // across the end of a window
      {100, 16383},                   // back into the first window
      {length - 20, 28},              // cut short by the end of the file
      {length, 28},                   // at the end
      {length + 5000, 4},             // beyond it
      {7, HANDLE_WINDOW_SIZE + 1},    // larger than the window
      {2 * HANDLE_WINDOW_SIZE, 1},
  };
  std::vector<char> got(HANDLE_WINDOW_SIZE + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE("seek " + std::to_string(c.seek) + ", count " + std::to_string(c.count));
    handle_seek(handle, c.seek);
    const std::size_t expected = c.seek >= length ? 0 : std::min(c.count, length - c.seek);
    ASSERT_EQ(handle_read(handle, got.data(), c.count), expected);
    EXPECT_EQ(std::string(got.data(), expected), bytes.substr(std::min(c.seek, length), expected));
    EXPECT_EQ(handle->position, c.seek + expected);
    // A look at the same bytes (at most a window of them) leaves the
    // position where it was.
    const std::size_t seen = std::min(expected, HANDLE_WINDOW_SIZE);
    EXPECT_EQ(handle_peek(handle, c.seek, c.count), bytes.substr(std::min(c.seek, length), seen));
    EXPECT_EQ(handle->position, c.seek + expected);
  }
  // Reads follow on from where the last one ended.
  handle_seek(handle, 1000);
  ASSERT_EQ(handle_read(handle, got.data(), 10), 10u);
  ASSERT_EQ(handle_read(handle, got.data() + 10, 20), 20u);
  EXPECT_EQ(std::string(got.data(), 30), bytes.substr(1000, 30));
  EXPECT_TRUE(handle_close(handle));
}

// A helper's handle onto an open file reads the same bytes with a position
// and window of its own, and leaves a stop to the thread that owns the file.
TEST(Platform, ASharedHandleReadsOnItsOwn) {
  ScratchDir dir;
  const std::size_t length = 2 * HANDLE_WINDOW_SIZE + 77;
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
  dir.write("area.jhr", bytes);
  HANDLE* handle = handle_open(dir.at("area.jhr"));
  ASSERT_NE(handle, nullptr);
  handle_seek(handle, 10);
  EXPECT_EQ(handle_peek(handle, 10, 4), bytes.substr(10, 4));
  HANDLE shared;
  handle_share(handle, shared);
  EXPECT_EQ(shared.size, length);
  char got[64];
  handle_seek(&shared, HANDLE_WINDOW_SIZE + 5);
  ASSERT_EQ(handle_read(&shared, got, sizeof got), sizeof got);
  EXPECT_EQ(std::string(got, sizeof got), bytes.substr(HANDLE_WINDOW_SIZE + 5, sizeof got));
  EXPECT_EQ(handle_peek(&shared, length - 3, 8), bytes.substr(length - 3));
  // The handle it was made from is where it was, its window untouched.
  EXPECT_EQ(handle->position, 10u);
  EXPECT_EQ(handle->window_at, 10u);
  ASSERT_EQ(handle_read(handle, got, 4), 4u);
  EXPECT_EQ(std::string(got, 4), bytes.substr(10, 4));
  // Made again onto another file, it reads that file, not what its window
  // held of the first.
  const std::string other(length / 2, 'o');
  dir.write("other.jhr", other);
  HANDLE* second = handle_open(dir.at("other.jhr"));
  ASSERT_NE(second, nullptr);
  handle_share(second, shared);
  EXPECT_EQ(shared.size, other.size());
  EXPECT_EQ(handle_peek(&shared, length - 3, 8), "");
  handle_seek(&shared, HANDLE_WINDOW_SIZE + 5);
  ASSERT_EQ(handle_read(&shared, got, 4), 4u);
  EXPECT_EQ(std::string(got, 4), "oooo");
  EXPECT_TRUE(handle_close(second));
  EXPECT_TRUE(handle_close(handle));

  // A stop asked for meanwhile is acted on by the handle's next read from
  // the file, not by the shared handle's.
  RunResult run = capture_in_child([&] {
    HANDLE* owner = handle_open(dir.at("area.jhr"));
    HANDLE helper;
    handle_share(owner, helper);
    catch_signals([](int signal_number) {
      std::printf("stopped by %d\n", signal_number);
      std::exit(3);
    });
    stop_signal = SIGTERM;
    char byte;
    if (handle_read(&helper, &byte, 1) == 1) std::printf("shared read\n");
    handle_read(owner, &byte, 1);
    std::printf("not stopped\n");
  });
  EXPECT_EQ(run.transcript, "shared read\nstopped by " + std::to_string(SIGTERM) + "\n");
  EXPECT_EQ(run.status, 3);
}

TEST(Platform, TextStreamsTranslateLineEnds) {
  ScratchDir dir;
  STREAM* out = stream_open(dir.at("t.txt"), STREAM_MODE::write_text);
  ASSERT_NE(out, nullptr);
  stream_write(out, "a\nb\n");
  EXPECT_EQ(stream_tell(out), 6u);
  EXPECT_FALSE(dir.exists("t.txt"));  // in place only once closed
  ASSERT_TRUE(stream_close(out));
  EXPECT_EQ(dir.read("t.txt"), "a\r\nb\r\n");
  dir.write("t.txt", "x\r\ny\x1az");
  STREAM* in = stream_open(dir.at("T.TXT"), STREAM_MODE::read_text);
  std::string got;
  for (int c; (c = stream_getc(in)) != EOF;) got += static_cast<char>(c);
  EXPECT_EQ(got, "x\ny");
  EXPECT_TRUE(stream_close(in));
}

// Streams read ahead into the attached buffer (or their own); the bytes
// delivered must not depend on where the reads ahead end: CRs that fill a
// whole read, a Ctrl-Z in a later one, binary reads after getc.
TEST(Platform, StreamsReadTheSameWhateverTheBufferSize) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
  const std::string body = text + "\r\r\r\rlast\r\n";
  dir.write("t.txt", body + "\x1a" + "after the end\r\n");
  std::string expected = body;
  expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
  for (std::size_t size : {0u, 1u, 3u, 4096u}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    std::vector<char> buffer(size == 0 ? 1 : size);
    STREAM* in = stream_open(dir.at("t.txt"), STREAM_MODE::read_text);
    ASSERT_NE(in, nullptr);
    if (size != 0) {
      ASSERT_TRUE(stream_attach(in, buffer.data(), size));
    }
    std::string got;
    for (int c; (c = stream_getc(in)) != EOF;) got += static_cast<char>(c);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(stream_getc(in), EOF);
    // Started over after the Ctrl-Z, and again half-way through.
    for (std::size_t stop : {expected.size(), std::size_t{7}}) {
      ASSERT_TRUE(stream_rewind(in));
      got.clear();
      for (int c; (c = stream_getc(in)) != EOF;) got += static_cast<char>(c);
      EXPECT_EQ(got, expected);
      ASSERT_TRUE(stream_rewind(in));
      for (std::size_t i = 0; i < stop; ++i) stream_getc(in);
    }
    EXPECT_TRUE(stream_close(in));

    STREAM* bin = stream_open(dir.at("t.txt"), STREAM_MODE::read_binary);
    ASSERT_NE(bin, nullptr);
    if (size != 0) {
      ASSERT_TRUE(stream_attach(bin, buffer.data(), size));
    }
    std::string raw;
    for (int i = 0; i < 10; ++i) raw += static_cast<char>(stream_getc(bin));
    std::string rest(body.size() + 40, '\0');
    rest.resize(stream_read(bin, rest.data(), rest.size()));
    EXPECT_EQ(raw + rest, dir.read("t.txt"));
    EXPECT_TRUE(stream_close(bin));
  }
}

// A read that fails is no end of the file: the stream or handle keeps its
// error, reads nothing more (not even what lies after the failed read),
// and its close fails with it.  A shared handle keeps its failure until the
// thread that takes its work makes it the handle's own.
TEST(Platform, AFailedReadIsKeptUntilTheClose) {
  ScratchDir dir;
  const std::string bytes(3 * STREAM_READ_AHEAD, 'x');
  dir.write("f", bytes);
  // The first read of each gets a window's worth, the second fails.
  const auto expect_kept = [](int error, long reads_before, bool closed) {
    EXPECT_EQ(call_counts.read, reads_before) << "no read after the failure";
    EXPECT_FALSE(closed);
    EXPECT_EQ(last_error, error);
    faults = FAULTS{};
  };
  {
    SCOPED_TRACE("text stream");
    STREAM* in = stream_open(dir.at("f"), STREAM_MODE::read_text);
    ASSERT_NE(in, nullptr);
    faults.read = 2;
    std::size_t got = 0;
    while (stream_getc(in) != EOF) ++got;
    EXPECT_EQ(got, STREAM_READ_AHEAD);
    EXPECT_EQ(in->read_error, EIO);
    last_error = 0;
    const long reads = call_counts.read;
    EXPECT_EQ(stream_getc(in), EOF);
    EXPECT_FALSE(stream_rewind(in));
    EXPECT_EQ(stream_getc(in), EOF);
    expect_kept(EIO, reads, stream_close(in));
  }
  {
    SCOPED_TRACE("binary stream, the read that finds the end failing");
    STREAM* in = stream_open(dir.at("f"), STREAM_MODE::read_binary);
    ASSERT_NE(in, nullptr);
    faults.read = 2;
    std::string all(bytes.size() + 10, '\0');
    EXPECT_EQ(stream_read(in, all.data(), all.size()), bytes.size());
    const long reads = call_counts.read;
    EXPECT_EQ(stream_read(in, all.data(), all.size()), 0u);
    expect_kept(EIO, reads, stream_close(in));
  }
  {
    SCOPED_TRACE("first bytes, then as a handle");
    STREAM* in = stream_open(dir.at("f"), STREAM_MODE::read_text);
    ASSERT_NE(in, nullptr);
    faults.read = 1;
    char first[8];
    EXPECT_EQ(stream_first_bytes(in, first, sizeof first), 0u);
    HANDLE* handle = stream_to_handle(in);
    ASSERT_NE(handle, nullptr);
    const long reads = call_counts.read;
    EXPECT_EQ(handle_read(handle, first, sizeof first), 0u);
    expect_kept(EIO, reads, handle_close(handle));
  }
  {
    SCOPED_TRACE("handle");
    HANDLE* handle = handle_open(dir.at("f"));
    ASSERT_NE(handle, nullptr);
    faults.read = 2;
    std::string got(bytes.size(), '\0');
    EXPECT_EQ(handle_read(handle, got.data(), HANDLE_WINDOW_SIZE), HANDLE_WINDOW_SIZE);
    EXPECT_EQ(handle_read(handle, got.data(), HANDLE_WINDOW_SIZE), 0u);
    const long reads = call_counts.read;
    EXPECT_EQ(handle_peek(handle, 0, 10).size(), 0u);
    handle_seek(handle, 0);
    EXPECT_EQ(handle_read(handle, got.data(), got.size()), 0u);
    expect_kept(EIO, reads, handle_close(handle));
  }
  {
    SCOPED_TRACE("shared handle");
    HANDLE* handle = handle_open(dir.at("f"));
    ASSERT_NE(handle, nullptr);
    HANDLE shared;
    handle_share(handle, shared);
    faults.read = 1;
    last_error = 0;
    char got[16];
    EXPECT_EQ(handle_read(&shared, got, sizeof got), 0u);
    EXPECT_EQ(last_error, 0) << "a helper sets no last_error";
    EXPECT_EQ(handle_read(handle, got, sizeof got), sizeof got) << "the handle reads on";
    EXPECT_FALSE(handle_take_failure(handle, *handle));
    EXPECT_TRUE(handle_take_failure(handle, shared));
    EXPECT_EQ(last_error, EIO);
    const long reads = call_counts.read;
    EXPECT_TRUE(handle_take_failure(handle, *handle));
    EXPECT_EQ(handle_read(handle, got, sizeof got), sizeof got) << "from the window read before";
    EXPECT_EQ(handle_peek(handle, 2 * HANDLE_WINDOW_SIZE, 8).size(), 0u);
    expect_kept(EIO, reads, handle_close(handle));
  }
}

// What was read of a pipe cannot be read again: a rewind fails, and the
// close reports it, so that a reader that wanted its input twice learns
// that it had it once only.
TEST(Platform, ARewindThatCannotBeMadeFailsTheClose) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  std::thread writer([&] {
    if (FILE* f = std::fopen(dir.at("fifo").c_str(), "wb")) {
      std::fputs("Zone,1,Z,L,Zed,-,300,\r\n", f);
      std::fclose(f);
    }
  });
  STREAM* in = stream_open(dir.at("fifo"), STREAM_MODE::read_text);
  ASSERT_NE(in, nullptr);
  std::string got;
  for (int c; (c = stream_getc(in)) != EOF;) got += static_cast<char>(c);
  writer.join();
  EXPECT_EQ(got, "Zone,1,Z,L,Zed,-,300,\n");
  EXPECT_FALSE(stream_rewind(in));
  EXPECT_EQ(stream_getc(in), EOF);
  EXPECT_FALSE(stream_close(in));
  EXPECT_EQ(last_error, ESPIPE);
}

TEST(Platform, FailedCloseLeavesTheTargetAsItWas) {
  ScratchDir dir;
  dir.write("list.lst", "previous");
  faults = FAULTS{};
  faults.close = 1;
  STREAM* out = stream_open(dir.at("list.lst"), STREAM_MODE::write_text);
  stream_write(out, "new\n");
  EXPECT_FALSE(stream_close(out));
  EXPECT_EQ(last_error, EIO);
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"list.lst", "previous"}}));
}

// Large writes to a file written behind are handed to the platform's own
// thread; what the file holds, the count told and a failure must be what
// writing each here gives: in order among small writes and among the writes
// of two files, and a write the system refuses (past the process's file
// size limit, in a child) failing the close with its error, with nothing
// left behind, whether the writes were small (done here) or large.
TEST(Platform, WritesDoneBehindLeaveWhatWritesDoneHereLeave) {
  ScratchDir dir;
  auto chunk = [](char letter, std::size_t bytes) { return std::string(bytes, letter); };
  STREAM* first = stream_open(dir.at("first.out"), STREAM_MODE::write_binary);
  STREAM* second = stream_open(dir.at("second.out"), STREAM_MODE::write_binary);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  stream_write_behind(first);
  stream_write_behind(second);
  std::string first_expected, second_expected;
  for (int round = 0; round < 6; ++round) {
    const std::string big = chunk(static_cast<char>('a' + round), 70000 + 1000 * round);
    stream_write(first, big);
    stream_write(second, big + "!");
    stream_write(first, "small");
    first_expected += big + "small";
    second_expected += big + "!";
  }
  EXPECT_EQ(stream_tell(first), first_expected.size());
  stream_write(first, chunk('z', 300000));
  first_expected += chunk('z', 300000);
  ASSERT_TRUE(stream_close(first));
  ASSERT_TRUE(stream_close(second));
  EXPECT_EQ(dir.read("first.out"), first_expected);
  EXPECT_EQ(dir.read("second.out"), second_expected);
}

// A test of its own: a child is forked before any thread is made.
TEST(Platform, AWriteThatFailsBehindFailsTheCloseWithItsError) {
  ScratchDir dir;
  auto chunk = [](char letter, std::size_t bytes) { return std::string(bytes, letter); };
  for (const std::size_t piece : {std::size_t{4096}, std::size_t{262144}}) {
    RunResult run = capture_in_child([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{100000, 100000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
      STREAM* out = stream_open(dir.at("big.out"), STREAM_MODE::write_binary);
      stream_write_behind(out);
      for (std::size_t at = 0; at < (1u << 20); at += piece) stream_write(out, chunk('x', piece));
      const bool closed = stream_close(out);
      std::printf("%s %s\n", closed ? "closed" : "failed", std::strerror(last_error));
    });
    EXPECT_EQ(run.transcript, std::string("failed ") + std::strerror(EFBIG) + "\n") << piece;
    EXPECT_FALSE(dir.exists("big.out"));
  }
  EXPECT_TRUE(dir.files().empty());
}

// A file told how long it will be holds what was written, whether that is
// less or more, and keeps no blocks past its end; under a file size limit
// below the length told, its writes fail as they always did.
TEST(Platform, AFileToldItsLengthHoldsWhatWasWrittenAndNoMore) {
  ScratchDir dir;
  const std::string chunk(100000, 'w');
  for (const std::uint64_t told : {std::uint64_t{4} << 20, std::uint64_t{150000}}) {
    SCOPED_TRACE(told);
    STREAM* out = stream_open(dir.at("told.lst"), STREAM_MODE::write_binary);
    ASSERT_NE(out, nullptr);
    stream_expect_length(out, told);
    for (int i = 0; i < 3; ++i) stream_write(out, chunk);
    stream_write(out, "end");
    ASSERT_TRUE(stream_close(out));
    EXPECT_EQ(dir.read("told.lst"), chunk + chunk + chunk + "end");
    struct stat info;
    ASSERT_EQ(stat(dir.at("told.lst").c_str(), &info), 0);
    EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512,
              (info.st_size + 4095) / 4096 * 4096);
  }
  RunResult run = capture_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{250000, 250000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
    STREAM* out = stream_open(dir.at("limited.lst"), STREAM_MODE::write_binary);
    stream_expect_length(out, 1 << 20);
    for (int i = 0; i < 3; ++i) stream_write(out, chunk);
    const bool closed = stream_close(out);
    std::printf("%s %s\n", closed ? "closed" : "failed", std::strerror(last_error));
  });
  EXPECT_EQ(run.transcript, std::string("failed ") + std::strerror(EFBIG) + "\n");
  EXPECT_FALSE(dir.exists("limited.lst"));
}

// A removed file's name goes at once, and a replaced list's at the close
// (or never, when the close fails); the descriptors held to let them go
// behind are closed by the time the work behind is waited for.
TEST(Platform, AFileThatLosesItsLastNameIsLetGoBehind) {
  ScratchDir dir;
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  dir.write("spill.big", std::string(1 << 20, 's'));
  dir.write("spill.small", "s");
  ASSERT_TRUE(remove_file(dir.at("spill.big")));
  ASSERT_TRUE(remove_file(dir.at("spill.small")));
  EXPECT_TRUE(dir.files().empty());
  wait_behind();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_FALSE(remove_file(dir.at("spill.big")));
  EXPECT_EQ(last_error, ENOENT);

  const std::string old_list(1 << 20, 'o');
  for (const bool close_fails : {false, true}) {
    SCOPED_TRACE(close_fails ? "the close fails" : "closed");
    dir.write("list.lst", old_list);
    STREAM* out = stream_open(dir.at("list.lst"), STREAM_MODE::write_binary);
    ASSERT_NE(out, nullptr);
    stream_write(out, "new\r\n");
    faults.close = close_fails ? 1 : 0;
    EXPECT_EQ(stream_close(out), !close_fails);
    faults = FAULTS{};
    EXPECT_EQ(dir.read("list.lst"), close_fails ? old_list : "new\r\n");
    wait_behind();
    EXPECT_EQ(open_descriptors(), before);
  }
}

// Named or unnamed, a temporary file takes the target's place only when its
// stream closes without error, and leaves nothing behind either way.
TEST(Platform, TemporaryFileNamedOrNotReplacesTheTargetOnlyWhenClosed) {
  enum OUTCOME { CLOSED, CLOSE_FAILS, WRITE_FAILS, ABANDONED, NEW_FILE };
  for (bool named : {false, true}) {
    for (OUTCOME outcome : {CLOSED, CLOSE_FAILS, WRITE_FAILS, ABANDONED, NEW_FILE}) {
      SCOPED_TRACE(std::string(named ? "named, " : "unnamed, ") + "outcome " +
                   std::to_string(outcome));
      ScratchDir dir;
      if (outcome != NEW_FILE) dir.write("list.lst", "previous");
      RunResult run = capture_in_child([&] {
        faults = FAULTS{};
        faults.named_temporaries = named;
        if (outcome == CLOSE_FAILS) faults.close = 1;
        if (outcome == WRITE_FAILS) faults.write = 2;
        end_process_hook = [](int status) { throw status; };
        STREAM* out = stream_open(dir.at("LIST.LST"), STREAM_MODE::write_text);
        stream_write(out, "new\n");
        stream_write(out, "more\n");
        if (outcome == ABANDONED) {
          try {
            end_process(1);
          } catch (int) {
          }
          release_everything();
          return;
        }
        std::printf("%d\n", stream_close(out));
      });
      const bool replaced = outcome == CLOSED || outcome == NEW_FILE;
      EXPECT_EQ(run.transcript, outcome == ABANDONED ? "" : replaced ? "1\n" : "0\n");
      // An existing file is found case-blind; a new one takes the name given.
      EXPECT_EQ(dir.files(),
                (std::map<std::string, std::string>{{outcome == NEW_FILE ? "LIST.LST" : "list.lst",
                                                     replaced ? "new\r\nmore\r\n" : "previous"}}));
    }
  }
}

TEST(Platform, ReplacedFileKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    ScratchDir dir;
    dir.write("list.lst", "previous");
    ASSERT_EQ(chown(dir.at("list.lst").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.at("list.lst").c_str(), 0640), 0);
    capture_in_child([&] {
      faults = FAULTS{};
      faults.named_temporaries = named;
      STREAM* out = stream_open(dir.at("list.lst"), STREAM_MODE::write_text);
      stream_write(out, "new\n");
      EXPECT_TRUE(stream_close(out));
    });
    struct stat info;
    ASSERT_EQ(stat(dir.at("list.lst").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.read("list.lst"), "new\r\n");
  }
}

TEST(Platform, AllocatorKeepsToItsCeiling) {
  memory_init(MEMORY_MODEL::pc_286);
  EXPECT_EQ(free_memory(), PC_286_CEILING);
  void* a = mem_alloc(1000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(free_memory(), PC_286_CEILING - 1000 - MEMORY_BLOCK_OVERHEAD);
  EXPECT_EQ(mem_alloc(PC_286_CEILING), nullptr);
  // Sizes that would wrap around once the block's overhead is added.
  for (std::size_t huge : {SIZE_MAX, SIZE_MAX - MEMORY_BLOCK_OVERHEAD + 1, SIZE_MAX / 2})
    EXPECT_EQ(mem_alloc(huge), nullptr) << huge;
  EXPECT_EQ(free_memory(), PC_286_CEILING - 1000 - MEMORY_BLOCK_OVERHEAD);
  mem_free(a);
  EXPECT_EQ(free_memory(), PC_286_CEILING);
  memory_init(MEMORY_MODEL::host);
  EXPECT_GT(free_memory(), PC_286_CEILING);
}

// The files a run notes as its own go when it ends with a failure, but for
// those let go since; a complete run, or the harness that takes the run
// back, leaves them where they are.
TEST(Platform, AFailedRunRemovesTheFilesItNoted) {
  static const struct {
    int status;
    std::vector<std::string> left;
  } cases[] = {{1, {"kept", "let.go"}}, {0, {"kept", "let.go", "noted.1", "noted.2"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ScratchDir dir;
    for (const char* name : {"kept", "let.go", "noted.1", "noted.2"}) dir.write(name, name);
    RunResult run = capture_in_child([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(9);
      remove_if_run_fails("noted.1");
      remove_if_run_fails("let.go");
      remove_if_run_fails("noted.2");
      remove_if_run_fails("gone.already");
      keep_if_run_fails("let.go");
      end_process(c.status);
    });
    EXPECT_EQ(run.status, c.status);
    std::vector<std::string> left;
    for (const auto& [name, bytes] : dir.files()) left.push_back(name);
    EXPECT_EQ(left, c.left);
  }
}

// A harness that runs main many times takes the end of a run back through
// the hook, and release_everything() then leaves nothing open or allocated.
TEST(Platform, EndProcessHookReturnsControlAndReleaseFreesEverything) {
  ScratchDir dir;
  dir.write("list.lst", "previous");
  dir.write("in.txt", "input");
  RunResult run = capture_in_child([&] {
    auto open_fds = [] {
      return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                           std::filesystem::directory_iterator{});
    };
    const auto fds_before = open_fds();
    end_process_hook = [](int status) { throw status; };
    STREAM* out = stream_open(dir.at("list.lst"), STREAM_MODE::write_text);
    stream_write(out, "new\n");
    stream_open(dir.at("in.txt"), STREAM_MODE::read_text);
    handle_open(dir.at("in.txt"));
    mem_alloc(100);
    mem_alloc(16384);
    int status = -1;
    try {
      end_process(1);
    } catch (int thrown) {
      status = thrown;
    }
    release_everything();
    std::printf("status %d, blocks %d, files %d\n", status, memory_in_use() == 0,
                open_fds() == fds_before);
  });
  EXPECT_EQ(run.transcript, "status 1, blocks 1, files 1\n");
  EXPECT_EQ(dir.files(),
            (std::map<std::string, std::string>{{"list.lst", "previous"}, {"in.txt", "input"}}));
}

}  // namespace
}  // namespace talvens::test

namespace talvens::test {
namespace {

// Work shared out that itself shares out work: a call from a helper's share
// works alone; one from this thread's share (the store sharing out a batch
// that a nodelist read on helpers gave) has the helpers the first call left
// idle, and a call within that one works alone.  Every piece of each is
// done once, and once the outer call is done the helpers start again.
TEST(Platform, CallsFromWithinSharedWorkHaveTheIdleHelpers) {
  std::atomic<int> outer_threads{0}, inner{0}, inner_threads{0}, helper_inner_threads{0},
      third_threads{0};
  std::atomic<bool> inner_done{false};
  EXPECT_TRUE(share_out(3, [&] {
    ++outer_threads;
    if (on_helper_thread()) {
      EXPECT_TRUE(share_out(4, [&] { ++helper_inner_threads; }));
      // Held until this thread's inner call is done, so that it finds them busy.
      while (!inner_done) std::this_thread::yield();
      return;
    }
    EXPECT_TRUE(share_out(THREADS_MAX, [&] {
      ++inner_threads;
      for (int j; (j = inner++) < 100;) {
      }
      if (!on_helper_thread()) {
        EXPECT_TRUE(share_out(4, [&] { ++third_threads; }));
      }
    }));
    inner_done = true;
  }));
  EXPECT_EQ(outer_threads.load(), 3);
  EXPECT_EQ(helper_inner_threads.load(), 2);  // each of the two helpers alone
  EXPECT_GE(inner.load(), 100);
  EXPECT_EQ(inner_threads.load(), static_cast<int>(THREADS_MAX) - 2);
  EXPECT_EQ(third_threads.load(), 1);
  std::atomic<int> threads{0};
  EXPECT_TRUE(share_out(2, [&] { ++threads; }));
  EXPECT_EQ(threads.load(), std::min(2, static_cast<int>(THREADS_MAX)));
}

// A child forked from the process has none of the parent's helpers: it
// makes its own instead of handing work to threads it does not have.
TEST(Platform, AForkedChildMakesHelpersOfItsOwn) {
  // The thread sanitizer lets no child of a process with threads make any.
  if (built_with_thread_sanitizer()) GTEST_SKIP();
  // The parent's helpers too hold on until all four have begun: a helper
  // still starting when the child is forked may hold a lock of the
  // sanitizers' allocator, which the child would then wait on for ever.
  std::atomic<int> parent_threads{0};
  EXPECT_TRUE(share_out(4, [&] {
    ++parent_threads;
    while (parent_threads < 4) std::this_thread::yield();
  }));
  EXPECT_EQ(parent_threads.load(), 4);
  RunResult run = capture_in_child([] {
    std::atomic<int> threads{0};
    const bool whole = share_out(4, [&] {
      ++threads;
      // Each holds on until all four have begun.
      while (threads < 4) std::this_thread::yield();
    });
    std::printf("%d %d\n", whole, threads.load());
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.transcript, "1 4\n");
}

// Parts made on helpers are taken in order, each made once; ready is not
// asked again once it says there is no more, and a take that says stop
// drops the parts after it.  Without helpers the work is done all the same.
TEST(Platform, PartsMadeOnHelpersAreTakenInOrder) {
  struct PIECE {
    std::size_t part = 0;
    std::size_t value = 0;  // made in the piece
  };
  for (unsigned threads : {1u, 2u, THREADS_MAX}) {
    for (std::size_t stop_at : {std::size_t{7}, std::size_t{63}, std::size_t{99}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, stop at " + std::to_string(stop_at));
      const std::size_t parts = 40 + stop_at % 24;
      std::size_t asked = 0;
      std::atomic<int> made[64] = {};
      std::vector<std::size_t> taken;
      PIECE pieces[PARTS_AHEAD];
      EXPECT_TRUE(make_pieces_in_order(
          threads, std::span(pieces),
          [&](PIECE& piece) {
            piece.part = asked++;
            return piece.part < parts;
          },
          [&](PIECE& piece) {
            ++made[piece.part];
            piece.value = piece.part * 3;
          },
          [&](const PIECE& piece) {
            EXPECT_EQ(piece.value, piece.part * 3);
            taken.push_back(piece.part);
            return piece.part != stop_at;
          }));
      const std::size_t last = std::min(parts, stop_at + 1);
      ASSERT_EQ(taken.size(), last);
      for (std::size_t i = 0; i < last; ++i) EXPECT_EQ(taken[i], i);
      for (std::size_t i = 0; i < parts; ++i) EXPECT_LE(made[i].load(), 1) << i;
      // Asked once past the last part, when the work ran that far.
      EXPECT_LE(asked, parts + 1);
      if (stop_at >= parts) {
        EXPECT_EQ(asked, parts + 1);
      }
    }
  }
}

// Work of fewer parts than wake a helper is done on this thread, with no
// helper woken for it (a base of a few messages costs none); more parts
// are shared out.
TEST(Platform, HelpersStartOnlyForWorkOfManyParts) {
  struct PIECE {
    std::size_t part = 0;
    std::thread::id made_on;
  };
  for (std::size_t parts : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    SCOPED_TRACE(parts);
    std::size_t readied = 0;
    std::thread::id made_on[64];
    PIECE pieces[PARTS_AHEAD];
    EXPECT_TRUE(make_pieces_in_order(
        THREADS_MAX, std::span(pieces),
        [&](PIECE& piece) {
          piece.part = readied++;
          return piece.part < parts;
        },
        [](PIECE& piece) {
          piece.made_on = std::this_thread::get_id();
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        },
        [&](const PIECE& piece) {
          made_on[piece.part] = piece.made_on;
          return true;
        }));
    const auto here = std::this_thread::get_id();
    const auto elsewhere =
        std::count_if(made_on, made_on + parts, [&](std::thread::id id) { return id != here; });
    if (parts < 4)
      EXPECT_EQ(elsewhere, 0);
    else
      EXPECT_GT(elsewhere, 0);
  }
}

// A run that ends while its parts are shared out (a failure met in a take)
// first stops its helpers: none goes on making parts into what the end of
// the run unwinds, and the next call has its helpers again.
TEST(Platform, ARunEndedWhileWorkIsSharedOutStopsItsHelpers) {
  struct PIECE {
    std::size_t part = 0;
  };
  std::atomic<int> made{0};
  std::size_t readied = 0;
  PIECE pieces[PARTS_AHEAD];
  end_process_hook = [](int status) { throw status; };
  int status = -1;
  try {
    EXPECT_TRUE(make_pieces_in_order(
        THREADS_MAX, std::span(pieces),
        [&](PIECE& piece) {
          piece.part = readied++;
          return piece.part < 100000;
        },
        [&](PIECE&) {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          ++made;
        },
        [](const PIECE& piece) {
          if (piece.part == 40) end_process(3);
          return true;
        }));
  } catch (int thrown) {
    status = thrown;
  }
  end_process_hook = nullptr;
  EXPECT_EQ(status, 3);
  const int made_then = made.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(made.load(), made_then);
  std::atomic<int> threads{0};
  EXPECT_TRUE(share_out(2, [&] { ++threads; }));
  EXPECT_EQ(threads.load(), 2);
}

// A helper that finds no memory for its part cannot end the run: the part
// is not taken, nor any after it, and the call says so to this thread.
TEST(Platform, APartWhoseHelperFoundNoMemoryIsNotTaken) {
  struct PIECE {
    std::size_t part = 0;
  };
  PIECE pieces[PARTS_AHEAD];
  std::size_t readied = 0;
  std::vector<std::size_t> taken;
  std::atomic<std::size_t> failed{SIZE_MAX};
  const bool whole = make_pieces_in_order(
      THREADS_MAX, std::span(pieces),
      [&](PIECE& piece) {
        piece.part = readied++;
        return piece.part < 5000;
      },
      [&](PIECE& piece) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::size_t none = SIZE_MAX;
        if (on_helper_thread() && piece.part >= 100 && failed.compare_exchange_strong(none, piece.part))
          throw std::bad_alloc();
      },
      [&](const PIECE& piece) {
        taken.push_back(piece.part);
        return true;
      });
  ASSERT_NE(failed.load(), SIZE_MAX);
  EXPECT_FALSE(whole);
  EXPECT_EQ(taken.size(), failed.load());
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);

  EXPECT_FALSE(share_out(4, [] {
    if (on_helper_thread()) throw std::bad_alloc();
  }));
  EXPECT_TRUE(share_out(4, [] {}));
}

// A helper's stack ends in a guard page: a frame too deep for the stack
// faults there instead of writing over what lies below it.
TEST(Platform, AHelpersStackEndsInAGuardPage) {
  RunResult run = capture_in_child([] {
    const auto here = std::this_thread::get_id();
    EXPECT_TRUE(share_out(2, [&] {
      if (std::this_thread::get_id() == here) return;
      pthread_attr_t attributes;
      void* stack = nullptr;
      std::size_t size = 0;
      if (pthread_getattr_np(pthread_self(), &attributes) != 0 ||
          pthread_attr_getstack(&attributes, &stack, &size) != 0)
        _exit(9);
      std::printf("reading below the stack\n");
      std::fflush(stdout);
      const volatile char* below = static_cast<const char*>(stack) - 1;
      std::printf("read %d\n", *below);
    }));
  });
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, 9);
  EXPECT_NE(run.transcript.find("reading below the stack"), std::string::npos);
  EXPECT_EQ(run.transcript.find("read "), std::string::npos);
}

// Helpers run with the stop signals blocked, on stacks with a guard page:
// a signal meant for the run reaches this thread.
TEST(Platform, HelpersBlockTheStopSignals) {
  std::atomic<int> blocked{0}, helpers{0};
  const auto here = std::this_thread::get_id();
  EXPECT_TRUE(share_out(4, [&] {
    if (std::this_thread::get_id() == here) {
      // The helpers have their turn meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    ++helpers;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    if (sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
        sigismember(&mask, SIGHUP) == 1)
      ++blocked;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  EXPECT_GT(helpers.load(), 0);
  EXPECT_EQ(blocked.load(), helpers.load());
}

}  // namespace
}  // namespace talvens::test
