// The scanners' failures, each reached by making one operation fail: the
// message buffer, the open and the close of a base or a message file.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/fixtures.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

// Runs the whole program in a child process with one allocation, open or close made to fail, then
// compares the exit status and the transcript. Both tests start from the same sources, one message
// stored as a Squish base and as a Fido file, and the configuration picks which scanner reads it.
// The fault is armed by a callback handed to run_in_child, so it does not carry over from one case
// to the next. One test covers failures that end the run, the other a failed allocation the
// program recovers from.
MESSAGE ann() {
  MESSAGE m;
  m.from = "Ann Able";
  m.control = "\x01MSGID: 2:250/1 1a2b3c4d";
  m.body = "Hello.\r";
  return m;
}

// The same sender at the same address goes into both sources, so a list merged from the two scans
// has one line for her.
void write_sources(const ScratchDir& dir) {
  SquishBase base;
  base.add_message(ann());
  dir.write("AREA.SQD", base.bytes());
  dir.write("mail/1.msg", fido_message(ann()));
}

TEST(MsgbaseFaults, EachFailureEndsTheRunWithItsCode) {
  // The first three rows take the Squish scanner through allocation, open and close, with codes 7
  // to 9; the last three do the same for Fido with 10 to 12. An open count of 2 lets the
  // configuration be opened and fails on the message source. Under the low memory ceiling the
  // program first tries to spill its list, but nobody is in it yet, so the empty temporary file is
  // deleted and the allocation still fails.
  static const struct {
    const char* config;
    std::function<void()> setup;
    std::vector<std::string> expected;  // after the banner, to the exit code
    const char* dos_error;
  } cases[] = {
      {"squish AREA.SQD\r\n", [] { set_memory_ceiling(16000); },
       {"TALVENS: Squish Spec: AREA.SQD", "TALVENS: Processing Filespec AREA.SQD",
        "TALVENS: Memory Full - Making Temp File", "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.000",
        "TALVENS: Warning: Nothing Written To File $talven$.000, Deleting",
        "TALVENS: Error: Unable To Allocate Message Text Memory In Process Squish",
        "TALVENS: Abnormal Exit Code 7"},
       "No such file or directory"},
      {"squish AREA.SQD\r\n", [] { faults.open = 2; },
       {"TALVENS: Squish Spec: AREA.SQD", "TALVENS: Processing Filespec AREA.SQD",
        "TALVENS: Error: Unable To Open SQD File AREA.SQD In Process Squish",
        "TALVENS: Abnormal Exit Code 8"},
       "Permission denied"},
      {"squish AREA.SQD\r\n", [] { faults.close = 1; },
       {"TALVENS: Squish Spec: AREA.SQD", "TALVENS: Processing Filespec AREA.SQD",
        "TALVENS: Squish File AREA.SQD",
        "TALVENS: Error: Unable To Close SQD File AREA.SQD In Process Squish",
        "TALVENS: Abnormal Exit Code 9"},
       "Input/output error"},
      {"fido mail/\r\n", [] { set_memory_ceiling(16000); },
       {"TALVENS: Fido Directory: mail/", "TALVENS: Memory Full - Making Temp File",
        "TALVENS: Memory Left: #", "TALVENS: Writing File $talven$.000",
        "TALVENS: Warning: Nothing Written To File $talven$.000, Deleting",
        "TALVENS: Error: Unable To Allocate Message Text Memory In Process Fido",
        "TALVENS: Abnormal Exit Code 10"},
       "No such file or directory"},
      {"fido mail/\r\n", [] { faults.open = 2; },
       {"TALVENS: Fido Directory: mail/", "TALVENS: Processing Fido Files mail/*.msg",
        "TALVENS: Error: Unable To Open MSG File mail/1.msg In Process Fido",
        "TALVENS: Abnormal Exit Code 11"},
       "Permission denied"},
      {"fido mail/\r\n", [] { faults.close = 1; },
       {"TALVENS: Fido Directory: mail/", "TALVENS: Processing Fido Files mail/*.msg",
        "TALVENS: Error: Unable To Close MSG File mail/1.msg In Process Fido",
        "TALVENS: Abnormal Exit Code 12"},
       "Input/output error"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_sources(dir);
    dir.write("talvens.cfg", c.config);
    RunResult run = run_in_child(dir.path(), {"talvens.cfg"}, c.setup);
    // The process status is 1 in each row; the code that tells the failures apart appears only in
    // the transcript.
    EXPECT_EQ(run.status, 1) << c.config;
    // The table is const, so the closing lines common to its rows are added to a copy.
    std::vector<std::string> expected = c.expected;
    expected.push_back("TALVENS: This May Be A Result Of The Following DOS Error");
    expected.push_back(std::string("TALVENS: Dos Error: ") + c.dos_error);
    expected.push_back("TALVENS: Exiting with errorlevel 1");
    EXPECT_EQ(mask(run.transcript), banner() + lines(expected)) << c.config;
  }
}

// A buffer that cannot be had at first is had after the list was spilled,
// and the run goes on to merge the spill files.
TEST(MsgbaseFaults, BufferIsAllocatedAgainAfterASpill) {
  ScratchDir dir;
  write_sources(dir);
  // Fido has to come first: its scan puts Ann in the list, which gives the program something to
  // spill when the Squish buffer cannot be had.
  dir.write("talvens.cfg", "fido mail/\r\nsquish AREA.SQD\r\n");
  // The fido buffer, Ann's entry, her name and the store's name index,
  // then the Squish buffer.
  RunResult run = run_in_child(dir.path(), {"talvens.cfg"}, [] { faults.alloc = 5; });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Fido Directory: mail/",
                           "TALVENS: Processing Fido Files mail/*.msg",
                           "TALVENS: Squish Spec: AREA.SQD",
                           "TALVENS: Processing Filespec AREA.SQD",
                           "TALVENS: Memory Full - Making Temp File",
                           "TALVENS: Memory Left: #",
                           "TALVENS: Writing File $talven$.000",
                           "TALVENS: Squish File AREA.SQD",
                           "TALVENS: Memory Left: #",
                           "TALVENS: Memory Left: #",
                           "TALVENS: Writing File $talven$.001",
                           "TALVENS: Combining Files $talven$.000 $talven$.001 to talvens.lst"}) + success_tail());
  auto files = dir.files();
  EXPECT_EQ(files.at("talvens.lst"), list_line("Able, Ann", "2:250/1"));
  // Each count is 0 or 1, so the sum is 0 only when both spill files are gone.
  EXPECT_EQ(files.count("$talven$.000") + files.count("$talven$.001"), 0u);
}

}  // namespace
}  // namespace talvens::test
