// The exclude list reader and the list it leaves people out of, through
// whole runs.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/platform.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

// Zone 1 holds net 100, whose host and node have sysops.
const std::string NODELIST =
    "Zone,1,Z,L,Zed_One,-,300,\r\nHost,100,N,L,Hal_Host,-,300,\r\n,1,N,L,Nan_Node,-,300,\r\n";

TEST(ExcludeList, ReadsNamesAndMasksAndWarnsOfWhatItCannotRead) {
  ScratchDir dir;
  const std::map<std::string, std::string> inputs = {
      {"ex.txt",
       "\xEF\xBB\xBFsmith, JOHN\r\n"           // 1: a name as the list shows it, after a BOM
       "; people who asked to be left out\r\n"  // 2
       "\r\n"                                   // 3
       "   \r\n"                                // 4
       "Ann Able\t; asked in January\r\n"       // 5: a tab ends the content
       "2:5020/*\n"                             // 6: LF alone ends a line too
       "1:234/56.0\r\n"                         // 7: the node itself
       "Cher\r\n"                               // 8: no blank
       "2:5020/abc\r\n"                         // 9
       "2:5020/1@fidonet\r\n"                   // 10: no list line holds a domain
       "Bartholomew Maximilian Fitzgerald Jr\r\n"  // 11: 36 characters
       "Dan Dare" + std::string(300, ' ') + "x\r\n"  // 12: too long to be read whole
       "  Eve   Evans  \r\n"                    // 13: blanks mended
       "2:*/5\r\n"                              // 14: a number after a star
       "Fay Fox"},                              // 15: the last line needs no line end
      {"p.txt",
       "John Smith!2:250/100\r\nAnn Able!1:1/1\r\nGus Green!2:5020/7.1\r\nHal Hill!1:234/56\r\n"
       "Ida Ide!1:234/56.2\r\nCher Bono!2:5021/1\r\nEve Evans!3:3/3\r\nFay Fox!4:4/4\r\n"
       "Dan Dare!5:5/5\r\n"},
      {"o.lst", list_line("Smith, John", "1:1/9") + list_line("Kay, Kim", "2:5020/3") +
                    list_line("Lee, Lou", "2:250/5")},
      {"t.cfg",
       "address 2:250/1\r\nexclude ex.txt\r\npvtlist p.txt\r\noldlist o.lst\r\n"
       "outfile out.lst\r\n"},
  };
  for (const auto& [name, bytes] : inputs) dir.write(name, bytes);
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Current Address: 2:250/1",
                           "TALVENS: Exclude List: ex.txt",
                           "TALVENS: Processing Exclude List: ex.txt",
                           "TALVENS: Warning: Exclude List ex.txt Line 8 Not Understood",
                           "TALVENS: Warning: Exclude List ex.txt Line 9 Not Understood",
                           "TALVENS: Warning: Exclude List ex.txt Line 10 Not Understood",
                           "TALVENS: Warning: Exclude List ex.txt Line 11 Not Understood",
                           "TALVENS: Warning: Exclude List ex.txt Line 12 Not Understood",
                           "TALVENS: Warning: Exclude List ex.txt Line 14 Not Understood",
                           "TALVENS: Private List: p.txt",
                           "TALVENS: Processing Private List: p.txt",
                           "TALVENS: Old List: o.lst",
                           "TALVENS: Processing Fido List: o.lst",
                           "TALVENS: Output File: out.lst",
                           "TALVENS: Memory Left: #",
                           "TALVENS: Writing File out.lst",
                           "TALVENS: Excluded Entries: 7",
                       }) + success_tail());
  std::map<std::string, std::string> expected = inputs;
  expected["out.lst"] = list_line("Bono, Cher", "2:5021/1") + list_line("Dare, Dan", "5:5/5") +
                        list_line("Ide, Ida", "1:234/56.2") + list_line("Lee, Lou", "2:250/5");
  EXPECT_EQ(dir.files(), expected);
}

// Before every source, between them or after them all, the exclude line
// leaves out the same entries, whichever source brought them and however
// often a later source brings them again.
TEST(ExcludeList, LeavesOutWhatEverySourceBringsWhereverItsLineStands) {
  const std::string sources[] = {
      "nodelist NODELIST.* 0 0 0\r\n",
      "pvtlist p.txt\r\n",
      "oldlist o.lst\r\n",
      "pvtlist again.txt\r\n",
  };
  const std::string answer = list_line("Host, Hal", "2:2/9") + list_line("Node, Nan", "1:100/1") +
                             list_line("Zoe, Zed", "3:3/3");
  for (std::size_t at = 0; at <= std::size(sources); ++at) {
    SCOPED_TRACE(at);
    ScratchDir dir;
    dir.write("NODELIST.001", NODELIST);
    dir.write("ex.txt", "1:1/0\r\n1:100/0\r\nJohn Smith\r\nOld, Olga\r\n");
    dir.write("p.txt", "John Smith!2:250/100\r\nZed Zoe!3:3/3\r\n");
    dir.write("o.lst", list_line("OLD, OLGA", "2:2/2") + list_line("Smith, John", "1:1/1"));
    dir.write("again.txt", "JOHN SMITH!4:4/4\r\nHal Host!2:2/9\r\nOlga Old!5:5/5\r\n");
    std::string config = "outfile out.lst\r\n";
    for (std::size_t i = 0; i <= std::size(sources); ++i) {
      if (i == at) config += "exclude ex.txt\r\n";
      if (i < std::size(sources)) config += sources[i];
    }
    dir.write("t.cfg", config);
    RunResult run = run_talvens(dir.path(), {"t.cfg"});
    EXPECT_EQ(run.status, 0) << run.transcript;
    EXPECT_EQ(dir.read("out.lst"), answer);
    // Smith and Old once each, and the zone's entry at 1:1/0; not Hal Host,
    // whose last sighting is away from the mask of his first.
    EXPECT_NE(run.transcript.find("TALVENS: Excluded Entries: 3\n"), std::string::npos)
        << run.transcript;
  }
}

TEST(ExcludeList, NoExcludeListPrintsNoCountAndAnEmptyOnePrintsNought) {
  ScratchDir dir;
  dir.write("p.txt", "John Smith!2:250/100\r\n");
  dir.write("ex.txt", "; nobody yet\r\n");
  dir.write("t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n");
  RunResult without = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(without.transcript.find("Excluded"), std::string::npos);
  dir.write("t.cfg", "pvtlist p.txt\r\nEXCLUDES ex.txt\r\nexcl ex.txt\r\noutfile out.lst\r\n");
  RunResult with = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(mask(with.transcript),
            banner() + lines({
                           "TALVENS: Private List: p.txt",
                           "TALVENS: Processing Private List: p.txt",
                           "TALVENS: Exclude List: ex.txt",
                           "TALVENS: Processing Exclude List: ex.txt",
                           "TALVENS: Invalid Keyword In Config File: excl",
                           "TALVENS: Output File: out.lst",
                           "TALVENS: Memory Left: #",
                           "TALVENS: Writing File out.lst",
                           "TALVENS: Excluded Entries: 0",
                       }) + success_tail());
  EXPECT_EQ(dir.read("out.lst"), list_line("Smith, John", "2:250/100"));
}

// The nightly job: the output is the next night's old list, so a person
// left out stays out when the exclude line goes, until a source brings the
// name again.
TEST(ExcludeList, ALeftOutEntryStaysOutOfTheNextNightsList) {
  ScratchDir dir;
  dir.write("talvens.lst", list_line("Able, Ann", "1:1/1") + list_line("Smith, John", "1:1/2"));
  dir.write("ex.txt", "John Smith\r\n");
  dir.write("p.txt", "Bob Baker!1:1/3\r\n");
  dir.write("t.cfg", "oldlist talvens.lst\r\npvtlist p.txt\r\nexclude ex.txt\r\n");
  EXPECT_EQ(run_talvens(dir.path(), {"t.cfg"}).status, 0);
  const std::string left = list_line("Able, Ann", "1:1/1") + list_line("Baker, Bob", "1:1/3");
  EXPECT_EQ(dir.read("talvens.lst"), left);
  dir.write("t.cfg", "oldlist talvens.lst\r\npvtlist p.txt\r\n");
  EXPECT_EQ(run_talvens(dir.path(), {"t.cfg"}).status, 0);
  EXPECT_EQ(dir.read("talvens.lst"), left);
  dir.write("p.txt", "John Smith!1:1/4\r\n");
  EXPECT_EQ(run_talvens(dir.path(), {"t.cfg"}).status, 0);
  EXPECT_EQ(dir.read("talvens.lst"), left + list_line("Smith, John", "1:1/4"));
}

TEST(ExcludeList, EveryoneLeftOutWritesNoList) {
  ScratchDir dir;
  dir.write("out.lst", list_line("Old, List", "1:1/1"));
  dir.write("ex.txt", "*\r\n");
  dir.write("p.txt", "John Smith!2:250/100\r\n");
  dir.write("t.cfg", "exclude ex.txt\r\npvtlist p.txt\r\noutfile out.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(mask(run.transcript)
                .find(lines({"TALVENS: Writing File out.lst",
                             "TALVENS: Warning: Nothing Written To File out.lst, Deleting",
                             "TALVENS: Excluded Entries: 1"}) +
                      success_tail()),
            std::string::npos)
      << run.transcript;
  EXPECT_FALSE(dir.exists("out.lst"));
}

TEST(ExcludeList, MissingFileEndsTheRunWithCode69) {
  ScratchDir dir;
  dir.write("t.cfg", "exclude gone.txt\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({"TALVENS: Exclude List: gone.txt",
                              "TALVENS: Error: Unable To Open Exclude List gone.txt"}) +
                failure_tail(69, "No such file or directory"));
  EXPECT_EQ(dir.files().size(), 1u);
}

// 20 000 names, 500 of them left out by name or by a net's mask, some
// sighted again at another address after their entries were spilled: the
// small machine spills and merges many times and writes what the large one
// writes, and what a model of the list says.
TEST(ExcludeList, SpilledRunsLeaveOutWhatTheWholeRunLeavesOut) {
  struct Blind {
    bool operator()(const std::string& a, const std::string& b) const {
      return compare_blind(a, b) < 0;
    }
  };
  std::map<std::string, std::pair<std::string, int>, Blind> model;  // name: address, net
  std::set<std::string, Blind> names_out;
  auto person = [](int i) {
    std::string given;
    for (int n = i; n > 0 || given.empty(); n /= 26) given += static_cast<char>('a' + n % 26);
    return std::pair<std::string, std::string>("Given" + given, "Sur" + given);
  };
  auto sight = [&](std::string& list, int i, int net, const std::string& rest) {
    const auto [given, surname] = person(i);
    const std::string address = "1:" + std::to_string(net) + "/" + rest;
    list += given + " " + surname + "!" + address + "\r\n";
    model[surname + ", " + given] = {address, net};
  };
  std::string first, later, exclude;
  for (int i = 0; i < 20000; ++i) sight(first, i, i % 200, std::to_string(i));
  // Nets 7 and 8 (200 entries) are left out; 100 of them are sighted again
  // in net 9 and stay, and 50 of net 9 move into net 8 and go.
  exclude += "1:7/*\r\n1:8/*\r\n";
  for (int i = 0; i < 20000; i += 200) sight(later, i + (i % 400 == 0 ? 7 : 8), 9, "1");
  for (int i = 0; i < 10000; i += 200) sight(later, i + 9, 8, "1.5");
  // 300 names, in both forms.
  for (int i = 1000; i < 16000; i += 50) {
    const auto [given, surname] = person(i);
    exclude += i % 100 == 0 ? given + " " + surname + "\r\n" : surname + ", " + given + "\r\n";
    names_out.insert(surname + ", " + given);
  }
  std::string expected;
  std::size_t left_out = 0;
  for (const auto& [name, entry] : model) {
    if (names_out.count(name) != 0 || entry.second == 7 || entry.second == 8) {
      ++left_out;
    } else {
      expected += list_line(name, entry.first);
    }
  }
  const BOTH_RUNS runs = run_both_builds(
      {{"p1.txt", first},
       {"p2.txt", later},
       {"ex.txt", exclude},
       {"t.cfg", "pvtlist p1.txt\r\nexclude ex.txt\r\npvtlist p2.txt\r\noutfile out.lst\r\n"}});
  EXPECT_EQ(runs.files.at("out.lst"), expected);
  const std::string count = "TALVENS: Excluded Entries: " + std::to_string(left_out) + "\n";
  EXPECT_NE(runs.whole.transcript.find(count), std::string::npos) << runs.whole.transcript;
  EXPECT_NE(runs.spilled.transcript.find(count), std::string::npos);
  EXPECT_GT(left_out, 400u);
}

}  // namespace
}  // namespace talvens::test
