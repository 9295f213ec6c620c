// Nodediffs and archived lists end to end: the diffs that verify applied in
// a chain, those that do not or are damaged passed over, lists with LF line
// ends, archived diffs and lists, and positioning over what they make.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nodelist/nodelist.h"
#include "nodelist/nodelist_fixtures.h"
#include "platform/platform.h"
#include "support/byte_fields.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

namespace fs = std::filesystem;

// A list's lines after its first.
using LINES = std::vector<std::string>;

// The first line of the list of `day` that holds `body`, its CRC stated
// (`crc_change` added to it: a list that does not verify).
std::string first_line(int day, const LINES& body, unsigned crc_change = 0) {
  std::string rest;
  for (const std::string& line : body) rest += line + "\r\n";
  char text[96];
  std::snprintf(text, sizeof text, ";A Testnet Nodelist for Friday, Day number %03d : %05u", day,
                (nodelist_crc(rest) + crc_change) & 0xFFFF);
  return text;
}

// The list file: its lines ended by `line_end`, then Ctrl-Z.
std::string list_file(const std::string& first, const LINES& body, const std::string& line_end = "\r\n") {
  std::string text = first + line_end;
  for (const std::string& line : body) text += line + line_end;
  return text + "\x1a";
}

// A diff from the list `old_first` + `old` to `new_first` + `now`: the old
// first line deleted and the new one added, the lines both share at the
// start and the end copied, the rest deleted and added.  CR LF, no Ctrl-Z.
std::string diff_file(const std::string& old_first, const LINES& old, const std::string& new_first,
                      const LINES& now) {
  std::size_t head = 0;
  while (head < old.size() && head < now.size() && old[head] == now[head]) ++head;
  std::size_t tail = 0;
  while (tail < old.size() - head && tail < now.size() - head &&
         old[old.size() - 1 - tail] == now[now.size() - 1 - tail])
    ++tail;
  std::string diff = old_first + "\r\nD1\r\nA1\r\n" + new_first + "\r\n";
  auto command = [&](char c, std::size_t n) {
    if (n != 0) diff += c + std::to_string(n) + "\r\n";
  };
  command('C', head);
  command('D', old.size() - head - tail);
  command('A', now.size() - head - tail);
  for (std::size_t i = head; i < now.size() - tail; ++i) diff += now[i] + "\r\n";
  command('C', tail);
  return diff;
}

// Four weeks of a net's list, each a few changes after the one before.
const LINES WEEK_1 = {";S Made up for the tests", "Zone,2,Z,L,Zed_Two,-,300,",
                      "Host,250,H,L,Hal_Host,-,300,", ",1,N,L,Ann_Able,-,300,",
                      ",2,N,L,Bob_Baker,-,300,", ";E end"};
const LINES WEEK_2 = {";S Made up for the tests", "Zone,2,Z,L,Zed_Two,-,300,",
                      "Host,250,H,L,Hal_Host,-,300,", ",1,N,L,Ann_Able,-,300,",
                      ",3,N,L,Cy_Cole,-,300,", ";E end"};
const LINES WEEK_3 = {";S Made up for the tests", "Zone,2,Z,L,Zed_Two,-,300,",
                      "Host,250,H,L,Hal_Host,-,300,", ",3,N,L,Cy_Cole,-,300,",
                      ",4,N,L,Dee_Dunn,-,300,", ";E end"};
const LINES WEEK_4 = {";S Made up for the tests", "Zone,2,Z,L,Zed_Two,-,300,",
                      "Host,251,H,L,Hugh_Host,-,300,", ",4,N,L,Dee_Dunn,-,300,", ";E end"};
const std::string FIRST_1 = first_line(1, WEEK_1), FIRST_2 = first_line(8, WEEK_2),
                  FIRST_3 = first_line(15, WEEK_3), FIRST_4 = first_line(22, WEEK_4);

const NAMES NAMES_1 = {{"Two, Zed", "2:2/0"}, {"Host, Hal", "2:250/0"}, {"Able, Ann", "2:250/1"},
                       {"Baker, Bob", "2:250/2"}};
const NAMES NAMES_2 = {{"Two, Zed", "2:2/0"}, {"Host, Hal", "2:250/0"}, {"Able, Ann", "2:250/1"},
                       {"Cole, Cy", "2:250/3"}};
const NAMES NAMES_3 = {{"Two, Zed", "2:2/0"}, {"Host, Hal", "2:250/0"}, {"Cole, Cy", "2:250/3"},
                       {"Dunn, Dee", "2:250/4"}};
const NAMES NAMES_4 = {{"Two, Zed", "2:2/0"}, {"Host, Hugh", "2:251/0"}, {"Dunn, Dee", "2:251/4"}};
const std::vector<std::string> PROCESSING_250 = {"TALVENS: Processing Zone: 2",
                                                 "TALVENS: Processing Net: 250"};

// Files with the times they were last modified, in minutes after a fixed
// hour; the configuration reads the diffs NET.D* into the list NET.*.
struct DATED {
  std::string bytes;
  int minute;
};

void set_minute(const ScratchDir& dir, const std::string& name, int minute) {
  fs::last_write_time(dir.at(name), fs::file_time_type(std::chrono::hours(480000)) +
                                        std::chrono::minutes(minute));
}

// Runs `config` over `files` (talvens.cfg added) with the section cut as a
// run cuts it and token by token, and checks the whole transcript (`answer`
// after the banner) and the list.
void check_diff_run(const std::map<std::string, DATED>& files, const std::string& config,
                    const std::vector<std::string>& answer, const NAMES& names, int status = 0,
                    const std::function<void()>& setup = {}) {
  for (bool token_by_token : {false, true}) {
    SCOPED_TRACE(token_by_token ? "token by token" : "in pieces");
    ScratchDir dir;
    for (const auto& [name, file] : files) {
      dir.write(name, file.bytes);
      set_minute(dir, name, file.minute);
    }
    dir.write("talvens.cfg", config);
    RunResult run =
        run_in_child(dir.path(), {"talvens.cfg"}, setup,
                     token_by_token ? NL_PIECING{0, NL_PIECE_MAX} : NL_PIECING{1, 1 << 20});
    EXPECT_EQ(run.status, status);
    const std::string tail = status == 0 ? ending(!names.empty()) : "";
    EXPECT_EQ(mask(run.transcript), banner() + lines(answer) + tail);
    if (status == 0 && !names.empty()) {
      EXPECT_EQ(dir.read("talvens.lst"), list_of(names));
    }
    if (status != 0) {
      EXPECT_FALSE(dir.exists("talvens.lst"));
    }
  }
}

const std::string CONFIG = "nodediff NET.D*\r\nnodelist NET.* 0 0 0\r\n";
const std::vector<std::string> OPENING = {
    "TALVENS: Nodediff Spec: NET.D*", "TALVENS: Nodelist: NET.*",
    "TALVENS: Using Zone: 0 Region: 0 Net: 0", "TALVENS: Nodelist Spec: NET.*",
    "TALVENS: Nodelist File Is: NET.001"};

std::string diff_1_2() { return diff_file(FIRST_1, WEEK_1, FIRST_2, WEEK_2); }
std::string diff_2_3() { return diff_file(FIRST_2, WEEK_2, FIRST_3, WEEK_3); }
std::string diff_3_4() { return diff_file(FIRST_3, WEEK_3, FIRST_4, WEEK_4); }

TEST(Nodediff, AChainIsAppliedInOneRunUpToADiffThatDoesNotVerify) {
  const std::string list = list_file(FIRST_1, WEEK_1);
  // Whatever their names or times, the diffs follow one another by first
  // line.
  check_diff_run({{"NET.001", {list, 0}},
                  {"NET.D22", {diff_3_4(), 1}},
                  {"NET.D08", {diff_1_2(), 3}},
                  {"NET.D15", {diff_2_3(), 2}}},
                 CONFIG,
                 OPENING + std::vector<std::string>{"TALVENS: Applied Nodediff NET.D08",
                                                    "TALVENS: Applied Nodediff NET.D15",
                                                    "TALVENS: Applied Nodediff NET.D22",
                                                    "TALVENS: Processing Zone: 2",
                                                    "TALVENS: Processing Net: 251"},
                 NAMES_4);
  // The middle link's new list states a CRC it does not have: the chain
  // stops after the first link, the last diff matching no list made.
  const std::string broken =
      diff_file(FIRST_2, WEEK_2, first_line(15, WEEK_3, 1), WEEK_3);
  check_diff_run({{"NET.001", {list, 0}},
                  {"NET.D08", {diff_1_2(), 1}},
                  {"NET.D15", {broken, 2}},
                  {"NET.D22", {diff_file(first_line(15, WEEK_3, 1), WEEK_3, FIRST_4, WEEK_4), 3}}},
                 CONFIG,
                 OPENING + std::vector<std::string>{
                               "TALVENS: Applied Nodediff NET.D08",
                               "TALVENS: Warning: Nodediff NET.D15 Does Not Verify, Passed Over"} +
                     PROCESSING_250,
                 NAMES_2);
  // No diff begins with the list's first line: nothing is said.
  check_diff_run({{"NET.001", {list_file(FIRST_2, WEEK_2), 0}}, {"NET.D22", {diff_3_4(), 1}}},
                 CONFIG, OPENING + PROCESSING_250, NAMES_2);
}

TEST(Nodediff, OfTwoDiffsFromOneListTheNewerIsTriedFirst) {
  const std::string list = list_file(FIRST_1, WEEK_1);
  const std::string wrong = diff_file(FIRST_1, WEEK_1, first_line(8, WEEK_3, 7), WEEK_3);
  // The newer verifies: the older is never tried.
  check_diff_run({{"NET.001", {list, 0}}, {"NET.D08", {wrong, 1}}, {"NET.DX8", {diff_1_2(), 2}}},
                 CONFIG,
                 OPENING + std::vector<std::string>{"TALVENS: Applied Nodediff NET.DX8"} +
                     PROCESSING_250,
                 NAMES_2);
  // The newer does not: the older is tried next.
  check_diff_run({{"NET.001", {list, 0}}, {"NET.D08", {diff_1_2(), 1}}, {"NET.DX8", {wrong, 2}}},
                 CONFIG,
                 OPENING + std::vector<std::string>{
                               "TALVENS: Warning: Nodediff NET.DX8 Does Not Verify, Passed Over",
                               "TALVENS: Applied Nodediff NET.D08"} +
                     PROCESSING_250,
                 NAMES_2);
}

TEST(Nodediff, ADamagedDiffIsPassedOverAndTheListReadAsItIs) {
  const std::string head = FIRST_1 + "\r\nD1\r\nA1\r\n" + FIRST_2 + "\r\n";
  const struct {
    const char* what;
    std::string diff;
  } cases[] = {
      {"no command", head + "X5\r\n"},
      {"a command in lower case", head + "c6\r\n"},
      {"a count of 0", head + "C0\r\n"},
      {"a count over 32767", head + "C32768\r\n"},
      {"no count", head + "C\r\n"},
      {"a count and more", head + "C6x\r\n"},
      {"a copy past the end of the old list", head + "C7\r\n"},
      {"a deletion past the end of the old list", head + "C2\r\nD5\r\n"},
      {"an addition past the end of the diff", head + "C6\r\nA3\r\nonly one line\r\n"},
      {"a deletion that starts past the end", FIRST_1 + "\r\nD8\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    check_diff_run({{"NET.001", {list_file(FIRST_1, WEEK_1), 0}}, {"NET.D08", {c.diff, 1}}}, CONFIG,
                   OPENING + std::vector<std::string>{
                                 "TALVENS: Warning: Nodediff NET.D08 Is Damaged, Passed Over"} +
                       PROCESSING_250,
                   NAMES_1);
  }
}

TEST(Nodediff, LineEndsOfTheListsAndTheEndsOfTheDiffs) {
  const std::string diff = diff_1_2();
  const struct {
    const char* what;
    std::string list, diff;
  } cases[] = {
      // A list unpacked on a Unix machine: its CRC is that of CR LF lines.
      {"a list with LF line ends", list_file(FIRST_1, WEEK_1, "\n"), diff},
      {"a diff with LF line ends", list_file(FIRST_1, WEEK_1),
       diff_file(FIRST_1, WEEK_1, FIRST_2, WEEK_2).substr(0) /* made LF below */},
      {"a diff that ends in Ctrl-Z", list_file(FIRST_1, WEEK_1), diff + "\x1a"},
      {"a diff that ends in an empty line and more", list_file(FIRST_1, WEEK_1),
       diff + "\r\nX1\r\n"},
      {"a list without Ctrl-Z whose last line has no line end",
       list_file(FIRST_1, WEEK_1).substr(0, list_file(FIRST_1, WEEK_1).size() - 3), diff},
      {"a diff whose last line has no line end", list_file(FIRST_1, WEEK_1),
       diff.substr(0, diff.size() - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string diff_bytes = c.diff;
    if (std::string(c.what) == "a diff with LF line ends") {
      std::string lf;
      for (char ch : diff_bytes)
        if (ch != '\r') lf += ch;
      diff_bytes = lf;
    }
    check_diff_run({{"NET.001", {c.list, 0}}, {"NET.D08", {diff_bytes, 1}}}, CONFIG,
                   OPENING + std::vector<std::string>{"TALVENS: Applied Nodediff NET.D08"} +
                       PROCESSING_250,
                   NAMES_2);
  }
}

bool have_zip() { return std::system("command -v zip >/dev/null 2>&1") == 0; }

// Packs the file `name` of `dir` alone into the archive `archive` there.
void zip_into(const ScratchDir& dir, const std::string& archive, const std::string& name) {
  const std::string command =
      "cd '" + dir.path() + "' && zip -q -X '" + archive + "' '" + name + "' && rm '" + name + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Files packed before the run: an archive name with its member's name and
// bytes and its minute.
struct PACKED {
  std::string archive, member, bytes;
  int minute;
};

RunResult run_packed(const ScratchDir& dir, const std::map<std::string, DATED>& files,
                     const std::vector<PACKED>& packed, const std::string& config,
                     std::size_t piece_bytes) {
  for (const auto& [name, file] : files) {
    dir.write(name, file.bytes);
    set_minute(dir, name, file.minute);
  }
  for (const PACKED& p : packed) {
    dir.write(p.member, p.bytes);
    zip_into(dir, p.archive, p.member);
    set_minute(dir, p.archive, p.minute);
  }
  dir.write("talvens.cfg", config);
  return run_in_child(dir.path(), {"talvens.cfg"}, {}, {piece_bytes, 1 << 20});
}

TEST(Nodediff, ArchivedListsAndDiffs) {
  if (!have_zip()) GTEST_SKIP() << "no zip";
  const std::string list = list_file(FIRST_1, WEEK_1);
  for (std::size_t piece_bytes : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(piece_bytes);
    {
      // The list zipped under a name of a letter and two digits, newer than
      // a plain list: it is the one read, and a zipped diff applies to it.
      ScratchDir dir;
      RunResult run = run_packed(dir, {{"NET.000", {list_file(FIRST_2, WEEK_2), 0}}},
                                 {{"NET.Z01", "net.001", list, 1}, {"NET.DZ8", "netdiff.008", diff_1_2(), 2}},
                                 "nodediff NET.D*\r\nnodelist NET.* 0 0 0\r\n", piece_bytes);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(mask(run.transcript),
                banner() +
                    lines({"TALVENS: Nodediff Spec: NET.D*", "TALVENS: Nodelist: NET.*",
                           "TALVENS: Using Zone: 0 Region: 0 Net: 0", "TALVENS: Nodelist Spec: NET.*",
                           "TALVENS: Nodelist File Is: NET.Z01", "TALVENS: Archive Member: net.001",
                           "TALVENS: Applied Nodediff NET.DZ8", "TALVENS: Archive Member: netdiff.008",
                           "TALVENS: Processing Zone: 2", "TALVENS: Processing Net: 250"}) +
                    ending(true));
      EXPECT_EQ(dir.read("talvens.lst"), list_of(NAMES_2));
    }
    {
      // A plain file named like an archive is no candidate beside NET.000.
      ScratchDir dir;
      RunResult run = run_packed(dir, {{"NET.000", {list, 0}}, {"NET.Z01", {list_file(FIRST_2, WEEK_2), 1}}},
                                 {}, "nodelist NET.* 0 0 0\r\n", piece_bytes);
      EXPECT_EQ(run.status, 0);
      EXPECT_NE(run.transcript.find("TALVENS: Nodelist File Is: NET.000\n"), std::string::npos)
          << run.transcript;
      EXPECT_EQ(dir.read("talvens.lst"), list_of(NAMES_1));
    }
  }
}

// A net's segment has no Zone entry: asked for its zone, it is read again
// from its start, through the archive or the diff it was read through.
TEST(Nodediff, SegmentsArchivedOrDiffedAreReadAgainFromTheirStart) {
  const LINES old = {";S segment", "Host,250,H,L,Hal_Host,-,300,", ",1,N,L,Ann_Able,-,300,"};
  const LINES now = {";S segment", "Host,250,H,L,Hal_Host,-,300,", ",1,N,L,Ann_Able,-,300,",
                     ",2,N,L,Bob_Baker,-,300,"};
  const std::string old_first = first_line(1, old), now_first = first_line(8, now);
  const NAMES names = {{"Host, Hal", "2:250/0"}, {"Able, Ann", "2:250/1"}, {"Baker, Bob", "2:250/2"}};
  const std::vector<std::string> read_as_zone = {"TALVENS: No Zone Entries, Using Zone 2",
                                                 "TALVENS: Processing Net: 250"};
  check_diff_run({{"NET.001", {list_file(old_first, old), 0}},
                  {"NET.D08", {diff_file(old_first, old, now_first, now), 1}}},
                 "nodediff NET.D*\r\nnodelist NET.* 2 0 0\r\n",
                 std::vector<std::string>{"TALVENS: Nodediff Spec: NET.D*", "TALVENS: Nodelist: NET.*",
                                          "TALVENS: Using Zone: 2 Region: 0 Net: 0",
                                          "TALVENS: Nodelist Spec: NET.*",
                                          "TALVENS: Nodelist File Is: NET.001",
                                          "TALVENS: Applied Nodediff NET.D08"} +
                     read_as_zone,
                 names);
  if (!have_zip()) GTEST_SKIP() << "no zip";
  for (std::size_t piece_bytes : {std::size_t{0}, std::size_t{1}}) {
    ScratchDir dir;
    RunResult run = run_packed(dir, {}, {{"NET.Z08", "net.008", list_file(now_first, now), 0}},
                               "nodelist NET.Z08 2 0 0\r\n", piece_bytes);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(mask(run.transcript),
              banner() +
                  lines(std::vector<std::string>{"TALVENS: Nodelist: NET.Z08",
                                                 "TALVENS: Using Zone: 2 Region: 0 Net: 0",
                                                 "TALVENS: Nodelist Spec: NET.Z08",
                                                 "TALVENS: Nodelist File Is: NET.Z08",
                                                 "TALVENS: Archive Member: net.008"} +
                        read_as_zone) +
                  ending(true));
    EXPECT_EQ(dir.read("talvens.lst"), list_of(names));
  }
}

TEST(Nodediff, ArchivesThatCannotBeReadEndTheRun) {
  const std::string list = list_file(FIRST_1, WEEK_1);
  // The last error is that of the search that found no further match.
  auto failure = [](const std::string& line, int code) {
    return std::vector<std::string>{line, "TALVENS: Abnormal Exit Code " + std::to_string(code),
                                    "TALVENS: This May Be A Result Of The Following DOS Error",
                                    "TALVENS: Dos Error: No such file or directory",
                                    "TALVENS: Exiting with errorlevel 1"};
  };
  // An ARJ archive read as the list, as a diff and as a pointlist.
  const std::string arj = std::string("\x60\xEA", 2) + std::string(40, '\0');
  check_diff_run({{"NET.J01", {arj, 0}}}, "nodelist NET.J01 0 0 0\r\n",
                 std::vector<std::string>{"TALVENS: Nodelist: NET.J01",
                                          "TALVENS: Using Zone: 0 Region: 0 Net: 0",
                                          "TALVENS: Nodelist Spec: NET.J01",
                                          "TALVENS: Nodelist File Is: NET.J01"} +
                     failure("TALVENS: Error: Unsupported Archive NET.J01 (ARJ)", 67),
                 {}, 1);
  check_diff_run({{"NET.001", {list, 0}}, {"NET.DJ8", {arj, 1}}}, CONFIG,
                 OPENING + failure("TALVENS: Error: Unsupported Archive NET.DJ8 (ARJ)", 67), {}, 1);
  check_diff_run({{"P.RAR", {"Rar!\x1a\x07\x00 and so on", 0}}}, "pointlist P.RAR\r\n",
                 std::vector<std::string>{"TALVENS: Pointlist: P.RAR",
                                          "TALVENS: Processing Filespec P.RAR",
                                          "TALVENS: Pointlist File P.RAR"} +
                     failure("TALVENS: Error: Unsupported Archive P.RAR (RAR)", 67),
                 {}, 1);
  if (!have_zip()) GTEST_SKIP() << "no zip";
  // A zipped list whose stored bytes are changed: its CRC fails, and the
  // run ends there, the list not written; no search goes on as if the list
  // had ended.
  for (const char* numbers : {"0 0 0", "3 0 0"}) {
    SCOPED_TRACE(numbers);
    ScratchDir dir;
    dir.write("net.001", list);
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && zip -q -X -0 NET.Z01 net.001 && rm net.001").c_str()), 0);
    std::string bytes = dir.read("NET.Z01");
    const std::size_t at = bytes.find("Bob_Baker");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'R';
    dir.write("NET.Z01", bytes);
    dir.write("talvens.cfg", std::string("nodelist NET.Z01 ") + numbers + "\r\n");
    RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
    EXPECT_EQ(run.status, 1);
    const std::string transcript = mask(run.transcript);
    EXPECT_TRUE(transcript.ends_with(lines(failure("TALVENS: Error: Damaged Archive NET.Z01", 68))))
        << transcript;
    EXPECT_NE(transcript.find("TALVENS: Archive Member: net.001\n"), std::string::npos);
    EXPECT_EQ(transcript.find("Unable to find"), std::string::npos);
    EXPECT_EQ(transcript.find("No Zone Entries"), std::string::npos);
    EXPECT_FALSE(dir.exists("talvens.lst"));
  }
}

TEST(Nodediff, ADiffThatCannotBeOpened) {
  const std::string list = list_file(FIRST_1, WEEK_1);
  auto failure = [](const std::string& line, int code, const std::string& error) {
    return std::vector<std::string>{line, "TALVENS: Abnormal Exit Code " + std::to_string(code),
                                    "TALVENS: This May Be A Result Of The Following DOS Error",
                                    "TALVENS: Dos Error: " + error,
                                    "TALVENS: Exiting with errorlevel 1"};
  };
  const std::vector<std::string> vanished = {
      "TALVENS: Warning: NET.D08 Vanished Before It Could Be Read"};
  // The configuration is opened first, then the list, then the diff for a
  // look at its first line, then the diff again to be tried.
  const struct {
    const char* what;
    const char* before;
    std::function<void()> setup;
    std::vector<std::string> answer;
    int status;
    NAMES names;
  } cases[] = {
      {"gone before its first line is read", "", [] { faults.vanish = 3; },
       OPENING + vanished + PROCESSING_250, 0, NAMES_1},
      {"gone before it is tried", "", [] { faults.vanish = 4; },
       OPENING + vanished + PROCESSING_250, 0, NAMES_1},
      {"15: its open fails", "", [] { faults.open = 4; },
       OPENING + failure("TALVENS: Error: Unable To Open Nodelist NET.D08 In Process Nodelist", 15,
                         "Permission denied"),
       1, {}},
      {"20: its close after the look fails", "", [] { faults.close = 1; },
       OPENING + failure("TALVENS: Error: Unable To Close Nodelist NET.D08 In Process Nodelist", 20,
                         "Input/output error"),
       1, {}},
      {"20: its close after the list was read fails", "", [] { faults.close = 2; },
       OPENING + std::vector<std::string>{"TALVENS: Applied Nodediff NET.D08"} + PROCESSING_250 +
           failure("TALVENS: Error: Unable To Close Nodelist NET.D08 In Process Nodelist", 20,
                   "Input/output error"),
       1, {}},
      {"16: its buffer cannot be attached", "buffers on\r\n", [] { faults.attach = 2; },
       std::vector<std::string>{"TALVENS: Buffering is ON"} + OPENING +
           failure("TALVENS: Error: Unable To Attach Buffer To Nodelist In Process Nodelist", 16,
                   "Invalid argument"),
       1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    check_diff_run({{"NET.001", {list, 0}}, {"NET.D08", {diff_1_2(), 1}}}, c.before + CONFIG,
                   c.answer, c.names, c.status, c.setup);
  }
}

}  // namespace
}  // namespace talvens::test
