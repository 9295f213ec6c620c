// The exclusions: address masks against addresses, names in both forms,
// and the same answers for a list line as for an entry in memory.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

// Checks which list entries get left out, by address mask or by name, first by asking the
// exclusion functions directly and then through a merge of spill files. Texts are parsed into a
// mask or a name key, the result is added to the exclusions held, and entries are then looked up
// by name and address or as a finished list line. What is held outlives the call that added it, so
// the fixture resets the run state around each of its tests. The merge test works in a child
// instead, and judges by its transcript, its exit status and the files left behind.
class Exclusions : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    memory_init(MEMORY_MODEL::host);
  }
  void TearDown() override { reset_run_state(); }
};

struct ADDRESS {
  std::int16_t zone, net, node, point;
  std::string written() const {
    // Point 0 is not spelled out, so {1, 234, 56, 0} becomes 1:234/56 and {1, 234, 56, 7} becomes
    // 1:234/56.7.
    std::string text =
        std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
    return point == 0 ? text : text + "." + std::to_string(point);
  }
};

// Whether an entry of no excluded name at `a` is left out, asked of the
// entry and of its list line, which must agree.
bool left_out(const ADDRESS& a) {
  const bool entry = excluded("Nobody, Here", a.zone, a.net, a.node, a.point);
  const std::string line = list_line("Nobody, Here", a.written());
  // A disagreement fails the test but does not stop it, and the answer for the entry in memory is
  // the one returned.
  EXPECT_EQ(line_excluded(line.data()), entry) << a.written();
  return entry;
}

TEST_F(Exclusions, MasksCoverTheirPlacesAndEveryPlaceAfterAStar) {
  // The order matters: the letters of each case below stand for these places, so a new address
  // needs a letter in every row.
  const ADDRESS addresses[] = {
      {2, 5020, 1, 0},          {2, 5020, 1, 3},  {2, 5021, 1, 0}, {1, 234, 56, 0},
      {1, 234, 56, 7},          {1, 234, 560, 0}, {1, 234, 0, 0},  {1, 2340, 56, 0},
      {32767, 32767, 32767, 0}, {3, 0, 0, 0},
  };
  static const struct {
    const char* mask;
    const char* covered;  // one letter per address above: y covered, n not
  } cases[] = {
      {"*", "yyyyyyyyyy"},
      {"*:*/*.*", "yyyyyyyyyy"},
      {"2:*", "yyynnnnnnn"},
      {"2:*/*", "yyynnnnnnn"},
      {"2:5020/*", "yynnnnnnnn"},
      {"2:5020/1.*", "yynnnnnnnn"},
      {"2:5020/1", "ynnnnnnnnn"},
      {"2:5020/1.3", "nynnnnnnnn"},
      {"1:234/56", "nnnynnnnnn"},
      {"1:234/56.0", "nnnynnnnnn"},  // point 0 is the node itself
      {"01:0234/056", "nnnynnnnnn"},
      {"1:234/56.*", "nnnyynnnnn"},
      {"1:234/56.7", "nnnnynnnnn"},
      {"1:234/*", "nnnyyyynnn"},
      {"1:*", "nnnyyyyynn"},
      {"32767:32767/32767", "nnnnnnnnyn"},
      {"32767:32767/32767.32767", "nnnnnnnnnn"},
      {"3:0/0", "nnnnnnnnny"},
      {"0:*", "nnnnnnnnnn"},  // zone 0 is never listed
      {"4:*", "nnnnnnnnnn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    // Masks add up, so without this reset the 2:* row would still be covered by the * before it.
    exclusions_reset();
    ADDRESS_MASK mask;
    ASSERT_TRUE(parse_mask(c.mask, mask));
    ASSERT_TRUE(exclude_mask(mask));
    std::string covered;
    for (const ADDRESS& a : addresses) covered += left_out(a) ? 'y' : 'n';
    EXPECT_EQ(covered, c.covered);
  }
}

TEST_F(Exclusions, SeveralMasksOfEveryDepthAreEachFound) {
  for (const char* text : {"2:*", "1:234/*", "1:234/56", "1:300/1.*", "1:400/1.2"}) {
    ADDRESS_MASK mask;
    ASSERT_TRUE(parse_mask(text, mask));
    ASSERT_TRUE(exclude_mask(mask));
    ASSERT_TRUE(exclude_mask(mask));  // held once
  }
  EXPECT_TRUE(left_out({2, 1, 1, 0}));
  EXPECT_TRUE(left_out({1, 234, 9, 9}));
  EXPECT_TRUE(left_out({1, 300, 1, 5}));
  EXPECT_TRUE(left_out({1, 400, 1, 2}));
  // The mask 1:400/1.2 names one point, and the node itself, point 0, stays listed.
  EXPECT_FALSE(left_out({1, 400, 1, 0}));
  EXPECT_FALSE(left_out({1, 300, 2, 0}));
  EXPECT_FALSE(left_out({3, 234, 56, 0}));
}

TEST_F(Exclusions, TextsThatSpellNoMask) {
  // A mask may stop early only at a star or after the node, so 2:* is good but 2:5020 is not.
  // After a star only stars may follow, numbers end at 32767, and blanks, signs and domains are
  // refused.
  for (const char* text : {"2:5020/abc",
                           "2:5020",
                           "2",
                           "2:",
                           "2:5020/",
                           "2:5020/1.",
                           "2:5020/1.2.3",
                           "2:*/5",
                           "1:234/*.5",
                           "*:1/1",
                           "2:5020/1@fidonet",
                           "2:5020/*@fidonet",
                           "32768:1/1",
                           "2:5020/1 x",
                           "2: 5020/1",
                           "2:5020/1.32768",
                           "99999999999:1/1",
                           "-1:2/3",
                           "2:5020/**",
                           "2/5020:1",
                           ""}) {
    ADDRESS_MASK mask;
    EXPECT_FALSE(parse_mask(text, mask)) << text;
  }
}

TEST_F(Exclusions, NamesInEitherFormAndAnyCaseAreOneName) {
  for (const char* text :
       {"John Smith", "Smith, John", "  john   SMITH ", "SMITH,   john  ", "sMiTh, JoHn"}) {
    NAME_KEY key;
    ASSERT_TRUE(listed_name(text, key)) << text;
    ASSERT_TRUE(exclude_name(key));
  }
  NAME_KEY other;
  // The last word typed is the surname, so this is held as Jones, Mary Ann and does not match Ann
  // Jones, Mary.
  ASSERT_TRUE(listed_name("Mary Ann Jones", other));
  ASSERT_TRUE(exclude_name(other));
  // No mask is held in this test, so the name alone decides.
  EXPECT_TRUE(excluded("Smith, John", 1, 1, 1, 0));
  EXPECT_TRUE(excluded("SMITH, JOHN", 1, 1, 1, 0));
  EXPECT_TRUE(excluded("Jones, Mary Ann", 1, 1, 1, 0));
  for (const char* name : {"Smith, Johnny", "Smith, Jo", "Smith, John Jr", "Smith John",
                           "John, Smith", "Ann Jones, Mary"})
    EXPECT_FALSE(excluded(name, 1, 1, 1, 0)) << name;
  const std::string line = list_line("sMITH, jOHN", "2:2/2");
  EXPECT_TRUE(line_excluded(line.data()));
  // In a list line the name is padded with blanks, and a shorter name that begins a held one must
  // still not match.
  EXPECT_FALSE(line_excluded(list_line("Smith, Jo", "2:2/2").data()));
}

TEST_F(Exclusions, NamesNoEntryCouldBear) {
  for (std::string text :
       {"John", "Smith,John", "Smith,", ", ", "J\x81rgen Smith", "Smith 9Lives"}) {
    NAME_KEY key;
    EXPECT_FALSE(listed_name(text, key)) << text;
  }
  // 35 characters are kept; turned, this one is 36.
  NAME_KEY key;
  // As typed this is 16 + 1 + 18 = 35 characters, but turning it adds a comma: 18 + 2 + 16 = 36.
  EXPECT_FALSE(listed_name(std::string(16, 'a') + " " + std::string(18, 'b'), key));
  EXPECT_TRUE(listed_name(std::string(15, 'a') + " " + std::string(18, 'b'), key));
  // Already in list form, so nothing is added: 7 + 28 = 35.
  EXPECT_TRUE(listed_name("Smith, " + std::string(28, 'j'), key));
  EXPECT_FALSE(listed_name("Smith, " + std::string(29, 'j'), key));
}

TEST_F(Exclusions, TenThousandNamesAreEachFoundByTheirHash) {
  for (int i = 0; i < 10000; ++i) {
    NAME_KEY key;
    ASSERT_TRUE(listed_name("Given" + std::to_string(i) + " Sur" + std::to_string(i * 7), key));
    ASSERT_TRUE(exclude_name(key));
  }
  for (int i = 0; i < 10000; ++i) {
    EXPECT_TRUE(
        excluded("Sur" + std::to_string(i * 7) + ", Given" + std::to_string(i), 1, 1, 1, 0));
    // Held surnames carry multiples of 7, so i * 7 + 1 never meets one: Sur8, Given1 is absent
    // although Sur7, Given1 is held.
    EXPECT_FALSE(
        excluded("Sur" + std::to_string(i * 7 + 1) + ", Given" + std::to_string(i), 1, 1, 1, 0));
  }
  EXPECT_FALSE(excluding() && excluded("Nobody, Here", 1, 1, 1, 0));
  exclusions_reset();
  EXPECT_FALSE(excluding());
  EXPECT_EQ(memory_in_use(), 0u);
}

// Spill files as a run leaves them, merged into out.lst with the masks
// given held; its transcript ends with the count of entries left out.
RunResult merge_excluding(ScratchDir& dir, const std::vector<std::string>& spills,
                          const std::vector<const char*>& masks) {
  return capture_in_child([&] {
    // The exit codes 9 and 8 tell a failed setup from a failed merge, since the caller expects
    // status 0.
    if (chdir(dir.path().c_str()) != 0) _exit(9);
    reset_run_state();
    for (const char* text : masks) {
      ADDRESS_MASK mask;
      if (!parse_mask(text, mask) || !exclude_mask(mask)) _exit(8);
    }
    for (std::size_t i = 0; i < spills.size(); ++i) {
      STREAM* s = stream_open(spill_name(static_cast<int>(i)), STREAM_MODE::write_binary);
      stream_write(s, spills[i]);
      stream_close(s);
      // The merge finds its spills by these numbers, and their order is the order of sighting,
      // oldest first.
      spill_files.push_back(static_cast<int>(i));
    }
    merge_temps("out.lst");
    // The count is printed because the child's variables cannot be read from the test.
    console("left out %lu", excluded_entries);
    end_process(0);
  });
}

// Only the output leaves entries out.  Were a spill or a merge between
// spills to drop a line, a later sighting of its name at an address no mask
// covers would come back with its own spelling instead of the first.
TEST(ExclusionsInTheMerge, OnlyTheOutputLeavesEntriesOut) {
  const std::string ann = list_line("Able, Ann", "2:2/2");
  // Sightings of one name merge to the first spelling and the last address, and the mask is put to
  // that result. In "two" John ends at 1:1/5 and goes; in "three" he ends at 2:2/2 and stays. In
  // "four" the two spellings of Smith, Jo become one entry, so four lines count as three left out.
  static const struct {
    const char* what;
    std::vector<std::string> spills;
    std::string out;  // empty: no file
    const char* left_out;
  } cases[] = {
      {"one spill, copied", {ann + list_line("Smith, John", "1:1/1")}, ann, "left out 1"},
      {"two",
       {list_line("Smith, John", "2:2/2") + ann, list_line("SMITH, JOHN", "1:1/5")},
       ann,
       "left out 1"},
      {"three",
       {list_line("Smith, John", "1:1/1"), ann, list_line("SMITH, JOHN", "2:2/2")},
       ann + list_line("Smith, John", "2:2/2"),
       "left out 0"},
      {"four, all left out",
       {list_line("Smith, John", "1:1/1"), list_line("Smith, Jo", "1:1/2"),
        list_line("Smith, J", "1:1/3"), list_line("SMITH, JO", "1:1/4")},
       "",
       "left out 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    RunResult run = merge_excluding(dir, c.spills, {"1:1/*"});
    EXPECT_EQ(run.status, 0) << run.transcript;
    EXPECT_TRUE(run.transcript.ends_with(std::string(c.left_out) + "\n")) << run.transcript;
    std::map<std::string, std::string> files;
    if (!c.out.empty()) files["out.lst"] = c.out;
    // Comparing the whole directory also shows that no spill file remains.
    EXPECT_EQ(dir.files(), files);
    EXPECT_EQ(run.transcript.find("Nothing Written To File out.lst, Deleting") != std::string::npos,
              c.out.empty());
  }
}

}  // namespace
}  // namespace talvens::test
