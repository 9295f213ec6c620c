// The line reader and the end of a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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
  // The bytes go through a real file, so the stream's own handling of CR and Ctrl-Z in each mode
  // is tested together with the line reader.
  ScratchDir dir;
  dir.write("in", bytes);
  STREAM* file = stream_open(dir.at("in"), mode);
  EXPECT_NE(file, nullptr);
  std::vector<std::string> got;
  // The buffer size includes the closing NUL: a buffer of 60 holds at most 59 characters of a
  // line.
  std::vector<char> line(buffer);
  // A length of 0 is an empty line and the loop goes on; only -1 ends it.
  for (std::int16_t n; (n = bom ? getline_after_bom(file, line) : getline(file, line)) != -1;) {
    // Cleared after the first line, so a BOM on a later line goes through plain getline and must
    // come back as content.
    bom = false;
    // The returned length must agree with the NUL in the buffer, which also shows that no NUL byte
    // from the input got into the line.
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(line.data()));
    got.emplace_back(line.data(), static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(stream_close(file));
  return got;
}

// A case gives the bytes of a file and the lines expected from it; unless it says otherwise it is
// read as text, without BOM handling, into 80 bytes. Input holding a NUL needs an explicit length,
// or the string would stop there. Literals such as "\xff" "after" are split because a hex escape
// would take in the hex digits that follow it.
TEST(LineReader, ControlBytesEndTheContentAndTheRestOfTheLineIsDropped) {
  using V = std::vector<std::string>;
  // With 254 characters after it and a buffer of 255, the BOM must take no room from the line: the
  // text and its NUL fill the buffer exactly.
  const std::string BOM = "\xEF\xBB\xBF";
  // Longer than the 59 characters a buffer of 60 can hold, so a tab can be put on either side of
  // the cut.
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

// The lines a plain reading of the rules gives: a text file loses its CRs
// and ends at a Ctrl-Z, a line ends at LF, its content at any other byte
// below 0x20, and it is cut to the buffer less one.
std::vector<std::string> model_lines(std::string bytes, STREAM_MODE mode, std::size_t buffer) {
  // In binary both bytes stay and, being below 0x20, merely end the content of their line:
  // "ab\rcd" gives "ab" there but "abcd" as text.
  if (mode == STREAM_MODE::read_text) {
    std::erase(bytes, '\r');
    // Without a Ctrl-Z, find gives npos and substr keeps everything.
    bytes = bytes.substr(0, bytes.find('\x1a'));
  }
  std::vector<std::string> lines;
  // Bytes that end in LF leave nothing after it, so no extra empty line is added.
  for (std::size_t at = 0; at < bytes.size();) {
    // The minimum turns npos into the end of the bytes for a last line without LF.
    std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    // The scan compares unsigned values, since a high byte such as 0x81 would be negative in a
    // signed char and would end the content.
    std::size_t content = at;
    while (content < end && static_cast<unsigned char>(bytes[content]) >= 0x20) ++content;
    lines.push_back(bytes.substr(at, std::min(content - at, buffer - 1)));
    // Goes on from the LF, not from the end of the content, which drops whatever followed a
    // control byte or the cut.
    at = end + 1;
  }
  return lines;
}

TEST(LineReader, LinesAcrossTheEndOfWhatIsReadAheadAreWhole) {
  // The tail starts a few bytes before the end of the first read-ahead, so
  // that every byte of it in turn is the first of the next.
  const std::string tails[] = {
      "abcdefghij\nnext\n",
      "abc\tdefghij\nnext\n",
      "ab\r\ncd\r\nef\r\n",
      "\r\r\r\n\r\nx\n",
      "abcdefghijklmnopqrstuvwxyz\tq\nnext\n",
      "M\x81ller\x1a"
      "after\n",
      "no line end at all",
  };
  for (STREAM_MODE mode : {STREAM_MODE::read_text, STREAM_MODE::read_binary}) {
    // 80 holds every line here whole, while 8 cuts "abcdefghij" to "abcdefg", so the dropping of a
    // rest is also tried across the boundary.
    for (std::size_t buffer : {80u, 8u}) {
      for (const std::string& tail : tails) {
        for (std::size_t before = 0; before <= tail.size(); ++before) {
          SCOPED_TRACE(testing::Message()
                       << tail << " from " << before << " bytes before, buffer " << buffer
                       << (mode == STREAM_MODE::read_text ? " text" : " binary"));
          // The lead and its LF take STREAM_READ_AHEAD - before bytes, so tail[before] is the
          // first byte past the read-ahead: with 3 before, "abc" is inside and "d" outside. When
          // before equals the tail's size, the input ends exactly at the boundary.
          std::string lead(STREAM_READ_AHEAD - before - 1, 'f');
          // Breaks the lead into lines of at most 63 characters, which fit the buffer of 80.
          for (std::size_t at = 50; at < lead.size(); at += 64) lead[at] = '\n';
          std::string bytes = lead + "\n" + tail;
          EXPECT_EQ(read_all(bytes, mode, buffer), model_lines(bytes, mode, buffer));
        }
      }
    }
  }
}

// Of the 70 characters 59 are kept; the other 11 must not come back as a line of their own.
TEST(LineReader, LongLineIsCutAndItsRestDropped) {
  std::string bytes = std::string(70, 'x') + "\nnext\n";
  EXPECT_EQ(read_all(bytes, STREAM_MODE::read_text, 60),
            (std::vector<std::string>{std::string(59, 'x'), "next"}));
}

// Any nonzero status here becomes errorlevel 1, and the status itself shows only in the
// transcript. A pending error is reported only with a failing status: ENOENT with status 0 adds no
// line.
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
      // The reset comes before the two assignments, so that myexit sees the values of this case.
      reset_run_state();
      last_error = c.error;
      user_debug = c.debug;
      myexit(c.status);
    });
    EXPECT_EQ(run.status, c.errorlevel);
    // The whole transcript is compared, so an extra or misplaced line fails too.
    EXPECT_EQ(run.transcript, lines(c.transcript));
  }
}

// exit_after prints its line, however long, and ends the run as myexit
// does.
TEST(Myexit, ExitAfterPrintsItsLineThenEndsTheRun) {
  // Makes the message longer than 700 characters, so that a cut anywhere in it would show.
  const std::string path(700, 'p');
  RunResult run = capture_in_child([&] {
    reset_run_state();
    exit_after(EXIT_SQUISH_OPEN, "TALVENS: Error: Unable To Open SQD File %s In Process Squish",
               path.c_str());
  });
  EXPECT_EQ(run.status, 1);
  // The exit code given to exit_after appears as 8 in the abnormal exit line, while the run itself
  // ends with 1. No DOS error lines are expected after the reset.
  EXPECT_EQ(run.transcript,
            lines({"TALVENS: Error: Unable To Open SQD File " + path + " In Process Squish",
                   "TALVENS: Abnormal Exit Code 8", "TALVENS: Exiting with errorlevel 1"}));
}

}  // namespace
}  // namespace talvens::test
