// The list file writer, spill files and their merge, through whole runs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

const std::string SUCCESS = lines({}) + success_tail();

std::string after_banner(const RunResult& run) {
  std::string masked = mask(run.transcript);
  EXPECT_EQ(masked.substr(0, banner().size()), banner());
  return masked.substr(banner().size());
}

TEST(ListWriter, WritesSixtyColumnLinesInCaseBlindOrder) {
  ScratchDir dir;
  dir.write("p.txt", "john smith!1:2/3\r\nAl Adams!1:2/3.5\r\nBob Smith!32767:2/3.4\r\n");
  dir.write("t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.read("out.lst"), list_line("Adams, Al", "1:2/3.5") +
                                     list_line("Smith, Bob", "32767:2/3.4") +
                                     list_line("smith, john", "1:2/3"));
  EXPECT_EQ(list_line("Smith, John", "2:250/1"),
            "Smith, John" + std::string(42, ' ') + "2:250/1\r\n");
}

// Names of every length the store keeps, whole words of it or not, are
// written whole.
TEST(ListWriter, NamesOfEveryLengthAreWrittenWhole) {
  ScratchDir dir;
  std::string names;
  std::string expected;
  for (std::size_t length = 6; length <= LIST_NAME_MAX; ++length) {
    // "Saa", "Sab" and on, in order of length.
    const std::string surname = std::string{'S', static_cast<char>('a' + length / 26),
                                            static_cast<char>('a' + length % 26)} +
                                std::string(length - 6, 'x');
    names += "G " + surname + "!1:2/" + std::to_string(length) + "\r\n";
    expected += list_line(surname + ", G", "1:2/" + std::to_string(length));
  }
  dir.write("p.txt", names);
  dir.write("t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.read("out.lst"), expected);
}

// A list long enough to have its lines made on several cores: names of
// every length, addresses with and without a point, and the list they make.
struct LONG_LIST {
  std::vector<std::pair<std::string, std::string>> people;  // name, address
  std::string expected;
};
LONG_LIST long_list(int names = 140000) {
  LONG_LIST list;
  for (int i = 0; i < names; ++i) {
    std::string surname = "S";
    for (int rest = i, letters = 0; letters < 4; ++letters, rest /= 26)
      surname.insert(1, 1, static_cast<char>('a' + rest % 26));
    surname += std::string(static_cast<std::size_t>(i % 28), 'x');  // stored 8 to 35 long
    std::string address = "1:" + std::to_string(i % 32767) + "/" + std::to_string(i % 7) +
                          (i % 3 == 0 ? "." + std::to_string(i % 11 + 1) : "");
    list.expected += list_line(surname + ", G", address);
    list.people.emplace_back("G " + surname, std::move(address));
  }
  return list;
}

TEST(ListWriter, ALongListMadeOnSeveralCoresIsWrittenInOrder) {
  const LONG_LIST list = long_list();
  const std::string& expected = list.expected;
  ScratchDir dir;
  std::string names;
  for (const auto& [name, address] : list.people) names += name + "!" + address + "\r\n";
  dir.write("p.txt", names);
  dir.write("t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  const std::string written = dir.read("out.lst");
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// A run that replaces a long list makes its table that large at once: the
// list, the figure (a ceiling keeps it exact) and the transcript are those
// of a first run.
TEST(ListWriter, ARunThatReplacesALongListWritesWhatAFirstRunWrites) {
  const LONG_LIST list = long_list();
  ScratchDir dir;
  std::string names;
  for (const auto& [name, address] : list.people) names += name + "!" + address + "\r\n";
  dir.write("p.txt", names);
  dir.write("t.cfg", "outfile out.lst\r\npvtlist p.txt\r\n");
  const auto ceiling = [] { set_memory_ceiling(memory_in_use() + (std::uint64_t{512} << 20)); };
  const RunResult first = run_in_child(dir.path(), {"t.cfg"}, ceiling);
  EXPECT_EQ(first.status, 0);
  ASSERT_TRUE(dir.read("out.lst") == list.expected);
  const RunResult again = run_in_child(dir.path(), {"t.cfg"}, ceiling);
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(first.transcript.find("TALVENS: Memory Left: 5"), std::string::npos);
  EXPECT_EQ(again.transcript, first.transcript);
  EXPECT_TRUE(dir.read("out.lst") == list.expected);
}

// The helpers make the lines in parts that the store's table has room for
// past the list in order (a list of 140 000 leaves it 3 MB), or in a region
// of their own where it has too little (250 000 leave 2 MB); where the
// system has no room for that, the list is written line by line instead.
// Whole and the same each way.
TEST(ListWriter, ALongListIsWrittenWholeWhereverItsPartsAreMade) {
  static const struct {
    int names;
    bool refused;     // the system has no room for a region
    long fault_left;  // 1: no region was asked for
  } cases[] = {{140000, true, 1}, {250000, false, 0}, {250000, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    SCOPED_TRACE(c.refused);
    const LONG_LIST list = long_list(c.names);
    ScratchDir dir;
    RunResult run = capture_in_child([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(9);
      reset_run_state();
      for (const auto& [name, address] : list.people) add_to_list(name, address);
      regions_ahead_drop();  // nothing made ahead takes the fault
      faults.map = c.refused ? 1 : 0;
      write_file("x.lst");
      EXPECT_EQ(faults.map, c.fault_left);
    });
    EXPECT_EQ(run.transcript, lines({"TALVENS: Writing File x.lst"}));
    const std::string written = dir.read("x.lst");
    ASSERT_EQ(written.size(), list.expected.size());
    EXPECT_TRUE(written == list.expected);
  }
}

// An address with a number outside 0 to 32767 is left out like one that
// cannot be read; the widest address that passes fills 18 of its 20
// columns, and a zero point is left out whatever the other numbers.
TEST(ListWriter, LeavesOutNumbersBeyondTheAddressRange) {
  ScratchDir dir;
  dir.write("p.txt",
            "Ann Berg!32768:1/1\r\nCid Dahl!1:2/0.32768\r\nEva Falk!32767:0/0.0\r\n"
            "Gus Holm!3276:32767/32767.9\r\nIvo Kask!2:40000/1\r\nJan Lind!65537:1/1\r\n"
            "Kim Moe!-1:2/3\r\nLea Nord!1:2/3.-1\r\nMax Olt!+1:+2/-0\r\n");
  dir.write("t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.read("out.lst"), list_line("Falk, Eva", "32767:0/0") + "Holm, Gus" +
                                     std::string(33, ' ') + "3276:32767/32767.9\r\n" +
                                     list_line("Olt, Max", "1:2/0"));
}

// A list of a few hundred kilobytes, with lines of every address width, is
// written whole and in order, buffered or not.
TEST(ListWriter, LongListIsWrittenWhole) {
  std::string names;
  std::string expected;
  for (int i = 0; i < 4000; ++i) {
    char surname[16];
    std::snprintf(surname, sizeof surname, "Sur%05d", i);
    std::string address = std::to_string(i % 7 + 1) + ":" + std::to_string(i * 13 % 3000) + "/" +
                          std::to_string(i * 37 % 32768);
    if (i % 3 == 0) address += "." + std::to_string(i % 100 + 1);
    names += "Al " + std::string(surname) + "!" + address + "\r\n";
    expected += list_line(std::string(surname) + ", Al", address);
  }
  for (bool buffers : {false, true}) {
    SCOPED_TRACE(buffers ? "buffered" : "unbuffered");
    ScratchDir dir;
    dir.write("p.txt", names);
    dir.write("t.cfg", std::string(buffers ? "buffers on\r\n" : "") +
                           "pvtlist p.txt\r\noutfile out.lst\r\n");
    RunResult run = run_talvens(dir.path(), {"t.cfg"});
    EXPECT_EQ(run.status, 0) << run.transcript;
    EXPECT_EQ(dir.read("out.lst"), expected);
  }
}

TEST(ListWriter, EmptyListRemovesAnOlderFileOfThatName) {
  ScratchDir dir;
  dir.write("out.lst", "an older list\r\n");
  dir.write("t.cfg", "outfile out.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(after_banner(run),
            lines({"TALVENS: Output File: out.lst", "TALVENS: Memory Left: #",
                   "TALVENS: Writing File out.lst",
                   "TALVENS: Warning: Nothing Written To File out.lst, Deleting"}) +
                SUCCESS);
  EXPECT_EQ(dir.files().size(), 1u);
}

TEST(ListWriter, BufferStepsDownUnderMemoryPressure) {
  static const struct {
    std::uint64_t room;  // bytes free when the writer starts
    bool notice;
  } cases[] = {{16384 + 64, false}, {8192 + 64, false}, {4096 + 64, false}, {4000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    ScratchDir dir;
    RunResult run = capture_in_child([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(9);
      reset_run_state();
      use_buffers = SWITCH_ON;
      add_to_list("Al Adams", "1:1/1");
      set_memory_ceiling(memory_in_use() + c.room);
      write_file("x.lst");
    });
    EXPECT_EQ(run.transcript,
              lines(c.notice ? std::vector<std::string>{"TALVENS: Insufficient Memory For Output "
                                                        "File Buffer In Write File",
                                                        "TALVENS: Writing File x.lst"}
                             : std::vector<std::string>{"TALVENS: Writing File x.lst"}));
    EXPECT_EQ(dir.read("x.lst"), list_line("Adams, Al", "1:1/1"));
  }
}

TEST(ListWriter, SymbolicLinkIsWrittenThrough) {
  ScratchDir dir;
  dir.write("real/list.lst", "old\r\n");
  ASSERT_EQ(symlink("real/list.lst", dir.at("out.lst").c_str()), 0);
  dir.write("p.txt", "Al Adams!1:1/1\r\n");
  dir.write("t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n");
  EXPECT_EQ(run_talvens(dir.path(), {"t.cfg"}).status, 0);
  struct stat info;
  ASSERT_EQ(lstat(dir.at("out.lst").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {"p.txt", "Al Adams!1:1/1\r\n"},
                             {"t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n"},
                             {"real/list.lst", list_line("Adams, Al", "1:1/1")}}));
}

// A private list of `count` distinct names, each at its own address.
std::string private_list(int count, int net) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string given;
    for (int n = i; n > 0 || given.empty(); n /= 26) given += static_cast<char>('a' + n % 26);
    text += "Given" + given + " Sur" + given + "!1:" + std::to_string(net) + "/" +
            std::to_string(i % 30000) + "\r\n";
  }
  return text;
}

TEST(Spill, SmallMachineSpillsMergesAndWritesWhatTheLargeOneWrites) {
  ScratchDir big, small;
  for (ScratchDir* dir : {&big, &small}) {
    dir->write("p1.txt", private_list(20000, 1));
    dir->write("p2.txt", private_list(3000, 2));  // later sightings of the first 3000
    dir->write("t.cfg", "pvtlist p1.txt\r\npvtlist p2.txt\r\noutfile out.lst\r\n");
  }
  RunResult whole = run_talvens(big.path(), {"t.cfg"});
  RunResult spilled = run_talvens_286(small.path(), {"t.cfg"});
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(spilled.status, 0) << spilled.transcript;
  EXPECT_EQ(small.files(), big.files());
  std::string t = spilled.transcript;
  EXPECT_NE(t.find("TALVENS: Memory Full - Making Temp File\n"), std::string::npos);
  EXPECT_NE(t.find("TALVENS: Combining Files $talven$.000 $talven$.001 to "), std::string::npos);
  EXPECT_NE(t.find(" to out.lst\n"), std::string::npos);
  EXPECT_EQ(big.read("out.lst").size(), 20000u * 62);
}

// A private list as people keep one: 30 000 lines, one in six a repeat of
// an earlier name in other letter case, blanks doubled or at the ends.  The
// small machine spills and merges, and both write the same bytes: each name
// once, in the spelling of its first sighting, at its last address.
TEST(Spill, BothBuildsWriteTheSameListFromNamesAsPeopleTypeThem) {
  std::mt19937 random(1996);
  const char* given[] = {"Ann", "Bo", "Carl", "Di", "Erik", "Fay", "Gus", "Ida", "Jan", "Kim"};
  const char* syllables[] = {"ach", "en", "bach", "berg", "son", "ma", "ko", "stro", "vik", "le"};
  std::vector<std::string> people;
  struct Blind {
    bool operator()(const std::string& a, const std::string& b) const {
      return compare_blind(a, b) < 0;
    }
  };
  std::map<std::string, std::pair<std::string, std::string>, Blind> model;
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    std::string person;
    if (!people.empty() && random() % 6 == 0) {
      person = people[random() % people.size()];
      for (char& c : person)
        if (random() % 2 == 0 && std::isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
    } else {
      std::string surname;
      for (int n = 2 + static_cast<int>(random() % 3); n > 0; --n)
        surname += syllables[random() % 10];
      surname[0] = static_cast<char>(surname[0] - 32);
      person = std::string(given[random() % 10]) + " " + surname;
      people.push_back(person);
    }
    const std::size_t blank = person.find(' ');
    const std::string first = person.substr(0, blank), last = person.substr(blank + 1);
    const std::string typed = std::string(random() % 4 == 0 ? " " : "") + first +
                              std::string(1 + random() % 2, ' ') + last +
                              std::string(random() % 4 == 0 ? "  " : "");
    const std::string address = std::to_string(1 + random() % 6) + ":" +
                                std::to_string(random() % 5000) + "/" +
                                std::to_string(random() % 900);
    text += typed + "!" + address + "\r\n";
    const std::string name = last + ", " + first;
    model.try_emplace(name, name, address).first->second.second = address;
  }
  std::string expected;
  for (const auto& [key, entry] : model) expected += list_line(entry.first, entry.second);

  const BOTH_RUNS runs =
      run_both_builds({{"p.txt", text}, {"t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n"}});
  EXPECT_EQ(runs.files.at("out.lst"), expected);
}

// Spill files as a run leaves them, merged into out.lst.
RunResult merge_run(ScratchDir& dir, const std::vector<std::string>& spills,
                    std::uint16_t buffers = 0) {
  return capture_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(9);
    reset_run_state();
    for (std::size_t i = 0; i < spills.size(); ++i) {
      char name[13];
      std::snprintf(name, sizeof name, "$talven$.%03X", static_cast<unsigned>(i) & 0xFFFu);
      STREAM* s = stream_open(name, STREAM_MODE::write_binary);
      stream_write(s, spills[i]);
      stream_close(s);
      spill_files.push_back(static_cast<int>(i));
    }
    use_buffers = buffers;
    merge_temps("out.lst");
  });
}

TEST(Merge, FirstSpellingAndLastAddressWhateverTheNumberOfSpills) {
  for (int count = 2; count <= 7; ++count) {
    SCOPED_TRACE(count);
    ScratchDir dir;
    dir.write("t.cfg", "outfile out.lst\r\n");
    std::vector<std::string> spills;
    for (int i = 0; i < count; ++i)
      spills.push_back(
          list_line(i % 2 ? "SMITH, JOHN" : "Smith, John", std::to_string(i + 1) + ":1/1") +
          list_line("Zed" + std::string(1, static_cast<char>('a' + i)) + ", Al", "1:1/1"));
    RunResult run = merge_run(dir, spills);
    EXPECT_EQ(run.status, 0) << run.transcript;
    // The first spill's spelling, the last one's address.
    std::string expected = list_line("Smith, John", std::to_string(count) + ":1/1");
    for (int i = 0; i < count; ++i)
      expected += list_line("Zed" + std::string(1, static_cast<char>('a' + i)) + ", Al", "1:1/1");
    EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"t.cfg", "outfile out.lst\r\n"},
                                                               {"out.lst", expected}}));
  }
}

TEST(Merge, KeysCompareCaseBlindAtEveryColumnAndHighBytesStayAsTheyAre) {
  // Pairs of bytes for one column of otherwise equal keys, and how the
  // first line's key orders against the second's.
  const struct {
    char first;
    char second;
    int order;
  } pairs[] = {
      {'a', 'A', 0},       {'a', '_', -1},      {'_', 'a', 1},    {'z', '[', -1},
      {'{', 'Z', 1},       {'`', '@', 1},       {'\xE1', 'a', 1}, {'\xC1', '\xE1', -1},
      {'\xE1', '\xC1', 1}, {'\x80', '\x7F', 1},
  };
  for (std::size_t column : {0u, 1u, 7u, 8u, 15u, 16u, 27u, 28u, 31u, 32u, 35u}) {
    for (const auto& pair : pairs) {
      SCOPED_TRACE(testing::Message()
                   << "column " << column << ": " << int(pair.first) << " " << int(pair.second));
      std::string name_1(36, 'M');
      std::string name_2(36, 'M');
      name_1[column] = pair.first;
      name_2[column] = pair.second;
      const std::string line_1 = list_line(name_1, "1:1/1");
      const std::string line_2 = list_line(name_2, "2:2/2");
      ScratchDir dir;
      dir.write("t.cfg", "outfile out.lst\r\n");
      RunResult run = merge_run(dir, {line_1, line_2});
      EXPECT_EQ(run.status, 0) << run.transcript;
      std::string expected = pair.order < 0   ? line_1 + line_2
                             : pair.order > 0 ? line_2 + line_1
                                              : list_line(name_1, "2:2/2");
      EXPECT_EQ(dir.read("out.lst"), expected);
    }
  }
}

TEST(Merge, ThreeSpillsMergeTheOlderPairFirst) {
  ScratchDir dir;
  dir.write("t.cfg", "outfile out.lst\r\n");
  RunResult run =
      merge_run(dir, {list_line("Smith, John", "1:1/1"), list_line("Smith, John", "2:2/2"),
                      list_line("Smith, John", "3:3/3")});
  EXPECT_EQ(run.transcript,
            lines({
                "TALVENS: Combining Files $talven$.000 $talven$.001 to $talven$.003",
                "TALVENS: Combining Files $talven$.003 $talven$.002 to out.lst",
            }));
  EXPECT_EQ(dir.read("out.lst"), list_line("Smith, John", "3:3/3"));
}

TEST(Merge, PassesOverLinesThatAreNotSixtyLong) {
  ScratchDir dir;
  dir.write("t.cfg", "outfile out.lst\r\nbuffers on\r\n");
  RunResult run =
      merge_run(dir,
                {list_line("Adams, Al", "1:1/1") + "short line\r\n" +
                     list_line("Bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb, X", "1:1/1"),
                 "\r\n\r\n" + list_line("Cole, Cy", "1:1/2")},
                SWITCH_ON);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.read("out.lst"), list_line("Adams, Al", "1:1/1") + list_line("Cole, Cy", "1:1/2"));
}

// The merge takes a whole line where its stream read it ahead and reads
// any other through the line reader; in debug mode every line goes through
// the reader.  Spills of thousands of lines (across the ends of what each
// read brings, with buffers and without) with odd lines among them merge
// the same both ways.
TEST(Merge, LinesTakenWhereTheyLieMergeAsTheLineReaderReadsThem) {
  std::mt19937 random(286);
  // A name in 40 columns and an address in `width`, then `end`.
  auto line = [](std::string name, const std::string& address, std::size_t width, const char* end) {
    name.resize(LIST_NAME_COLUMNS, ' ');
    return name + std::string(width - address.size(), ' ') + address + end;
  };
  const std::string odd[] = {
      line("Tab\tIn, Line", "1:1/1", 20, "\r\n"),
      line("Sixty One Long, X", "1:1/10", 21, "\r\n"),
      line("Lf Alone, X", "1:1/1", 20, "\n"),
      line("Cr Alone, X", "1:1/1", 20, "\r"),
      line("Bare Cr\rIn The Line", "1:1/1", 20, "\r\n"),
      "\r\n",
      line("Ctrl Z\x1aIn, Line", "1:1/1", 20, "\r\n"),
      line("High \xe9\xff Bytes, Y", "1:1/1", 20, "\r\n"),
      line(std::string("Nul\0In, Line", 12), "1:1/1", 20, "\r\n"),
  };
  for (std::uint16_t buffers : {std::uint16_t{0}, SWITCH_ON}) {
    std::vector<std::string> spills(3);
    for (std::string& spill : spills) {
      std::vector<std::string> names;
      for (int i = 0; i < 2000; ++i)
        names.push_back("Name" + std::to_string(random() % 5000) + ", X");
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        spill += list_line(name, std::to_string(random() % 9 + 1) + ":1/1");
        if (random() % 97 == 0) spill += odd[random() % std::size(odd)];
      }
    }
    std::string merged[2];
    for (int debug = 0; debug < 2; ++debug) {
      ScratchDir dir;
      RunResult run = capture_in_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(9);
        reset_run_state();
        for (std::size_t i = 0; i < spills.size(); ++i) {
          STREAM* s = stream_open(spill_name(static_cast<int>(i)), STREAM_MODE::write_binary);
          stream_write(s, spills[i]);
          stream_close(s);
          spill_files.push_back(static_cast<int>(i));
        }
        use_buffers = buffers;
        user_debug = debug ? SWITCH_ON : 0;
        merge_temps("out.lst");
      });
      EXPECT_EQ(run.status, 0) << run.transcript.substr(0, 2000);
      EXPECT_EQ(run.transcript.find("Debug: getline") != std::string::npos, debug == 1);
      merged[debug] = dir.read("out.lst");
    }
    EXPECT_GT(merged[0].size(), 100000u);
    EXPECT_EQ(merged[0], merged[1]);
  }
}

// In debug mode the spills and merges hand their file the chunks that
// lines ending in LF alone made in a LIST_CHUNK of a text stream, so that
// a list that goes to the console's file falls at the same places among
// the debug lines; outside it the chunks are larger.  The bytes are the
// same either way.
TEST(ListChunk, CrLfChunksInDebugModeAreTheChunksOfATextStream) {
  ScratchDir dir;
  std::mt19937 random(61);
  std::vector<std::string> lines_lf;
  for (int i = 0; i < 5000; ++i)
    lines_lf.push_back(std::string(40 + random() % 50, 'a' + static_cast<char>(i % 26)) + "\n");
  auto write_lf = [&] {
    STREAM* s = stream_open(dir.at("lf"), STREAM_MODE::write_text);
    LIST_CHUNK chunk(s);
    for (const std::string& line : lines_lf) {
      char* at = chunk.room(line.size());
      std::memcpy(at, line.data(), line.size());
      chunk.took(at + line.size());
    }
    chunk.flush();
    EXPECT_TRUE(stream_close(s));
  };
  // `longest`: room is asked for the longest line, as the list's writer
  // asks, rather than for each line's own length.
  auto write_crlf = [&](const char* name, std::size_t longest = 0) {
    STREAM* s = stream_open(dir.at(name), STREAM_MODE::write_binary);
    LIST_CHUNK_CRLF chunk(s);
    for (const std::string& line : lines_lf) {
      char* at = chunk.room(longest != 0 ? longest : line.size());
      std::memcpy(at, line.data(), line.size() - 1);
      std::memcpy(at + line.size() - 1, "\r\n", 2);
      chunk.took(at + line.size() + 1);
    }
    chunk.flush();
    EXPECT_TRUE(stream_close(s));
  };
  // The same lines laid end to end in parts, as the helpers make them, with
  // lines left out among them (length 0), put a part at a time.
  auto write_parts = [&](const char* name) {
    std::string text;
    std::vector<std::uint8_t> lengths;
    for (std::size_t i = 0; i < lines_lf.size(); ++i) {
      if (i % 7 == 3) lengths.push_back(0);
      text += lines_lf[i].substr(0, lines_lf[i].size() - 1) + "\r\n";
      lengths.push_back(static_cast<std::uint8_t>(lines_lf[i].size() + 1));
    }
    STREAM* s = stream_open(dir.at(name), STREAM_MODE::write_binary);
    LIST_CHUNK_CRLF chunk(s);
    std::size_t left_out = 0;
    const char* at = text.data();
    for (std::size_t first = 0; first < lengths.size(); first += 700) {
      const std::span<const std::uint8_t> part(lengths.data() + first,
                                               std::min<std::size_t>(700, lengths.size() - first));
      left_out += chunk.put_lines(at, part, 90);
      for (std::uint8_t length : part) at += length;
    }
    chunk.flush();
    EXPECT_TRUE(stream_close(s));
    EXPECT_EQ(left_out, (lines_lf.size() + 3) / 7);
  };
  auto writes_of = [](auto&& write) {
    const long before = call_counts.write;
    write();
    return call_counts.write - before;
  };
  const long writes_lf = writes_of(write_lf);
  const std::uint16_t debug = user_debug;
  user_debug = SWITCH_ON;
  const long writes_debug = writes_of([&] { write_crlf("debug"); });
  const long writes_debug_longest = writes_of([&] { write_crlf("debug-longest", 90); });
  const long writes_debug_parts = writes_of([&] { write_parts("debug-parts"); });
  user_debug = 0;
  const long writes_large = writes_of([&] { write_crlf("large"); });
  const long writes_large_longest = writes_of([&] { write_crlf("large-longest", 90); });
  const long writes_large_parts = writes_of([&] { write_parts("large-parts"); });
  user_debug = debug;
  EXPECT_EQ(writes_debug, writes_lf);
  EXPECT_LT(writes_large, writes_lf);
  EXPECT_EQ(writes_debug_parts, writes_debug_longest);
  EXPECT_EQ(writes_large_parts, writes_large_longest);
  for (const char* name :
       {"debug", "large", "debug-longest", "large-longest", "debug-parts", "large-parts"})
    EXPECT_EQ(dir.read(name), dir.read("lf")) << name;
}

TEST(Merge, LoneSpillFileIsCopiedByteForByte) {
  ScratchDir dir;
  dir.write("t.cfg", "outfile out.lst\r\nbuffers on\r\n");
  std::string odd = list_line("Adams, Al", "1:1/1") + "not a list line";
  RunResult run = merge_run(dir, {odd}, SWITCH_ON);
  EXPECT_EQ(run.transcript, lines({"TALVENS: Warning: Not Enough Files To Merge In Merge Temps"}));
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {"t.cfg", "outfile out.lst\r\nbuffers on\r\n"}, {"out.lst", odd}}));
}

TEST(Merge, NoSpillFileAtAllEndsWithCode33) {
  ScratchDir dir;
  dir.write("t.cfg", "outfile out.lst\r\n");
  dir.write("p.txt", "");
  dir.write("t.cfg", "outfile out.lst\r\nbuffers on\r\npvtlist p.txt\r\n");
  // The buffer for the private list cannot be had: an empty spill, then the
  // one at the end is empty too.
  RunResult run = run_in_child(dir.path(), {"t.cfg"}, [] { set_memory_ceiling(16000); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      after_banner(run),
      lines({"TALVENS: Output File: out.lst", "TALVENS: Buffering is ON",
             "TALVENS: Private List: p.txt", "TALVENS: Insufficient Free Memory, Writing Temp File",
             "TALVENS: Memory Left: #", "TALVENS: Writing File $talven$.000",
             "TALVENS: Warning: Nothing Written To File $talven$.000, Deleting",
             "TALVENS: Error: Unable To Buffer Allocate Memory In Process Pvtlist"}) +
          failure_tail(21, "No such file or directory"));
  RunResult merge = merge_run(dir, {});
  EXPECT_EQ(merge.status, 1);
  EXPECT_EQ(merge.transcript, lines({"TALVENS: Error: No Files To Merge In Merge Temps"}) +
                                  failure_tail(33, "No such file or directory"));
}

TEST(Spill, NumbersGrowAboveTheHighestInUseAndStopAtFFF) {
  static const struct {
    std::vector<std::string> present;
    const char* next;  // nullptr: code 47
  } cases[] = {
      {{}, "$talven$.000"},
      {{"$talven$.000", "$TALVEN$.002"}, "$talven$.003"},
      {{"$talven$.009"}, "$talven$.00A"},
      {{"$talven$.00a", "$talven$.x1"}, "$talven$.00B"},
      {{"$talven$.FFF"}, nullptr},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const std::string& name : c.present) dir.write(name, "");
    RunResult run = capture_in_child([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(9);
      reset_run_state();
      std::string name;
      make_temp_filename(name);
      std::printf("%s\n", name.c_str());
    });
    if (c.next == nullptr) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.transcript,
                lines({"TALVENS: Error: Too Many Temp Files In Make Temp Filename"}) +
                    failure_tail(47, "No such file or directory"));
    } else {
      EXPECT_EQ(run.transcript, std::string(c.next) + "\n");
    }
  }
}

}  // namespace
}  // namespace talvens::test
