// A read that fails is never taken for the end of a file: each reader stops
// where its file could not be read, and its close reports the failure with
// the reader's close code and the error's text, before any list is
// written, so that the list of the last run stays as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "msgbase/fixtures.h"
#include "msgbase/jam_fixtures.h"
#include "msgbase/msgbase.h"
#include "nodelist/nodelist.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

const std::string PREVIOUS_LIST = list_line("Previous, List", "9:9/9");

// An old list of `count` lines: the list of an earlier run.
std::string old_list(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += list_line("Sur" + std::to_string(i) + ", Given", "2:250/" + std::to_string(i + 1));
  return text;
}

std::string squish_base(int messages) {
  SquishBase base;
  for (int i = 0; i < messages; ++i)
    base.add_message(
        message_from("Ann Able" + std::to_string(i), "2:250/" + std::to_string(i + 1)));
  return base.bytes();
}

const std::string IO_ERROR = "Input/output error";

// Zone 1's list, plain: a pointlist of a boss and a point.
const std::string NODELIST =
    "Zone,1,Z,L,Zed_One,-,300,\r\nHost,100,N,L,Hal_Host,-,300,\r\n,1,N,L,Nan_Node,-,300,\r\n";
const std::string POINTLIST = "Boss,1:100/1\r\n,1,P,L,Pia_Point,-,300,\r\n";

std::map<std::string, std::string> jam_area() {
  JamBase echo;
  // Bob's address is in his message's text, which is read from the text file.
  echo.add_message(jam_echo("Ann Able", "2:250/1 1"));
  echo.add_message(jam_echo("Bob Baker", "", "Bob's BBS (2:250/2)"));
  return echo.files("area/echo");
}

// Each kind of reader, its file failing at the n-th read of the run (the
// configuration is read whole by the first, and found at its end by the
// last): the run ends with the reader's close line and code and the
// error's text, the list of the last run untouched, nothing else written.
TEST(ReadErrors, EachReaderEndsWithItsCloseCode) {
  const auto with = [](std::map<std::string, std::string> files, const std::string& config) {
    files["t.cfg"] = config + "outfile out.lst\r\n";
    return files;
  };
  const auto jam = [&] { return with(jam_area(), "jam area/*.jhr\r\n"); };
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    std::uint64_t ceiling;  // 0: the machine's
    long read;
    const char* error_line;
    int code;
  } cases[] = {
      {"configuration", with({}, "pvtlist p.txt\r\n"), 0, 1,
       "TALVENS: Error: Unable To Close Config File t.cfg", 4},
      {"private list", with({{"p.txt", pvtlist_names(3)}}, "pvtlist p.txt\r\n"), 0, 2,
       "TALVENS: Error: Unable To Close Private List p.txt In Process Pvtlist", 24},
      {"old list", with({{"o.lst", old_list(3)}}, "oldlist o.lst\r\n"), 0, 2,
       "TALVENS: Error: Unable To Close FidoList o.lst In Process Fidolist", 28},
      {"exclude list", with({{"x.txt", "Ann Able\r\n"}}, "exclude x.txt\r\n"), 0, 2,
       "TALVENS: Error: Unable To Close Exclude List x.txt", 71},
      {"message file",
       with({{"net/1.msg", fido_message(message_from("Cy Cole", "1:1/1"))}}, "fido net/\r\n"), 0, 2,
       "TALVENS: Error: Unable To Close MSG File net/1.msg In Process Fido", 12},
      {"Squish base", with({{"A.SQD", squish_base(2)}}, "squish A.SQD\r\n"), 0, 2,
       "TALVENS: Error: Unable To Close SQD File A.SQD In Process Squish", 9},
      {"JAM header file", jam(), 0, 2,
       "TALVENS: Error: Unable To Close JHR File area/echo.jhr In Process JAM", 66},
      {"JAM index", jam(), 0, 3,
       "TALVENS: Error: Unable To Close JDX File area/echo.jdx In Process JAM", 65},
      {"JAM text file", jam(), 0, 5,
       "TALVENS: Error: Unable To Close JDT File area/echo.jdt In Process JAM", 64},
      {"nodelist, its first bytes",
       with({{"NODELIST.001", NODELIST}}, "nodelist NODELIST.* 1 0 0\r\n"), 0, 2,
       "TALVENS: Error: Unable To Close Nodelist NODELIST.001 In Process Nodelist", 20},
      {"nodelist, its entries", with({{"NODELIST.001", NODELIST}}, "nodelist NODELIST.* 1 0 0\r\n"),
       0, 3, "TALVENS: Error: Unable To Close Nodelist NODELIST.001 In Process Nodelist", 20},
      {"pointlist", with({{"P.NDL", POINTLIST}}, "pointlist P.NDL\r\n"), 0, 3,
       "TALVENS: Error: Unable To Close Pointlist P.NDL In Process Pointlist", 59},
      {"spill file, the merge's first input",
       with({{"p.txt", pvtlist_names(500)}}, "buffers on\r\npvtlist p.txt\r\n"), 60000, 5,
       "TALVENS: Error: Unable To Close Input File $talven$.000 In Combine Files", 44},
      {"spill file, the merge's second input",
       with({{"p.txt", pvtlist_names(500)}}, "buffers on\r\npvtlist p.txt\r\n"), 60000, 6,
       "TALVENS: Error: Unable To Close Input File $talven$.001 In Combine Files", 45},
      {"spill file copied", with({{"p.txt", pvtlist_names(1)}}, "pvtlist p.txt\r\n"), 20000, 5,
       "TALVENS: Error: Unable To Close Input File $talven$.000 In CopyFile", 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    dir.write("out.lst", PREVIOUS_LIST);
    RunResult run = run_in_child(dir.path(), {"t.cfg"}, [&] {
      if (c.ceiling != 0) set_memory_ceiling(c.ceiling);
      faults.read = c.read;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.transcript.ends_with(std::string(c.error_line) + "\n" + failure_tail(c.code, IO_ERROR)))
        << run.transcript;
    // A header that could not be read is no proof the file is not one.
    EXPECT_EQ(run.transcript.find("Not A JAM Base"), std::string::npos) << run.transcript;
    std::map<std::string, std::string> left = dir.files();
    EXPECT_EQ(left["out.lst"], PREVIOUS_LIST);
    for (const auto& [name, bytes] : left) {
      if (name == "out.lst" || name.starts_with("$talven$.")) continue;
      EXPECT_TRUE(c.files.contains(name) && c.files.at(name) == bytes) << name;
    }
  }
}

// The nightly run: the list of the last run read back as the old list and
// written over at the end.  An I/O error after its first part ends the run
// with the old list's close code; the list stays byte for byte as it was,
// in the large build as in the small one, which has spilled by then.
TEST(ReadErrors, AnIoErrorInTheOldListLeavesItAsItWas) {
  const std::string list = old_list(20000);  // 1.2 MB, read 64 KiB at a time
  const std::string config = "oldlist talvens.lst\r\npvtlist p.txt\r\n";
  for (bool small : {false, true}) {
    SCOPED_TRACE(small ? "talvens-286" : "talvens");
    ScratchDir dir;
    dir.write("t.cfg", config);
    dir.write("talvens.lst", list);
    dir.write("p.txt", pvtlist_names(2));
    // The configuration, the old list's first part, then more of it: the
    // small build has spilled once by its tenth read.
    const long failing = small ? 10 : 3;
    RunResult run = run_in_child(dir.path(), {"t.cfg"}, [&] {
      if (small) memory_init(MEMORY_MODEL::pc_286);
      faults.read = failing;
    });
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> expected = {"TALVENS: Old List: talvens.lst",
                                         "TALVENS: Processing Fido List: talvens.lst"};
    if (small) {
      expected.push_back("TALVENS: Memory Full - Making Temp File");
      expected.push_back("TALVENS: Memory Left: #");
      expected.push_back("TALVENS: Writing File $talven$.000");
    }
    expected.push_back("TALVENS: Error: Unable To Close FidoList talvens.lst In Process Fidolist");
    EXPECT_EQ(mask(run.transcript), banner() + lines(expected) + failure_tail(28, IO_ERROR));
    EXPECT_EQ(dir.read("talvens.lst"), list);
    EXPECT_EQ(dir.read("p.txt"), pvtlist_names(2));
  }
}

// A base walked in pieces on helpers, each through a handle of its own: a
// read that fails on a helper travels with its piece and ends the walk, and
// the base's close reports it, whichever read of the walk it was.
TEST(ReadErrors, AFailedReadOnAHelperEndsTheWalk) {
  ScratchDir dir;
  dir.write("A.SQD", squish_base(60));
  JamBase echo;
  for (int i = 0; i < 60; ++i)
    echo.add_message(
        jam_echo("Bob Baker" + std::to_string(i), "", "BBS (2:250/" + std::to_string(i + 1) + ")"));
  for (const auto& [name, bytes] : echo.files("echo")) dir.write(name, bytes);
  // A nodelist beyond the window its stream reads first, which the helpers
  // read in stretches themselves.
  std::string nodelist = "Zone,1,Z,L,Zed_One,-,300,\r\n";
  for (int net = 100; net < 200; ++net) {
    nodelist += "Host," + std::to_string(net) + ",N,L,Hal_Host,-,300,\r\n";
    for (int node = 1; node <= 40; ++node)
      nodelist +=
          "," + std::to_string(node) + ",N,L,Nan_Node" + std::to_string(net) + ",-,300,\r\n";
  }
  dir.write("NODELIST.001", nodelist);
  const struct {
    const char* what;
    std::function<void()> walk;
    std::vector<std::string> close_lines;
  } cases[] = {
      {"Squish",
       [] { process_squish("A.SQD", 3); },
       {"TALVENS: Error: Unable To Close SQD File A.SQD In Process Squish\n" +
        failure_tail(9, IO_ERROR)}},
      {"JAM",
       [] { process_jam("echo.jhr", 3); },
       {"TALVENS: Error: Unable To Close JDT File echo.jdt In Process JAM\n" +
            failure_tail(64, IO_ERROR),
        "TALVENS: Error: Unable To Close JDX File echo.jdx In Process JAM\n" +
            failure_tail(65, IO_ERROR),
        "TALVENS: Error: Unable To Close JHR File echo.jhr In Process JAM\n" +
            failure_tail(66, IO_ERROR)}},
      {"nodelist",
       [] { process_nodelist("NODELIST.001", 0, 0, 0, NL_PIECING{4096, NL_PIECE_MAX}); },
       {"TALVENS: Error: Unable To Close Nodelist NODELIST.001 In Process Nodelist\n" +
        failure_tail(20, IO_ERROR)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult clean = capture_in_child([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      reset_run_state();
      memory_init(MEMORY_MODEL::host);
      c.walk();
      std::printf("reads %ld\n", call_counts.read);
    });
    ASSERT_EQ(clean.status, 0) << clean.transcript;
    const long reads = std::stol(clean.transcript.substr(clean.transcript.rfind("reads ") + 6));
    ASSERT_GT(reads, 10);  // a read or more of each piece
    for (long n = 1; n <= reads; ++n) {
      SCOPED_TRACE("read " + std::to_string(n));
      RunResult run = capture_in_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        reset_run_state();
        memory_init(MEMORY_MODEL::host);
        faults.read = n;
        c.walk();
      });
      EXPECT_EQ(run.status, 1) << run.transcript;
      bool closed = false;
      for (const std::string& tail : c.close_lines)
        closed = closed || run.transcript.ends_with(tail);
      EXPECT_TRUE(closed) << run.transcript;
    }
  }
}

}  // namespace
}  // namespace talvens::test
