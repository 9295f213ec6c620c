// Nodelist entries: which tokens are entries, the fields taken from them,
// the addresses built and the tracking of the zone and net in force.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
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

// Hands hand-written tokens to process_nl_line one at a time and checks what comes out: the
// processing lines, the name and address candidates, and the zone and net texts the parser keeps
// between tokens in proc_nl_zone and proc_nl_net. Each table row first puts those two texts in
// place with track, then runs its tokens in order through feed, and last compares the texts left
// behind. The second test goes further down the same path, to the debug output and the entry
// stored under head.
class NodelistEntry : public EntryTest {
 protected:
  // Feeds the tokens and keeps the entry parser's lines and candidates.
  static std::vector<std::string> feed(const std::vector<std::string>& tokens) {
    // The tokens run in one traced call, so each entry sees the zone and net left by those before
    // it, and processing lines and candidates come back in one list, in the order they arose.
    return traced_candidates([&] {
      for (const std::string& token : tokens) process_nl_line(token);
    });
  }

  // Writes the tracked texts directly, so no Zone or Host entry adds lines to the answer. Both
  // texts must fit the parser's fields with their ending null; the longest in the table has nine
  // characters.
  static void track(const char* zone, const char* net) {
    std::strcpy(proc_nl_zone, zone);
    std::strcpy(proc_nl_net, net);
  }
};

// The rows show which texts an entry moves: Zone sets both zone and net, Region and Host only the
// net, and the node kinds neither. After "Zone,3" the token ",7" therefore becomes 3:3/7, while
// "Region,24" in zone 2 makes ",5" into 2:24/5.
TEST_F(NodelistEntry, KindsGiveTheirAddressesAndMoveTheTracking) {
  // The two lengths pin the limit from both sides. The longer one also stands in a "Zone,4" entry,
  // where zone 2 must stay in force: a dropped entry does not move the tracking.
  const std::string a36(36, 'a'), a37(37, 'a');
  static const struct {
    const char* what;
    const char* zone;  // tracked before the tokens
    const char* net;
    std::vector<std::string> tokens;
    // Processing lines and candidates in order; an empty list means that the tokens must give
    // neither.
    std::vector<std::string> answer;
    // Compared as text, not as a number, so that a net written "0250" must keep its leading zero.
    const char* zone_after;
    const char* net_after;
  } cases[] = {
      {"zone, host and node",
       "",
       "",
       {"Zone,2,Europe,Here,Zed_Two,-Unpublished-,300,CM", "Host,250,Net,Town,Hal_Host,1-1,9600,",
        ",100,Sys,Town,First_Last,1-2,9600,CM"},
       {"TALVENS: Processing Zone: 2", "(Zed Two, 2:2/0)", "TALVENS: Processing Net: 250",
        "(Hal Host, 2:250/0)", "(First Last, 2:250/100)"},
       "2",
       "250"},
      {"nodes after a zone take its number as their net",
       "1",
       "10",
       {"Zone,3,Z,L,Zoe_Three,-,300,", ",7,S,L,Ann_Seven,-,300,"},
       {"TALVENS: Processing Zone: 3", "(Zoe Three, 3:3/0)", "(Ann Seven, 3:3/7)"},
       "3",
       "3"},
      {"a region is addressed in the zone in force",
       "2",
       "2",
       {"Region,24,R,L,Rita_Reg,-,300,", ",5,S,L,Ned_Five,-,300,"},
       {"TALVENS: Processing Region: 24", "(Rita Reg, 2:24/0)", "(Ned Five, 2:24/5)"},
       "2",
       "24"},
      {"hub, pvt, hold and down are nodes",
       "2",
       "250",
       {"Hub,10,S,L,Hu_B,-,300,", "Pvt,11,S,L,Pv_T,-Unpublished-,300,", "Hold,12,S,L,Ho_L,-,300,",
        "Down,13,S,L,Do_W,-,300,"},
       {"(Hu B, 2:250/10)", "(Pv T, 2:250/11)", "(Ho L, 2:250/12)", "(Do W, 2:250/13)"},
       "2",
       "250"},
      {"keywords are case-sensitive",
       "2",
       "250",
       {"zone,5,Z,L,Lo_Zone,-,300,", "HOST,6,S,L,Up_Host,-,300,", "hub,7,S,L,Lo_Hub,-,300,",
        "Boss,2:5020/113", "Point,1,S,L,Po_Int,-,300,"},
       {},
       "2",
       "250"},
      {"comment lines and their words",
       "2",
       "250",
       {";S", "Some,", "words,of,a,comment,line,", ";A,1,2,3,Not_Me,5,"},
       {},
       "2",
       "250"},
      // A token in which field 5 is not ended by ',' is no entry at all.
      {"field 5 not ended",
       "2",
       "250",
       {"Zone,", "Zone,7", "Zone,7,S,L,Sy_Sop", "Hub,", ",9,S,L,No_End", "Host,8,S,L"},
       {},
       "2",
       "250"},
      {"a sysop field of 36 characters is handed on, 37 drop the entry",
       "2",
       "250",
       {",1,S,L," + a36 + ",", ",2,S,L," + a37 + ",", "Zone,4,S,L," + a37 + ","},
       {"(" + a36 + ", 2:250/1)"},
       "2",
       "250"},
      {"a number of 9 characters is accepted, 10 drop the entry",
       "2",
       "250",
       {",123456789,S,L,Nine_Digits,-,", "Host,1234567890,S,L,Ten_Digits,-,",
        "Region,1234567890,S,L,Ten_Digits,-,"},
       {"(Nine Digits, 2:250/123456789)"},
       "2",
       "250"},
      {"every underscore is a blank, nothing else changes",
       "2",
       "250",
       {",1,S,L,Anna_Maria_Last,-,", ",2,S,L,Terry__Smith,-,", ",3,S,L,_lead_&_(x),-,",
        ",4,S,L,,-,"},
       {"(Anna Maria Last, 2:250/1)", "(Terry  Smith, 2:250/2)", "( lead & (x), 2:250/3)",
        "(, 2:250/4)"},
       "2",
       "250"},
      {"numbers are used as written",
       "2",
       "250",
       {"Host,0250,S,L,Lead_Zero,-,", ",007,S,L,Bond_James,-,", ",,S,L,No_Number,-,"},
       {"TALVENS: Processing Net: 0250", "(Lead Zero, 2:0250/0)", "(Bond James, 2:0250/007)",
        "(No Number, 2:0250/)"},
       "2",
       "0250"},
      {"an empty number still moves the tracking",
       "2",
       "250",
       {"Zone,,S,L,Zed_Empty,-,", ",5,S,L,Nil_Net,-,"},
       {"TALVENS: Processing Zone: ", "(Zed Empty, :/0)", "(Nil Net, :/5)"},
       "",
       ""},
      {"before any zone the empty texts are used",
       "",
       "",
       {",5,S,L,Ann_Early,-,"},
       {"(Ann Early, :/5)"},
       "",
       ""},
      // Three numbers of nine characters: the address is handed on whole.
      {"an address longer than its field",
       "123456789",
       "987654321",
       {",555555555,S,L,Long_Address,-,", "Region,444444444,S,L,Region_Long,-,"},
       {"(Long Address, 123456789:987654321/555555555)", "TALVENS: Processing Region: 444444444",
        "(Region Long, 123456789:444444444/0)"},
       "123456789",
       "444444444"},
      {"blanks after field 5 have made a shorter token",
       "2",
       "250",
       {",6,S,L,Cut_Token,1-2,9600,CM,XA,H96"},
       {"(Cut Token, 2:250/6)"},
       "2",
       "250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each row, since the row before has left its own zone and net behind.
    track(c.zone, c.net);
    EXPECT_EQ(feed(c.tokens), c.answer);
    EXPECT_STREQ(proc_nl_zone, c.zone_after);
    EXPECT_STREQ(proc_nl_net, c.net_after);
  }
}

TEST_F(NodelistEntry, EntriesReachTheStoreAndDebugShowsEveryToken) {
  track("2", "250");
  // Must be on before the first token, because even ";S", which gives no entry, is expected to
  // show its debug line.
  user_debug = SWITCH_ON;
  ::testing::internal::CaptureStdout();
  process_nl_line(";S");
  process_nl_line(",1,S,L,Jo_Smith,-,");
  // Ends the capture before any check, so that failure messages reach the real output.
  std::string out = ::testing::internal::GetCapturedStdout();
  // Only the start of the output is fixed; whatever follows the add_to_list line is left open. The
  // name is still in its written order there.
  EXPECT_TRUE(
      out.starts_with("TALVENS: Debug: process_nl_line (;S)\n"
                      "TALVENS: Debug: process_nl_line (,1,S,L,Jo_Smith,-,)\n"
                      "TALVENS: Debug: add_to_list (Jo Smith, 2:250/1)\n"))
      << out;
  // The list is chosen by the first letter of the turned name: "Smith, Jo" gives 'S' - 'A', index
  // 18. The assertion ends the test on an empty list, before the lines below would read through a
  // null pointer.
  ASSERT_NE(head['S' - 'A'], nullptr);
  EXPECT_STREQ(head['S' - 'A']->name, "Smith, Jo");
  // The address handed on as the text "2:250/1" is held in the store as three separate numbers.
  EXPECT_EQ(head['S' - 'A']->zone, 2);
  EXPECT_EQ(head['S' - 'A']->net, 250);
  EXPECT_EQ(head['S' - 'A']->node, 1);
}

}  // namespace
}  // namespace talvens::test
