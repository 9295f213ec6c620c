// Real lists that sysops keep, read where they lie: the Moscow pointlist, a
// net segment without a Zone entry, and the nodelists of two weeks of 1996.
// Each test skips when the directory of real files is not there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace talvens::test {
namespace {

namespace fs = std::filesystem;

const fs::path REALDATA = TALVENS_REALDATA_DIR;

bool missing(const char* file) { return !fs::is_regular_file(REALDATA / file); }

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

RunResult run_config(const ScratchDir& dir, const std::string& config) {
  dir.write("talvens.cfg", config);
  return run_talvens(dir.path(), {"talvens.cfg"});
}

// 47 Boss entries and 765 Point entries; the store refuses the 44 one-word
// sysops and "Blue_Mink_(died)" (surname first it begins with '('), and 47
// further sightings of names already listed only move them: 673 names.
TEST(RealData, MoscowPointlistHandsEveryPointToTheStore) {
  if (missing("fidoip/PNT5020.NDL")) GTEST_SKIP() << "no fidoip/PNT5020.NDL";
  const std::string pointlist = (REALDATA / "fidoip/PNT5020.NDL").string();
  ScratchDir traced, plain;
  RunResult debug = run_config(traced, "debug on\r\npointlist " + pointlist + "\r\n");
  ASSERT_EQ(debug.status, 0);
  EXPECT_EQ(count_of(debug.transcript, "\nTALVENS: Processing Boss: 2:5020/"), 47u);
  EXPECT_EQ(count_of(debug.transcript, "\nTALVENS: Unreadable Boss"), 0u);
  EXPECT_EQ(count_of(debug.transcript, "\nTALVENS: Debug: add_to_list ("), 765u);
  EXPECT_EQ(count_of(debug.transcript, "\nTALVENS: Debug: add_reversed ("), 721u);
  EXPECT_EQ(count_of(debug.transcript, "\nTALVENS: Debug: Updating Entry"), 47u);
  // No word of the 768 comment lines reaches the reader.
  EXPECT_EQ(count_of(debug.transcript, "\nTALVENS: Debug: process_pl_line ("), 47u + 765u);
  const std::string list = traced.read("talvens.lst");
  const std::vector<std::string> names = lines_of(list);
  EXPECT_EQ(names.size(), 673u);
  for (const std::string& line : names)
    EXPECT_NE(line.substr(40).find(" 2:5020/"), std::string::npos) << line;

  RunResult run = run_config(plain, "buffers on\r\npointlist " + pointlist + "\r\n");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(plain.read("talvens.lst"), list);
}

// The Moscow net's segment has no Zone entry: asked for zone 2 (with or
// without its net, which without a region is not looked for) it is read
// whole, in zone 2.  Of its 836 entries one sysop is a single word and 39
// are names listed at another node already: 796 names.
TEST(RealData, NetSegmentIsReadInTheZoneAskedFor) {
  if (missing("fidoip/NET5020.NDL")) GTEST_SKIP() << "no fidoip/NET5020.NDL";
  const std::string segment = (REALDATA / "fidoip/NET5020.NDL").string();
  std::string first_list;
  for (const char* numbers : {"2 0 0", "2 0 5020"}) {
    SCOPED_TRACE(numbers);
    ScratchDir dir;
    RunResult run = run_config(dir, "nodelist " + segment + " " + numbers + "\r\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.transcript.find("\nTALVENS: No Zone Entries, Using Zone 2\n"
                                  "TALVENS: Processing Net: 5020\n"
                                  "TALVENS: Memory Left: "),
              std::string::npos)
        << run.transcript;
    const std::string list = dir.read("talvens.lst");
    const std::vector<std::string> names = lines_of(list);
    EXPECT_EQ(names.size(), 796u);
    for (const std::string& line : names) {
      const std::string address = line.substr(40, 20);
      EXPECT_NE(address.find(" 2:5020/"), std::string::npos) << line;
    }
    if (first_list.empty()) first_list = list;
    EXPECT_EQ(list, first_list);
  }
}

// Words of comment lines that begin like entries (";E ,111,...") gave
// three sysops who are not in the list.
TEST(RealData, The1996NodelistHasNoNamesFromItsComments) {
  if (missing("spool-nodepatch/NODELIST.362")) GTEST_SKIP() << "no spool-nodepatch/NODELIST.362";
  ScratchDir dir;
  RunResult run = run_config(
      dir, "nodelist " + (REALDATA / "spool-nodepatch/NODELIST.362").string() + " 0 0 0\r\n");
  ASSERT_EQ(run.status, 0);
  const std::string list = dir.read("talvens.lst");
  // Blanks as the sysops meant them: Carl__Kristoffersen and Terry__Smith
  // are the names their single-underscore entries give, and Marty_Gordon_
  // is listed.
  EXPECT_EQ(lines_of(list).size(), 25186u);
  for (const char* phantom : {"Peled, Yotam", "Koester, Detlef", "Walt, Stefan van der"})
    EXPECT_EQ(list.find(phantom), std::string::npos) << phantom;
  EXPECT_NE(list.find("Peled, Eran"), std::string::npos);
}

// Two weeks' lists side by side: the one last modified is read, whatever
// the number in its name.
TEST(RealData, OfTwoWeeksNodelistsTheNewerIsRead) {
  if (missing("spool-nodepatch/NODELIST.362")) GTEST_SKIP() << "no spool-nodepatch/NODELIST.362";
  if (missing("spool-nodepatch/NODELIST.003")) GTEST_SKIP() << "no spool-nodepatch/NODELIST.003";
  ScratchDir dir;
  for (const char* name : {"NODELIST.362", "NODELIST.003"})
    fs::copy_file(REALDATA / "spool-nodepatch" / name, dir.at(name));
  const auto now = fs::file_time_type::clock::now();
  static const struct {
    std::chrono::hours age_362, age_003;
    const char* read;
  } cases[] = {
      {std::chrono::hours(8 * 24), std::chrono::hours(24), "NODELIST.003"},
      {std::chrono::hours(24), std::chrono::hours(8 * 24), "NODELIST.362"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    fs::last_write_time(dir.at("NODELIST.362"), now - c.age_362);
    fs::last_write_time(dir.at("NODELIST.003"), now - c.age_003);
    RunResult run = run_config(dir, "nodelist nodelist.* 2 0 0\r\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.transcript.find("\nTALVENS: Nodelist File Is: " + std::string(c.read) + "\n"),
              std::string::npos)
        << run.transcript;
  }
}

}  // namespace
}  // namespace talvens::test
