// The line reader and the end of a run.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/base.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

std::vector<std::string> read_all(const std::string& bytes, STREAM_MODE mode, std::size_t buffer) {
  ScratchDir dir;
  dir.write("in", bytes);
  STREAM* file = stream_open(dir.at("in"), mode);
  EXPECT_NE(file, nullptr);
  std::vector<std::string> got;
  std::vector<char> line(buffer);
  for (std::int16_t n; (n = getline(file, line)) != -1;) {
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(line.data()));
    got.emplace_back(line.data(), static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(stream_close(file));
  return got;
}

TEST(LineReader, SplitsAtControlBytesAndKeepsEverythingElse) {
  using V = std::vector<std::string>;
  static const struct {
    const char* name;
    std::string bytes;
    STREAM_MODE mode;
    V lines;
  } cases[] = {
      {"dos lines", "one\r\ntwo\r\n", STREAM_MODE::read_text, V{"one", "two"}},
      {"empty line", "one\r\n\r\ntwo\r\n", STREAM_MODE::read_text, V{"one", "", "two"}},
      {"lone CR joins", "ab\rcd\n", STREAM_MODE::read_text, V{"abcd"}},
      {"tab ends a line", "ab\tcd\n", STREAM_MODE::read_text, V{"ab", "cd"}},
      {"last line without end", "one\ntwo", STREAM_MODE::read_text, V{"one", "two"}},
      {"ctrl-z ends the input", "one\ntwo\x1a" "three\n", STREAM_MODE::read_text, V{"one", "two"}},
      {"high bytes belong to the line", "M\x81ller\n\xff" "after\n", STREAM_MODE::read_text,
       V{"M\x81ller", "\xff" "after"}},
      {"binary keeps CR as a line end", "ab\r\ncd\r\n", STREAM_MODE::read_binary,
       V{"ab", "", "cd", ""}},
      {"nothing at all", "", STREAM_MODE::read_text, V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.bytes, c.mode, 80), c.lines);
  }
}

TEST(LineReader, LongLineIsCutAndItsRestDropped) {
  std::string bytes = std::string(70, 'x') + "\nnext\n";
  EXPECT_EQ(read_all(bytes, STREAM_MODE::read_text, 60),
            (std::vector<std::string>{std::string(59, 'x'), "next"}));
}

TEST(Myexit, ReportsTheOutcomeAndEndsWithErrorlevelZeroOrOne) {
  static const struct {
    std::int16_t status;
    int error;
    std::uint16_t debug;
    int errorlevel;
    std::vector<std::string> transcript;
  } cases[] = {
      {0, 0, 0, 0,
       {"TALVENS: Succesful Completion Of Program", "TALVENS: Exiting with errorlevel 0"}},
      {0, ENOENT, SWITCH_ON, 0,
       {"TALVENS: Debug: myexit (0)", "TALVENS: Succesful Completion Of Program",
        "TALVENS: Exiting with errorlevel 0"}},
      {52, 0, 0, 1, {"TALVENS: Abnormal Exit Code 52", "TALVENS: Exiting with errorlevel 1"}},
      {2, ENOENT, 0, 1,
       {"TALVENS: Abnormal Exit Code 2", "TALVENS: This May Be A Result Of The Following DOS Error",
        "TALVENS: Dos Error: No such file or directory", "TALVENS: Exiting with errorlevel 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RunResult run = capture_in_child([&] {
      reset_run_state();
      last_error = c.error;
      user_debug = c.debug;
      myexit(c.status);
    });
    EXPECT_EQ(run.status, c.errorlevel);
    EXPECT_EQ(run.transcript, lines(c.transcript));
  }
}

}  // namespace
}  // namespace talvens::test
