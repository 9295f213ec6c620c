// Traps a nightly job fell into, each run end to end: this system's own
// address written another way, the first nights without an old list, an
// output named beside a message base, and nodelist numbers out of range.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "msgbase/fixtures.h"
#include "msgbase/jam_fixtures.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

// With address 2:250/1 every way of writing that address is left out: as a
// tosser writes it in a MSGID (2:250/1.0, 2:250/1@fidonet) or with leading
// zeros, from a message base and from the private list alike.
TEST(NightlyTraps, OwnAddressWrittenAnotherWayIsLeftOut) {
  ScratchDir dir;
  SquishBase base;
  base.add_message(message_from("Sam Self", "2:250/1.0"));
  base.add_message(message_from("Ann Other", "2:250/10"));
  base.add_message(message_from("Dom Domain", "2:250/1@fidonet"));
  base.add_message(message_from("Pat Point", "2:250/1.1"));
  dir.write("AREA.SQD", base.bytes());
  const std::string private_list = "Zed Zeros!02:250/001\r\nSid Same!2:250/1\r\nNed Net!2:251/1\r\n";
  dir.write("p.txt", private_list);
  const std::string config = "address 2:250/1\r\nsquish *.sqd\r\npvtlist p.txt\r\n";
  dir.write("t.cfg", config);
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.transcript), banner() + lines({
                                                  "TALVENS: Current Address: 2:250/1",
                                                  "TALVENS: Squish Spec: *.sqd",
                                                  "TALVENS: Processing Filespec *.sqd",
                                                  "TALVENS: Squish File AREA.SQD",
                                                  "TALVENS: Private List: p.txt",
                                                  "TALVENS: Processing Private List: p.txt",
                                                  "TALVENS: Memory Left: #",
                                                  "TALVENS: Writing File talvens.lst",
                                              }) + success_tail());
  EXPECT_EQ(dir.files(),
            (std::map<std::string, std::string>{
                {"AREA.SQD", base.bytes()},
                {"p.txt", private_list},
                {"t.cfg", config},
                {"talvens.lst", list_line("Net, Ned", "2:251/1") + list_line("Other, Ann", "2:250/10") +
                                    list_line("Point, Pat", "2:250/1.1")},
            }));
}

// An `address` that cannot be read as an address leaves nothing out.
TEST(NightlyTraps, UnreadableOwnAddressLeavesNothingOut) {
  ScratchDir dir;
  const std::string private_list = "Sid Same!2:250/1\r\n";
  dir.write("p.txt", private_list);
  const std::string config = "address fidonet#2:250/1\r\npvtlist p.txt\r\n";
  dir.write("t.cfg", config);
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.transcript), banner() + lines({
                                                  "TALVENS: Current Address: fidonet#2:250/1",
                                                  "TALVENS: Private List: p.txt",
                                                  "TALVENS: Processing Private List: p.txt",
                                                  "TALVENS: Memory Left: #",
                                                  "TALVENS: Writing File talvens.lst",
                                              }) + success_tail());
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {"p.txt", private_list},
                             {"t.cfg", config},
                             {"talvens.lst", list_line("Same, Sid", "2:250/1")},
                         }));
}

// The first nights of a setup whose output is its own old list: the first
// has no old list and nothing to list (the empty list is removed), the
// second again finds none and goes on, the third carries the second's
// forward.
TEST(NightlyTraps, FirstNightsWithoutAnOldList) {
  ScratchDir dir;
  const std::string config =
      "outfile talvens.lst\r\naddress 2:250/1\r\noldlist talvens.lst\r\npvtlist p.txt\r\n";
  dir.write("t.cfg", config);
  dir.write("p.txt", "");
  const std::vector<std::string> start = {
      "TALVENS: Output File: talvens.lst",
      "TALVENS: Current Address: 2:250/1",
      "TALVENS: Old List: talvens.lst",
  };
  const std::vector<std::string> not_found = {
      "TALVENS: Warning: Old List talvens.lst Not Found, Nothing Carried Forward"};
  const std::vector<std::string> found = {"TALVENS: Processing Fido List: talvens.lst"};
  const std::vector<std::string> rest = {
      "TALVENS: Private List: p.txt",
      "TALVENS: Processing Private List: p.txt",
      "TALVENS: Memory Left: #",
      "TALVENS: Writing File talvens.lst",
  };
  auto night = [&](const std::vector<std::string>& old_list, bool empty) {
    std::string expected = banner() + lines(start) + lines(old_list) + lines(rest);
    if (empty) expected += lines({"TALVENS: Warning: Nothing Written To File talvens.lst, Deleting"});
    return expected + success_tail();
  };

  RunResult first = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(mask(first.transcript), night(not_found, true));
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"p.txt", ""}, {"t.cfg", config}}));

  const std::string private_list = "John Smith!2:250/100\r\n";
  dir.write("p.txt", private_list);
  RunResult second = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(mask(second.transcript), night(not_found, false));
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {"p.txt", private_list},
                             {"t.cfg", config},
                             {"talvens.lst", list_line("Smith, John", "2:250/100")},
                         }));

  dir.write("p.txt", "");
  RunResult third = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(mask(third.transcript), night(found, false));
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {"p.txt", ""},
                             {"t.cfg", config},
                             {"talvens.lst", list_line("Smith, John", "2:250/100")},
                         }));
}

// An output named as a file beside a base the run read (its index, its
// lastread file) would replace it with the list: it is refused as an input
// (code 54), found case-blind, and the file stays as it was.
TEST(NightlyTraps, OutputBesideABaseIsRefused) {
  SquishBase squish;
  squish.add_message(message_from("Sam Squish", "2:250/7"));
  JamBase jam;
  jam.add_message(jam_echo("Jim Jam", "2:250/8 00000001"));
  static const struct {
    const char* source;   // the configuration line
    const char* outfile;  // as written in the configuration
    const char* input;    // the file it names, as found
    bool jam;
  } cases[] = {
      {"squish area.sqd", "area.sqi", "AREA.SQI", false},
      {"squish area.sqd", "AREA.SQL", "AREA.SQL", false},
      {"squish *.SQD", "Area.Sqi", "AREA.SQI", false},
      {"jam echo.jhr", "echo.jdx", "ECHO.JDX", true},
      {"jam echo.jhr", "ECHO.JDT", "ECHO.JDT", true},
      {"jam *.jhr", "echo.jlr", "ECHO.JLR", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.outfile);
    ScratchDir dir;
    std::map<std::string, std::string> files;
    if (c.jam) {
      files = {{"ECHO.JHR", jam.jhr()}, {"ECHO.JDX", jam.jdx()}, {"ECHO.JDT", jam.jdt()},
               {"ECHO.JLR", std::string(16, '\x01')}};
    } else {
      files = {{"AREA.SQD", squish.bytes()}, {"AREA.SQI", std::string(12, '\x02')},
               {"AREA.SQL", std::string(4, '\x03')}};
    }
    files["t.cfg"] = std::string(c.source) + "\r\noutfile " + c.outfile + "\r\n";
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
    RunResult run = run_talvens(dir.path(), {"t.cfg"});
    EXPECT_EQ(run.status, 1);
    const std::string spec = std::string(c.source).substr(c.jam ? 4 : 7);
    std::vector<std::string> expected;
    if (c.jam) {
      expected = {"TALVENS: JAM Spec: " + spec, "TALVENS: Processing Filespec " + spec,
                  "TALVENS: JAM File ECHO.JHR"};
    } else {
      expected = {"TALVENS: Squish Spec: " + spec, "TALVENS: Processing Filespec " + spec,
                  "TALVENS: Squish File AREA.SQD"};
    }
    expected.push_back(std::string("TALVENS: Output File: ") + c.outfile);
    expected.push_back("TALVENS: Memory Left: #");
    expected.push_back(std::string("TALVENS: Error: Output File ") + c.outfile +
                       " Is Input File " + c.input);
    EXPECT_EQ(mask(run.transcript), banner() + lines(expected) + failure_tail(54, "No such file or directory"));
    EXPECT_EQ(dir.files(), files);
  }
}

// A side file that is not there is no input: the list may be written under
// that name (the base itself is untouched either way), and a base that was
// not read gives its neighbours no protection.
TEST(NightlyTraps, MissingSideFileOrUnreadBaseIsNoInput) {
  SquishBase squish;
  squish.add_message(message_from("Sam Squish", "2:250/7"));
  ScratchDir dir;
  dir.write("AREA.SQD", squish.bytes());
  dir.write("OTHER.SQI", "index");
  const std::string config = "squish area.sqd\r\noutfile area.sql\r\n";
  dir.write("t.cfg", config);
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.transcript), banner() + lines({
                                                  "TALVENS: Squish Spec: area.sqd",
                                                  "TALVENS: Processing Filespec area.sqd",
                                                  "TALVENS: Squish File AREA.SQD",
                                                  "TALVENS: Output File: area.sql",
                                                  "TALVENS: Memory Left: #",
                                                  "TALVENS: Writing File area.sql",
                                              }) + success_tail());
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {"AREA.SQD", squish.bytes()},
                             {"OTHER.SQI", "index"},
                             {"t.cfg", config},
                             {"area.sql", list_line("Squish, Sam", "2:250/7")},
                         }));
}

// The numbers of a `nodelist` line are a zone, a region and a net: 0 to
// 32767 each, as an address holds them; 65537 is no zone 1.
TEST(NightlyTraps, NodelistNumbersOutOfRangeAreBadParameters) {
  static const struct {
    const char* numbers;
    bool good;
    const char* using_line;
  } cases[] = {
      {"65537 0 0", false, ""},   {"1 65536 0", false, ""},  {"1 0 32768", false, ""},
      {"-1 0 0", false, ""},      {"1 -5 0", false, ""},     {"99999999999 0 0", false, ""},
      {"32767 0 0", true, "TALVENS: Using Zone: 32767 Region: 0 Net: 0"},
      {"1 32767 32767", true, "TALVENS: Using Zone: 1 Region: 32767 Net: 32767"},
      {"+1 -0 0", true, "TALVENS: Using Zone: 1 Region: 0 Net: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numbers);
    ScratchDir dir;
    const std::string nodelist = "Zone,1,Z,L,Zed_One,-,300,\r\n,1,N,L,Nan_Node,-,300,\r\n";
    dir.write("NODELIST.001", nodelist);
    const std::string config = std::string("nodelist NODELIST.* ") + c.numbers + "\r\n";
    dir.write("t.cfg", config);
    RunResult run = run_talvens(dir.path(), {"t.cfg"});
    EXPECT_EQ(run.status, 0);
    const std::string out = mask(run.transcript);
    if (c.good) {
      EXPECT_NE(out.find(banner() + lines({"TALVENS: Nodelist: NODELIST.*", c.using_line,
                                           "TALVENS: Nodelist Spec: NODELIST.*"})),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out, banner() + lines({"TALVENS: Bad Nodelist Search Parameters",
                                       "TALVENS: Memory Left: #", "TALVENS: Writing File talvens.lst",
                                       "TALVENS: Warning: Nothing Written To File talvens.lst, Deleting"}) +
                         success_tail());
      EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"NODELIST.001", nodelist},
                                                                 {"t.cfg", config}}));
    }
  }
}

}  // namespace
}  // namespace talvens::test
