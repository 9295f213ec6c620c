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

// Every line of `bytes`; with `bom` the first through getline_after_bom, as
// the configuration's is read.
std::vector<std::string> read_all(const std::string& bytes, STREAM_MODE mode, std::size_t buffer,
                                  bool bom = false) {
  ScratchDir dir;
  dir.write("in", bytes);
  STREAM* file = stream_open(dir.at("in"), mode);
  EXPECT_NE(file, nullptr);
  std::vector<std::string> got;
  std::vector<char> line(buffer);
  for (std::int16_t n; (n = bom ? getline_after_bom(file, line) : getline(file, line)) != -1;) {
    bom = false;
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(line.data()));
    got.emplace_back(line.data(), static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(stream_close(file));
  return got;
}

TEST(LineReader, ControlBytesEndTheContentAndTheRestOfTheLineIsDropped) {
  using V = std::vector<std::string>;
  const std::string BOM = "\xEF\xBB\xBF";
  const std::string LONG(70, 'x');
  const struct {
    const char* name;
    std::string bytes;
    V lines;
    STREAM_MODE mode = STREAM_MODE::read_text;
    bool bom = false;
    std::size_t buffer = 80;
  } cases[] = {
      {"dos lines", "one\r\ntwo\r\n", V{"one", "two"}},
      {"empty line", "one\r\n\r\ntwo\r\n", V{"one", "", "two"}},
      {"lone CR joins", "ab\rcd\n", V{"abcd"}},
      {"tab mid-line", "squish\tc:\\x\\*.sqd\r\nnext\r\n", V{"squish", "next"}},
      {"tab at once after ';'", ";\tpvtlist x\r\noutfile y\r\n", V{";", "outfile y"}},
      {"tab at the start", "\tdebug on\r\n", V{""}},
      {"a later tab too", "a b\tc\td\n", V{"a b"}},
      {"NUL", std::string("ab\0cd\r\nef\r\n", 10), V{"ab", "ef"}},
      {"NULs only", std::string(8, '\0'), V{""}},
      {"escape sequence", "a\x1b[31mred\nb\n", V{"a", "b"}},
      {"form feed", "\fpage\nx\n", V{"", "x"}},
      {"control byte in a last line without end", "one\ntw\to", V{"one", "tw"}},
      {"last line without end", "one\ntwo", V{"one", "two"}},
      {"ctrl-z ends the input", "one\ntwo\x1a" "three\n", V{"one", "two"}},
      {"high bytes belong to the line", "M\x81ller\n\xff" "after\n", V{"M\x81ller", "\xff" "after"}},
      {"binary CR LF is one line end", "ab\r\ncd\r\n", V{"ab", "cd"}, STREAM_MODE::read_binary},
      {"nothing at all", "", V{}},
      {"BOM at the start of the configuration", BOM + "debug on\r\nx\r\n", V{"debug on", "x"},
       STREAM_MODE::read_text, true},
      {"BOM before a line end", BOM + "\r\nx\r\n", V{"", "x"}, STREAM_MODE::read_text, true},
      {"BOM then a full line", BOM + std::string(254, 'b') + "\n", V{std::string(254, 'b')},
       STREAM_MODE::read_text, true, 255},
      {"BOM on a later line is content", "a\n" + BOM + "b\n", V{"a", BOM + "b"},
       STREAM_MODE::read_text, true},
      {"part of a BOM is content", "\xEF\xBBx\n", V{"\xEF\xBBx"}, STREAM_MODE::read_text, true},
      {"BOM in other files is content", BOM + "x\n", V{BOM + "x"}},
      {"over-long line with a tab after the cut", LONG + "\tpvtlist p\r\nnext\r\n",
       V{std::string(59, 'x'), "next"}, STREAM_MODE::read_text, false, 60},
      {"over-long line with a tab before the cut", "ab\t" + LONG + "\r\nnext\r\n", V{"ab", "next"},
       STREAM_MODE::read_text, false, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.bytes, c.mode, c.buffer, c.bom), c.lines);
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
