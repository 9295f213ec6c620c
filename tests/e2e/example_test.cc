// The bundled example: both builds read every source it names and write the
// same list, and the transcript and the list are the ones expected (kept
// beside this test; update them with the examples).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/test_support.h"

namespace talvens::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(Example, BothBuildsWriteTheSameListFromEverySource) {
  const std::filesystem::path examples = std::filesystem::path(TALVENS_SOURCE_DIR) / "examples";
  ScratchDir big, small;
  for (ScratchDir* dir : {&big, &small}) {
    std::filesystem::copy(examples, dir->path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(dir->at("talvens.lst"));
  }
  RunResult whole = run_talvens(big.path(), {"talvens.cfg"});
  RunResult spilled = run_talvens_286(small.path(), {"talvens.cfg"});
  EXPECT_EQ(whole.status, 0) << whole.transcript;
  EXPECT_EQ(spilled.status, 0) << spilled.transcript;
  EXPECT_EQ(mask(whole.transcript), mask(spilled.transcript));
  EXPECT_EQ(big.files(), small.files());
  const std::filesystem::path expected =
      std::filesystem::path(TALVENS_SOURCE_DIR) / "tests" / "e2e" / "example";
  EXPECT_EQ(mask(whole.transcript), read_file((expected / "transcript.txt").string()));
  // The run leaves the examples as they were and adds its list.
  std::map<std::string, std::string> left = big.files();
  EXPECT_EQ(left["talvens.lst"], read_file((expected / "talvens.lst").string()));
  left.erase("talvens.lst");
  ScratchDir pristine;
  std::filesystem::copy(examples, pristine.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove(pristine.at("talvens.lst"));
  EXPECT_EQ(left, pristine.files());
  for (const char* line : {"TALVENS: Processing Fido List: old.lst\n",
                           "TALVENS: Nodelist File Is: NODELIST.350\n"
                           "TALVENS: Applied Nodediff NODEDIFF.357\n",
                           "TALVENS: Pointlist File points\\250.zip\n"
                           "TALVENS: Archive Member: 250.pnt\n",
                           "TALVENS: Pointlist File points\\2448.pnt\n",
                           "TALVENS: Squish File squish\\chat.sqd\n",
                           "TALVENS: Processing Fido Files netmail\\*.msg\n",
                           "TALVENS: JAM File jam\\tech.jhr\n",
                           "TALVENS: Processing Private List: private.lst\n",
                           "TALVENS: Processing Exclude List: exclude.lst\n",
                           "TALVENS: Excluded Entries: 3\n"})
    EXPECT_NE(whole.transcript.find(line), std::string::npos) << line;
  // One sighting from each source.
  std::string list = big.read("talvens.lst");
  for (const char* name : {"Carter, Dave", "Hofmann, Jan", "Bakker, Joost", "Lindqvist, Maren",
                           "Eriksen, Lars", "Watanabe, Kenji", "Dahl, Henrik"})
    EXPECT_NE(list.find(name), std::string::npos) << name;
  // The JAM area's gated post is listed at its gateway; its deleted one not.
  EXPECT_NE(list.find(list_line("Moreau, Ines", "2:9902/99")), std::string::npos);
  EXPECT_EQ(list.find("Poster, Old"), std::string::npos);
  // The week's diff adds a node and takes a downed one away; the zipped
  // pointlist gives its points.
  EXPECT_NE(list.find(list_line("Hansen, Nils", "2:2448/23")), std::string::npos);
  EXPECT_EQ(list.find("Lund, Vic"), std::string::npos);
  EXPECT_NE(list.find(list_line("Jansen, Pieter", "2:250/7.1")), std::string::npos);
  EXPECT_EQ(list.find("2:250/1\r\n"), std::string::npos);  // our own address is left out
  // The exclude list leaves out two sysops of the nodelist, by either form
  // of their names, and a net whose point's sender wrote netmail.
  for (const char* name : {"Harper, Mel", "Reyes, Sam", "Popescu, Mirela"})
    EXPECT_EQ(list.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace talvens::test
