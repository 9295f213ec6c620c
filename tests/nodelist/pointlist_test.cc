// Pointlists: the boss each layout names, the points listed under it, the
// entries passed over, and the pointlist keyword end to end with its
// files, console lines and failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "nodelist/nodelist.h"
#include "nodelist/nodelist_fixtures.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

// These tests hand entries straight to process_pl_line, so no pointlist is opened and no
// configuration is run. What is checked is the reader's console lines together with the candidates
// it would pass on to the store, in one sequence.
class PointlistEntry : public EntryTest {
 protected:
  // Feeds the tokens to a fresh file and keeps the reader's lines and
  // candidates.
  static std::vector<std::string> feed(const std::vector<std::string>& tokens) {
    // The reader keeps its boss, zone, net and node between calls, so each feed must start by
    // clearing them. Without this a row that ends under node 2:5020/115 would lend that node to
    // the next row, whose opening Point entry has to be dropped.
    pl_start_file();
    return traced_candidates([&] {
      // The order of the tokens matters, because a point entry carries only its own number and
      // takes the rest of its address from the entries before it.
      for (const std::string& token : tokens) process_pl_line(token);
    });
  }
};

// This is the console line for a boss that could be read. The address is printed from the parsed
// numbers, not from the text: the entry Boss,02:05020/0113 gives this same line.
const std::string BOSS_113 = "TALVENS: Processing Boss: 2:5020/113";

// Covers which entry sets the boss and which entries then count as points. Under a Boss entry a
// line with an empty keyword is a point; after Zone, Region or Host the same line is a node, and
// only Point entries below it are points. A Zone or Region entry also serves as the net, so Zone,2
// followed by node 300 and Point,3 gives 2:2/300.3, and Region,50 with node 301 and Point,4 gives
// 2:50/301.4.
TEST_F(PointlistEntry, BossesAndThePointsUnderThem) {
  static const struct {
    const char* what;
    // Each string is one whole entry as it would stand on a line of the file. Fields are separated
    // by commas, and underscores in the sysop's name stand for spaces.
    std::vector<std::string> tokens;
    // Console lines and candidates are mixed in the order they appear. A candidate is written as
    // (name, address) with the name still in first-to-last order, since it is turned round only in
    // the store.
    std::vector<std::string> answer;
  } cases[] = {
      {"a Boss entry, then entries with an empty keyword",
       {"Boss,2:5020/113", ",8,Station,Moscow,Ivan_Petrov,-Unpublished-,9600,MO",
        ",9,S,Moscow,Olga_Ivanova,-,300,"},
       {BOSS_113, "(Ivan Petrov, 2:5020/113.8)", "(Olga Ivanova, 2:5020/113.9)"}},
      {"a Boss entry, then Point entries; Boss in any case",
       {"BOSS,2:5020/113", "Point,1,S,L,Anna_Point,-,300,", "boss,2:5020/130",
        "Point,10110,S,L,Big_Number,-,300,"},
       {BOSS_113, "(Anna Point, 2:5020/113.1)", "TALVENS: Processing Boss: 2:5020/130",
        "(Big Number, 2:5020/130.10110)"}},
      {"Hub, Pvt, Hold and Down entries under a boss are its points",
       {"Boss,2:5020/113", "Hub,2,S,L,Hu_B,-,300,", "Pvt,3,S,L,Pv_T,-Unpublished-,300,",
        "Hold,4,S,L,Ho_Ld,-,300,", "Down,5,S,L,Do_Wn,-,300,"},
       {BOSS_113, "(Hu B, 2:5020/113.2)", "(Pv T, 2:5020/113.3)", "(Ho Ld, 2:5020/113.4)",
        "(Do Wn, 2:5020/113.5)"}},
      {"a point part .0 and a domain are allowed after the node",
       {"Boss,2:5020/113.0", ",1,S,L,Al_Pha,-,", "Boss,2:5020/130@fidonet", ",2,S,L,Be_Ta,-,",
        "Boss,2:5020/198.0@fidonet.org", ",3,S,L,Ga_Mma,-,", "Boss,2:5020/274,rest",
        ",4,S,L,De_Lta,-,", "Boss,02:05020/0113", ",5,S,L,Ep_Silon,-,"},
       {BOSS_113, "(Al Pha, 2:5020/113.1)", "TALVENS: Processing Boss: 2:5020/130",
        "(Be Ta, 2:5020/130.2)", "TALVENS: Processing Boss: 2:5020/198", "(Ga Mma, 2:5020/198.3)",
        "TALVENS: Processing Boss: 2:5020/274", "(De Lta, 2:5020/274.4)", BOSS_113,
        "(Ep Silon, 2:5020/113.5)"}},
      // A boss that cannot be read takes no points: they are passed over up
      // to the next Boss, Zone, Region or Host entry.
      {"unreadable Boss addresses",
       {"Boss,2:5020/113.1", ",1,S,L,Lost_One,-,", "Boss,2:5020/113.", "Boss,2:5020/113.00",
        "Boss,2:5020", "Boss,0:5020/113", "Boss,2:5020/xxx", "Boss,2:32768/1", "Boss,2:5020/113x",
        "Boss,", "Boss,:/", "Boss,2/5020:113", "Boss,-2:5020/113", "Boss,2:+5020/113",
        ",2,S,L,Lost_Two,-,"},
       {"TALVENS: Unreadable Boss: 2:5020/113.1", "TALVENS: Unreadable Boss: 2:5020/113.",
        "TALVENS: Unreadable Boss: 2:5020/113.00", "TALVENS: Unreadable Boss: 2:5020",
        "TALVENS: Unreadable Boss: 0:5020/113", "TALVENS: Unreadable Boss: 2:5020/xxx",
        "TALVENS: Unreadable Boss: 2:32768/1", "TALVENS: Unreadable Boss: 2:5020/113x",
        "TALVENS: Unreadable Boss: ", "TALVENS: Unreadable Boss: :/",
        "TALVENS: Unreadable Boss: 2/5020:113", "TALVENS: Unreadable Boss: -2:5020/113",
        "TALVENS: Unreadable Boss: 2:+5020/113"}},
      {"after an unreadable boss each of Boss, Zone, Region and Host ends the passing over",
       {"Boss,2:5020/xxx", ",1,S,L,Lost_One,-,", "Boss,2:5020/113", ",2,S,L,Found_Two,-,", "Boss,x",
        "Zone,2", ",300,S,L,Node_Entry,-,", "Point,3,S,L,Found_Three,-,", "Boss,x", "Region,50",
        ",301,S,L,Node_Entry,-,", "Point,4,S,L,Found_Four,-,", "Boss,x", "Host,5020",
        ",302,S,L,Node_Entry,-,", "Point,5,S,L,Found_Five,-,"},
       {"TALVENS: Unreadable Boss: 2:5020/xxx", BOSS_113, "(Found Two, 2:5020/113.2)",
        "TALVENS: Unreadable Boss: x", "(Found Three, 2:2/300.3)", "TALVENS: Unreadable Boss: x",
        "(Found Four, 2:50/301.4)", "TALVENS: Unreadable Boss: x", "(Found Five, 2:5020/302.5)"}},
      // The fields are read as in a nodelist; the number is a point only
      // from 1 to 32767, in digits.
      {"point numbers and fields",
       {"Boss,2:5020/113", ",0,S,L,Zero_Point,-,", ",32767,S,L,Last_Point,-,",
        ",32768,S,L,Too_Far,-,", ",08,S,L,Lead_Zero,-,", ",+8,S,L,Plus_Sign,-,",
        ",,S,L,No_Number,-,", ",1234567890,S,L,Ten_Digits,-,",
        ",9,S,L," + std::string(37, 'a') + ",-,", ",9,S,L,No_End",
        ",10,S,L," + std::string(36, 'a') + ","},
       {BOSS_113, "(Last Point, 2:5020/113.32767)", "(Lead Zero, 2:5020/113.8)",
        "(" + std::string(36, 'a') + ", 2:5020/113.10)"}},
      {"entry keywords are case-sensitive; other tokens are ignored",
       {"Boss,2:5020/113", "point,1,S,L,Lo_Wer,-,", "HUB,2,S,L,Up_Per,-,",
        "Points,3,S,L,Pl_Ural,-,", "Boss", "Point,4,S,L,Still_There,-,"},
       {BOSS_113, "(Still There, 2:5020/113.4)"}},
      {"Point entries under their node in a nodelist",
       {"Zone,2,Europe,Here,Zed_Two,-,300,", "Region,50,Russia,Here,Reg_Ion,-,300,",
        "Host,5020,Moscow,Here,Hal_Host,-,300,", "Point,1,S,L,Host_Point,-,",
        ",113,Node,Moscow,Nod_Ed,-,300,", "Point,8,S,L,Ivan_Petrov,-,",
        "Point,9,S,L,Olga_Ivanova,-,", "Hub,100,Hub,Moscow,Hu_B,-,300,", "Point,1,S,L,Hub_Point,-,",
        "Pvt,7,S,L,Pv_T,-,", "Point,2,S,L,Pvt_Point,-,", "Down,8,S,L,Do_Wn,-,",
        "Point,3,S,L,Down_Point,-,"},
       {"(Ivan Petrov, 2:5020/113.8)", "(Olga Ivanova, 2:5020/113.9)", "(Hub Point, 2:5020/100.1)",
        "(Pvt Point, 2:5020/7.2)", "(Down Point, 2:5020/8.3)"}},
      // A node entry that is passed over changes nothing.
      {"points after a node entry that is passed over",
       {"Zone,2", "Host,5020", ",113,S,L,Nod_Ed,-,", ",114,S,L," + std::string(37, 'a') + ",-,",
        ",1234567890,S,L,Ten_Digits,-,", "Point,1,S,L,Still_113,-,", ",xyz,S,L,Bad_Number,-,",
        "Point,2,S,L,No_Node,-,", ",115,S,L,Nod_Ed,-,", "Point,0,S,L,Zero_Point,-,"},
       {"(Still 113, 2:5020/113.1)"}},
      {"without a zone, net and node there is no point",
       {"Point,1,S,L,Before_All,-,", ",113,S,L,Nod_Ed,-,", "Point,2,S,L,No_Zone,-,", "Zone,2",
        "Point,3,S,L,No_Node,-,", "Zone,2x", "Host,5020", ",113,S,L,Nod_Ed,-,",
        "Point,4,S,L,Bad_Zone,-,", "Zone,2", "Host,50200", ",113,S,L,Nod_Ed,-,",
        "Point,5,S,L,Bad_Net,-,", "zone,3", "Host,5020", ",114,S,L,Nod_Ed,-,",
        "Point,6,S,L,Zone_Two,-,"},
       {"(Zone Two, 2:5020/114.6)"}},
      {"Zone, Region and Host entries list nobody and end a boss",
       {"Boss,2:5020/113", "Zone,2,Z,L,Zed_Two,-,300,", ",1,S,L,Not_A_Point,-,", "Boss,2:5020/113",
        "Region,50,R,L,Reg_Ion,-,300,", ",1,S,L,Not_A_Point,-,", "Boss,2:5020/113",
        "Host,5020,Moscow,L,Hal_Host,-,300,", ",1,S,L,Not_A_Point,-,"},
       {BOSS_113, BOSS_113, BOSS_113}},
      // A fake net: its Host entry holds the real boss as net/node, in the
      // zone of the last Zone entry.
      {"a fake net with a Zone entry",
       {"Zone,2", "Host,24100,2448/1234,Town,Hal_Host,-,300,", ",1,S,L,First_Point,-,",
        "Point,2,S,L,Second_Point,-,", "Host,24101,2448/0", ",3,S,L,Host_Point,-,",
        "Host,24102,Moscow_Net,Town,Real_Host,-,300,", ",4,S,L,A_Node,-,",
        "Point,5,S,L,Node_Point,-,"},
       {"TALVENS: Processing Boss: 2:2448/1234", "(First Point, 2:2448/1234.1)",
        "(Second Point, 2:2448/1234.2)", "TALVENS: Processing Boss: 2:2448/0",
        "(Host Point, 2:2448/0.3)", "(Node Point, 2:24102/4.5)"}},
      {"system-name fields that are no net/node",
       {"Zone,2", "Host,1,2448/,T", "Host,2,/1234,T", "Host,3,2448/12a,T", "Host,4,2:2448/1,T",
        "Host,5,2448/1/2,T", "Host,6,32768/1,T", "Host,7", "Host,8,,T"},
       {}},
  };
  // The limits are tested from both sides: point 32767 is listed and 32768 is not, a name of 36
  // letters is listed and one of 37 is not. A name also needs the comma that ends its field, so
  // the entry stopping at No_End gives nothing. A Host entry whose system name is not a plain
  // net/node, such as 2448/12a or 32768/1, is an ordinary host and prints nothing, whereas a bad
  // address in a Boss entry prints the Unreadable line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole sequence must be equal, so an extra candidate fails as surely as a lost one. In
    // the row on passed-over node entries, an overlong name or a ten-digit number leaves node 113
    // in force and Point,1 becomes 2:5020/113.1, but after the entry numbered xyz there is no
    // current node and Point,2 is not listed.
    EXPECT_EQ(feed(c.tokens), c.answer);
  }
}

// Without a Zone entry (or with zone 0) a fake net's boss is in the zone of
// this system's own address; with neither, the boss cannot be read.
TEST_F(PointlistEntry, AFakeNetWithoutAZoneTakesThisSystemsZone) {
  // The zone is looked for first in the Zone entry and then in the system's address. A zone that
  // is 0 or not a number, as in Zone,0 and Zone,x, counts as absent.
  static const struct {
    // Only the zone is taken from this address, so 3:2448/1.5 gives boss 3:2448/1234. The address
    // must be readable as a whole, though: 2:2448 has a zone but no node, and it does not help.
    const char* address;
    std::vector<std::string> tokens;
    // With no zone to be found, the Unreadable line shows the field as it stood in the Host entry,
    // 2448/1234 without a zone, and the points below it are dropped.
    std::vector<std::string> answer;
  } cases[] = {
      {"2:2448/1",
       {"Host,24100,2448/1234", ",1,S,L,First_Point,-,"},
       {"TALVENS: Processing Boss: 2:2448/1234", "(First Point, 2:2448/1234.1)"}},
      {"3:2448/1.5",
       {"Zone,0", "Host,24100,2448/1234", ",1,S,L,First_Point,-,"},
       {"TALVENS: Processing Boss: 3:2448/1234", "(First Point, 3:2448/1234.1)"}},
      {"2:2448/1",
       {"Zone,x", "Host,24100,2448/1234", ",1,S,L,First_Point,-,"},
       {"TALVENS: Processing Boss: 2:2448/1234", "(First Point, 2:2448/1234.1)"}},
      {"",
       {"Host,24100,2448/1234", ",1,S,L,Lost_Point,-,"},
       {"TALVENS: Unreadable Boss: 2448/1234"}},
      {"0:2448/1",
       {"Host,24100,2448/1234", ",1,S,L,Lost_Point,-,"},
       {"TALVENS: Unreadable Boss: 2448/1234"}},
      {"2:2448",
       {"Host,24100,2448/1234", ",1,S,L,Lost_Point,-,"},
       {"TALVENS: Unreadable Boss: 2448/1234"}},
      {"-2:2448/1",
       {"Host,24100,2448/1234", ",1,S,L,Lost_Point,-,"},
       {"TALVENS: Unreadable Boss: 2448/1234"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Set in every row, the empty one included, because the address outlives a feed and the rows
    // before would otherwise supply their zone.
    set_system_address(c.address);
    EXPECT_EQ(feed(c.tokens), c.answer);
  }
}

TEST_F(PointlistEntry, EachFileStartsWithNoBossAndDebugShowsEveryToken) {
  // The result is not looked at; the call is there to leave zone 2, net 5020, node 113 and boss
  // 2:5020/130 behind. If any of it survived into the next feed, the entries there would come out
  // as points, the first one as 2:5020/130.1.
  feed({"Zone,2", "Host,5020", ",113,S,L,Nod_Ed,-,", "Boss,2:5020/130"});
  EXPECT_EQ(feed({",1,S,L,No_Boss,-,", "Point,2,S,L,No_Node,-,"}), std::vector<std::string>{});
  // The reader is called directly from here on, not through feed, because the test wants the raw
  // console text and the entry in the real store.
  pl_start_file();
  // Switched on after the two feeds, so the debug lines belong only to the three calls captured
  // below.
  user_debug = SWITCH_ON;
  ::testing::internal::CaptureStdout();
  process_pl_line("Boss,2:5020/113");
  // A token that is no entry is ignored, yet it still gets its debug line, because the line is
  // printed before the token is examined.
  process_pl_line("stray");
  process_pl_line(",1,S,L,Jo_Smith,-,");
  std::string out = ::testing::internal::GetCapturedStdout();
  // Only the beginning is compared, which leaves room for debug lines that the store may add after
  // add_to_list. The text is streamed on failure, as a bare starts_with would report no more than
  // false.
  EXPECT_TRUE(out.starts_with("TALVENS: Debug: process_pl_line (Boss,2:5020/113)\n" + BOSS_113 +
                              "\n"
                              "TALVENS: Debug: process_pl_line (stray)\n"
                              "TALVENS: Debug: process_pl_line (,1,S,L,Jo_Smith,-,)\n"
                              "TALVENS: Debug: add_to_list (Jo Smith, 2:5020/113.1)\n"))
      << out;
  // The store keeps one list for each initial letter, and Jo Smith is filed under the surname, so
  // the entry hangs at index 'S' - 'A', which is 18. This must be an ASSERT, since the next two
  // checks read through the pointer.
  ASSERT_NE(head['S' - 'A'], nullptr);
  EXPECT_STREQ(head['S' - 'A']->name, "Smith, Jo");
  EXPECT_EQ(head['S' - 'A']->point, 1);
}

// ---- The keyword end to end ------------------------------------------------

// The four layouts, with the examples of a real list's comment lines.
const std::string BOSS_LAYOUT = nodelist_text({
    ";A Moscow Pointlist for Friday, April 11, 2008 -- Day number 102 : 09219",
    ";S   Boss,2:5020/xxx",
    ";S   ,1,Local_point,Moscow,Sysop_Name,-Unpublished-,300,",
    "Boss,2:5020/113",
    ",8,Station,Moscow,Ivan_Petrov,-Unpublished-,9600,MO",
    "Pvt,9,Quiet,Moscow,Pavel_Tihy,-Unpublished-,9600,",
    "Boss,2:5020/xxx",
    ",1,Lost,Moscow,Lost_Point,-Unpublished-,9600,",
    "Boss,2:5020/130.0@fidonet",
    "Hold,2,Held,Moscow,Hanna_Held,-Unpublished-,9600,",
    "Down,3,Down,Moscow,Denis_Down,-Unpublished-,9600,",
});
// The sample entries behind ;S would print an Unreadable Boss line if they were read, so its
// absence from the expected answer shows that comment lines are skipped. Only the underscore
// divides a name: Inna&Pavel_Azzheurovy is stored as "Azzheurovy, Inna&Pavel".
const std::string POINT_LAYOUT = nodelist_text({
    ";S   Boss,2:5020/xxx",
    ";S   Point,1,Local_point,Moscow,Sysop_Name,-Unpublished-,300,",
    "Boss,2:5020/198",
    "Point,1,Home,Moscow,Inna&Pavel_Azzheurovy,-Unpublished-,9600,",
    "Point,12,Work,Moscow,Blue_Mink,-Unpublished-,9600,",
    "Point,4,Home,Moscow,Toma,-Unpublished-,9600,",
});
// There is no Boss entry here, so no Processing Boss line is expected. The people in the Zone,
// Host, Hub and node entries must stay out of the list; only the two Point entries count, the
// second under the hub as 2:5020/100.1.
const std::string NODELIST_LAYOUT = nodelist_text({
    ";A Nodelist with its points",
    "Zone,2,Europe,Amsterdam,Willem_de_Vries,31-20-555-0000,9600,CM",
    "Host,5020,Moscow_Net,Moscow,Hal_Host,7-495-0000,9600,CM",
    ",113,Node,Moscow,Nick_Node,7-495-0113,9600,CM",
    "Point,8,Home,Moscow,Ivan_Petrov,-Unpublished-,9600,",
    "Hub,100,Hub,Moscow,Hugo_Hub,7-495-0100,9600,CM",
    "Point,1,Home,Moscow,Olga_Hub,-Unpublished-,9600,",
});
// The boss is the system name 2448/1234, and the net number 24100 does not appear in any listed
// address. With no Zone entry the result hangs on the configuration, so this text is run twice,
// once with an address line and once without.
const std::string FAKE_NET = nodelist_text({
    ";A Points24 list of net 2448",
    "Host,24100,2448/1234,Town,Hal_Host,-Unpublished-,300,",
    ",1,Point_One,Town,Paul_First,-Unpublished-,300,",
    ",2,Point_Two,Town,Petra_Second,-Unpublished-,300,",
});
// Run with address 2:2448/1 in the configuration, so that the two zones differ: the Zone entry
// wins and the point becomes 3:2448/1234.1.
const std::string FAKE_NET_ZONE = nodelist_text({
    "Zone,3,Z,L,Zed_Three,-,300,",
    "Host,24100,2448/1234,Town,Hal_Host,-Unpublished-,300,",
    ",1,Point_One,Town,Paul_First,-Unpublished-,300,",
});

// Runs the program on one pointlist for each row and checks the exit status, the full console
// output and the files left in the directory.
TEST(Pointlist, EachLayoutListsThePointsOfItsBosses) {
  static const struct {
    const char* what;
    const std::string& text;
    const char* before;               // configuration lines ahead of the pointlist line
    std::vector<std::string> answer;  // after the Pointlist File line
    // The names as stored, surname first. An empty list means that no talvens.lst may be left at
    // all.
    NAMES names;
  } cases[] = {
      {"Boss with empty keyword, Pvt, Hold and Down",
       BOSS_LAYOUT,
       "",
       {"TALVENS: Processing Boss: 2:5020/113", "TALVENS: Unreadable Boss: 2:5020/xxx",
        "TALVENS: Processing Boss: 2:5020/130"},
       {{"Petrov, Ivan", "2:5020/113.8"},
        {"Tihy, Pavel", "2:5020/113.9"},
        {"Held, Hanna", "2:5020/130.2"},
        {"Down, Denis", "2:5020/130.3"}}},
      // One-word sysops ("Toma") are refused by the store.
      {"Boss with Point keyword",
       POINT_LAYOUT,
       "buffers on\r\n",
       {"TALVENS: Processing Boss: 2:5020/198"},
       {{"Azzheurovy, Inna&Pavel", "2:5020/198.1"}, {"Mink, Blue", "2:5020/198.12"}}},
      {"Point entries under their node",
       NODELIST_LAYOUT,
       "",
       {},
       {{"Petrov, Ivan", "2:5020/113.8"}, {"Hub, Olga", "2:5020/100.1"}}},
      {"a fake net without a Zone entry",
       FAKE_NET,
       "address 2:2448/1\r\n",
       {"TALVENS: Processing Boss: 2:2448/1234"},
       {{"First, Paul", "2:2448/1234.1"}, {"Second, Petra", "2:2448/1234.2"}}},
      {"a fake net without a zone anywhere",
       FAKE_NET,
       "",
       {"TALVENS: Unreadable Boss: 2448/1234"},
       {}},
      {"a fake net with a Zone entry",
       FAKE_NET_ZONE,
       "address 2:2448/1\r\n",
       {"TALVENS: Processing Boss: 3:2448/1234"},
       {{"First, Paul", "3:2448/1234.1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The name on disk is in upper case and the configuration asks for it in lower case. The match
    // is case-blind, and the Pointlist File line shows the name as it is on disk.
    dir.write("points/PNT5020.NDL", c.text);
    // The settings have to come first, because the configuration is carried out line by line and a
    // fake net needs the address by the time its Host entry is read.
    const std::string config = std::string(c.before) + "pointlist points/pnt5020.ndl\r\n";
    RunResult run = run_config(dir, config);
    EXPECT_EQ(run.status, 0);
    // A setting echoes its own line before the pointlist's output. Only the two settings used in
    // the rows are known here, so a row with another one needs its echo added.
    std::vector<std::string> before;
    if (std::string_view(c.before).starts_with("buffers")) before = {"TALVENS: Buffering is ON"};
    if (std::string_view(c.before).starts_with("address"))
      before = {"TALVENS: Current Address: 2:2448/1"};
    // mask evens out what changes from run to run, such as the amount of memory left, so that the
    // rest can be compared word for word. The ending depends on whether any name was written.
    EXPECT_EQ(mask(run.transcript),
              banner() +
                  lines(before +
                        std::vector<std::string>{"TALVENS: Pointlist: points/pnt5020.ndl",
                                                 "TALVENS: Processing Filespec points/pnt5020.ndl",
                                                 "TALVENS: Pointlist File points/PNT5020.NDL"} +
                        c.answer) +
                  ending(!c.names.empty()));
    // The map must name everything in the directory, so a forgotten temporary file or a changed
    // pointlist fails the comparison.
    std::map<std::string, std::string> files = {{"talvens.cfg", config},
                                                {"points/PNT5020.NDL", c.text}};
    if (!c.names.empty()) files["talvens.lst"] = list_of(c.names);
    EXPECT_EQ(dir.files(), files);
  }
}

// Every match is read, in search order, each from a fresh start: the boss
// of one file does not reach into the next.  A file specification that matches nothing
// gives its Processing line and a warning.
TEST(Pointlist, EveryMatchIsReadInSearchOrderFromAFreshStart) {
  ScratchDir dir;
  const std::string first = nodelist_text({"Boss,2:5020/113", ",1,S,L,Ann_First,-,"});
  // Opens with a point before any Boss entry. If the boss of the file read before it were still in
  // force, No_Boss would be listed as 2:5020/113.2.
  const std::string second =
      nodelist_text({",2,S,L,No_Boss,-,", "Boss,2:5020/130", ",3,S,L,Bob_Second,-,"});
  // Does the same with a Point entry, which would become 2:5020/130.4 under the boss of the second
  // file.
  const std::string tenth =
      nodelist_text({"Point,4,S,L,No_Node,-,", "Boss,2:5020/198", ",5,S,L,Cy_Tenth,-,"});
  // The files are created in an order that is not the search order, so the expected sequence
  // cannot come from the directory by chance. The search compares numbers by value and ignores
  // case: Pnt1, PNT2, pnt10, where plain text order would put 10 before 2.
  dir.write("nl/PNT2.NDL", second);
  dir.write("nl/pnt10.ndl", tenth);
  dir.write("nl/Pnt1.ndl", first);
  // Holds a valid boss and point, so it would show up in the output if the file specification let
  // it through.
  dir.write("nl/other.txt", first);
  // The first specification uses a backslash, the second a slash. Both work, and the console lines
  // keep the separator as it was written.
  const std::string config = "pointlist nl\\pnt*.ndl\r\npointlist nl/*.zip\r\n";
  RunResult run = run_config(dir, config);
  // A specification without a match is only a warning; the run still succeeds and writes the names
  // from the first line.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      mask(run.transcript),
      banner() +
          lines({"TALVENS: Pointlist: nl\\pnt*.ndl", "TALVENS: Processing Filespec nl\\pnt*.ndl",
                 "TALVENS: Pointlist File nl\\Pnt1.ndl", "TALVENS: Processing Boss: 2:5020/113",
                 "TALVENS: Pointlist File nl\\PNT2.NDL", "TALVENS: Processing Boss: 2:5020/130",
                 "TALVENS: Pointlist File nl\\pnt10.ndl", "TALVENS: Processing Boss: 2:5020/198",
                 "TALVENS: Pointlist: nl/*.zip", "TALVENS: Processing Filespec nl/*.zip",
                 "TALVENS: Warning: Nothing Found For nl/*.zip"}) +
          ending(true));
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {"talvens.cfg", config},
                             {"nl/PNT2.NDL", second},
                             {"nl/pnt10.ndl", tenth},
                             {"nl/Pnt1.ndl", first},
                             {"nl/other.txt", first},
                             {"talvens.lst", list_of({{"First, Ann", "2:5020/113.1"},
                                                      {"Second, Bob", "2:5020/130.3"},
                                                      {"Tenth, Cy", "2:5020/198.5"}})},
                         }));
}

// Of a week's pointlists of one name but for their last three characters
// (POINTS.362 and POINTS.003, in any case) only the one last modified is
// read, on equal times the first in search order, as of a week's
// nodelists; the others pass silently.  An archive named with a letter and
// two digits is a week's list too; every other match is read.
TEST(Pointlist, OfAWeeksListsOfOneNameTheNewestIsRead) {
  static const struct {
    const char* what;
    std::vector<std::string> files;  // each file's boss tells which was read
    // Runs parallel to files, entry for entry; 7 * 24 is a week. Equal numbers give exactly equal
    // times, which the tie rows rely on.
    std::vector<int> hours_old;      // of each file
    std::vector<std::string> read;   // in search order
  } cases[] = {
      {"this week's beside last week's", {"POINTS.362", "POINTS.003"}, {7 * 24, 0}, {"POINTS.003"}},
      {"the other way round", {"POINTS.362", "POINTS.003"}, {0, 7 * 24}, {"POINTS.362"}},
      {"on equal times the first in search order", {"POINTS.362", "POINTS.003"}, {5, 5},
       {"POINTS.003"}},
      {"case-blind", {"points.355", "Points.362", "POINTS.003"}, {2, 1, 3}, {"Points.362"}},
      {"names of other kinds are each read",
       {"PNT5020.362", "PNT5030.355", "PNT5020.355", "POINTS.NDL", "POINTS.ZIP", "POINT.362"},
       {1, 1, 0, 0, 0, 0},
       {"PNT5020.355", "PNT5030.355", "POINT.362", "POINTS.NDL", "POINTS.ZIP"}},
      {"an archive of last week", {"POINTS.Z55", "POINTS.362"}, {7 * 24, 0}, {"POINTS.362"}},
      {"a plain file named like an archive", {"POINTS.Z55", "POINTS.362"}, {7 * 24, 0},
       {"POINTS.362", "POINTS.Z55"}},
      {"one list alone", {"POINTS.362"}, {7 * 24}, {"POINTS.362"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::map<std::string, std::string> files;
    // Taken once for the row, because a new reading for each file would make files of the same age
    // differ slightly.
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      // The position in the row is built into the boss and the sysop. In the first row POINTS.003
      // is the second file, so reading it shows boss 2:5020/2 and lists "Point2, Pat". Whether
      // POINTS.Z55 counts as an archive depends on its content: with this plain text in it, it is
      // read as a list of its own beside POINTS.362.
      std::string text = nodelist_text({"Boss,2:5020/" + std::to_string(i + 1),
                                        ",1,S,L,Pat_Point" + std::to_string(i + 1) + ",-,"});
      // The archive is never opened: only its first bytes are looked at.
      if (std::string(c.what).starts_with("an archive") && c.files[i].ends_with("Z55"))
        text = std::string("PK\3\4\x14\0\0\0", 8);
      files["pl/" + c.files[i]] = text;
      dir.write("pl/" + c.files[i], text);
      // Must come after the write, which sets the time to the present.
      std::filesystem::last_write_time(dir.at("pl/" + c.files[i]),
                                       now - std::chrono::hours(c.hours_old[i]));
    }
    const std::string config = "pointlist pl/*.*\r\n";
    files["talvens.cfg"] = config;
    RunResult run = run_config(dir, config);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> answer = {"TALVENS: Pointlist: pl/*.*",
                                       "TALVENS: Processing Filespec pl/*.*"};
    std::vector<std::pair<std::string, std::string>> names;
    // Builds the expected output from the names in search order. A name in read has to appear in
    // files with the same spelling, because its position there gives the boss number.
    for (const std::string& read : c.read) {
      const std::size_t i = static_cast<std::size_t>(
          std::find(c.files.begin(), c.files.end(), read) - c.files.begin());
      answer.push_back("TALVENS: Pointlist File pl/" + read);
      answer.push_back("TALVENS: Processing Boss: 2:5020/" + std::to_string(i + 1));
      names.emplace_back("Point" + std::to_string(i + 1) + ", Pat",
                         "2:5020/" + std::to_string(i + 1) + ".1");
    }
    EXPECT_EQ(mask(run.transcript), banner() + lines(answer) + ending(true));
    // The files are read in an order that need not be that of the names. In the row of other kinds
    // PNT5020.355, the third file, is read first and gives Point3, followed by Point2 from
    // PNT5030.355.
    std::sort(names.begin(), names.end());
    files["talvens.lst"] = list_of(names);
    EXPECT_EQ(dir.files(), files);
  }
}

TEST(Pointlist, DebugShowsTheCallAndEveryTokenButComments) {
  ScratchDir dir;
  // The only entry outside the comments is a boss without points. One process_pl_line call is
  // therefore expected, and the list file ends up empty.
  const std::string pointlist =
      nodelist_text({";S Boss,2:5020/1", "Boss,2:5020/113", ";S ,1,S,L,Not_Me,-,"});
  dir.write("PNT.NDL", pointlist);
  const std::string config = "debug on\r\npointlist PNT.NDL\r\n";
  RunResult run = run_config(dir, config);
  EXPECT_EQ(run.status, 0);
  // The getline that fetched "debug on" is not shown, since debug was still off at that time. The
  // last one finds the end of the configuration. An empty talvens.lst is deleted with a warning,
  // and the exit code is still 0.
  EXPECT_EQ(mask(run.transcript),
            banner() +
                lines({"TALVENS: Debug is ON", "TALVENS: Debug: getline",
                       "TALVENS: Pointlist: PNT.NDL", "TALVENS: Debug: process_pointlist (PNT.NDL)",
                       "TALVENS: Processing Filespec PNT.NDL", "TALVENS: Pointlist File PNT.NDL",
                       "TALVENS: Debug: process_pl_line (Boss,2:5020/113)",
                       "TALVENS: Processing Boss: 2:5020/113", "TALVENS: Debug: getline",
                       "TALVENS: Memory Left: #", "TALVENS: Debug: write_file (talvens.lst)",
                       "TALVENS: Writing File talvens.lst",
                       "TALVENS: Warning: Nothing Written To File talvens.lst, Deleting",
                       "TALVENS: Debug: myexit (0)"}) +
                success_tail());
}

// The failures that end the run, reached by failing the N-th call of a kind,
// and the spill that cures a first failed buffer allocation.  The config
// stream is still open while a pointlist is read, so the first close is the
// pointlist's, and the second open.
TEST(Pointlist, FailuresEndTheRunWithTheirOwnCodes) {
  const std::string pointlist = nodelist_text({"Boss,2:5020/113", ",1,S,L,Ann_Point,-,"});
  const struct {
    const char* what;
    const char* before;  // configuration lines ahead of the pointlist line
    // Handed to run_in_child, so that the fault is set for that one run. The counts are tied to
    // the order of calls in the program: an added open, close or allocation before the pointlist's
    // own shifts the failure to another place.
    std::function<void()> setup;
    // Shows how far the run got. A failed buffer stops it before the Pointlist File line, a failed
    // open or attach just after it, and a failed close only when the boss has already been
    // processed.
    std::vector<std::string> answer;  // after the Processing Filespec line
    // Ends the console output with the exit code and the system's error text, while the process
    // status is 1 in each failing row.
    std::string tail;
    int status;
    NAMES names;  // the list file left, if any
  } cases[] = {
      {"56: no buffer even after the spill",
       "buffers on\r\n",
       [] { set_memory_ceiling(10000); },
       {"TALVENS: Not Enough Free Memory, Writing Temp File", "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.000",
        "TALVENS: Warning: Nothing Written To File $talven$.000, Deleting",
        "TALVENS: Error: Unable To Allocate Buffer Memory In Process Pointlist"},
       failure_tail(56, "No such file or directory"),
       1,
       {}},
      {"57: open",
       "",
       [] { faults.open = 2; },
       {"TALVENS: Pointlist File PNT.NDL",
        "TALVENS: Error: Unable To Open Pointlist PNT.NDL In Process Pointlist"},
       failure_tail(57, "Permission denied"),
       1,
       {}},
      {"58: attach",
       "buffers on\r\n",
       [] { faults.attach = 1; },
       {"TALVENS: Pointlist File PNT.NDL",
        "TALVENS: Error: Unable To Attach Buffer To Pointlist In Process Pointlist"},
       failure_tail(58, "Invalid argument"),
       1,
       {}},
      {"59: close",
       "buffers on\r\n",
       [] { faults.close = 1; },
       {"TALVENS: Pointlist File PNT.NDL", "TALVENS: Processing Boss: 2:5020/113",
        "TALVENS: Error: Unable To Close Pointlist PNT.NDL In Process Pointlist"},
       failure_tail(59, "Input/output error"),
       1,
       {}},
      // The fifth allocation is the pointlist's buffer, after the private
      // list's buffer, its entry, its name and the store's name index.
      {"a failed buffer is cured by a spill",
       "buffers on\r\npvtlist p.txt\r\n",
       [] { faults.alloc = 5; },
       {"TALVENS: Not Enough Free Memory, Writing Temp File", "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.000", "TALVENS: Pointlist File PNT.NDL",
        "TALVENS: Processing Boss: 2:5020/113", "TALVENS: Memory Left: #",
        "TALVENS: Memory Left: #", "TALVENS: Writing File $talven$.001",
        "TALVENS: Combining Files $talven$.000 $talven$.001 to talvens.lst"},
       success_tail(),
       0,
       {{"Smith, John", "2:250/1"}, {"Point, Ann", "2:5020/113.1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("PNT.NDL", pointlist);
    // Written for every row although only the last one has a pvtlist line, so it belongs to the
    // expected files in every row. In that last row John Smith is in the store when the buffer
    // fails, is spilled to $talven$.000, and is later combined with Ann Point from $talven$.001.
    dir.write("p.txt", "John Smith!2:250/1\r\n");
    const std::string config = c.before + std::string("pointlist PNT.NDL\r\n");
    // run_in_child is given only a directory and the arguments, so the configuration has to be on
    // disk before the call.
    dir.write("talvens.cfg", config);
    RunResult run = run_in_child(dir.path(), {"talvens.cfg"}, c.setup);
    EXPECT_EQ(run.status, c.status);
    const std::vector<std::string> before = settings_echo(c.before);
    EXPECT_EQ(mask(run.transcript),
              banner() +
                  lines(before +
                        std::vector<std::string>{"TALVENS: Pointlist: PNT.NDL",
                                                 "TALVENS: Processing Filespec PNT.NDL"} +
                        c.answer) +
                  c.tail);
    std::map<std::string, std::string> files = {
        {"talvens.cfg", config}, {"PNT.NDL", pointlist}, {"p.txt", "John Smith!2:250/1\r\n"}};
    // A run that fails leaves no list, not even in the close row, where Ann Point had already been
    // read. The temporary files are missing from the map too, so they must be gone after success
    // and failure alike.
    if (!c.names.empty()) files["talvens.lst"] = list_of(c.names);
    EXPECT_EQ(dir.files(), files);
  }
}

}  // namespace
}  // namespace talvens::test
