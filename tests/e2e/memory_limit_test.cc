// A run under a memory limit spills and merges instead of failing, and
// writes the list an unlimited run writes.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace talvens::test {
namespace {

constexpr std::size_t LINES = 2000000;

std::string big_private_list() {
  std::string text;
  text.reserve(LINES * 30);
  char line[64];
  for (std::size_t i = 0; i < LINES; ++i) {
    std::snprintf(line, sizeof line, "Ann%07zu Smith!2:%zu/%zu\r\n", i, i % 30000 + 1, i % 500 + 1);
    text += line;
  }
  return text;
}

// The transcript without the lines of the spills, the merge and the writing
// of the output: how many spills there are depends on how much the program
// image takes on this machine.
std::string without_spill_lines(const std::string& transcript) {
  static const char* const spill_lines[] = {"TALVENS: Memory Full - Making Temp File",
                                            "TALVENS: Memory Left: ", "TALVENS: Writing File ",
                                            "TALVENS: Combining Files ",
                                            "TALVENS: Warning: Not Enough Files To Merge"};
  std::string kept;
  std::size_t at = 0;
  for (std::size_t end; (end = transcript.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = transcript.substr(at, end - at);
    bool spill = false;
    for (const char* prefix : spill_lines) spill = spill || line.rfind(prefix, 0) == 0;
    if (!spill) kept += line + "\n";
  }
  return kept;
}

TEST(MemoryLimit, ARunUnderALimitSpillsAndWritesTheSameList) {
  if (built_with_shadow_memory()) GTEST_SKIP() << "a sanitizer's shadow memory cannot be had under an address-space limit";
  ScratchDir dir;
  dir.write("p.txt", big_private_list());
  dir.write("t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n");
  RunResult free_run = run_talvens(dir.path(), {"t.cfg"});
  ASSERT_EQ(free_run.status, 0);
  ASSERT_EQ(free_run.transcript.find("Memory Full"), std::string::npos);
  ASSERT_NE(free_run.transcript.find("TALVENS: Writing File out.lst\n"), std::string::npos);
  const std::string unlimited = dir.read("out.lst");
  ASSERT_EQ(unlimited.size(), LINES * 62);

  const std::string expected = banner() + lines({
                                              "TALVENS: Private List: p.txt",
                                              "TALVENS: Processing Private List: p.txt",
                                              "TALVENS: Output File: out.lst",
                                              "TALVENS: Succesful Completion Of Program",
                                              "TALVENS: Exiting with errorlevel 0",
                                          });
  static const struct {
    const char* what;
    int resource;
  } cases[] = {{"address space", RLIMIT_AS}, {"data", RLIMIT_DATA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("out.lst", "");
    // The list alone takes some 300 MB.
    RunResult run = run_talvens_rlimited(dir.path(), {"t.cfg"}, c.resource, 120000 * 1024);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.transcript.find("TALVENS: Memory Full - Making Temp File\n"), std::string::npos);
    EXPECT_EQ(without_spill_lines(mask(run.transcript)), expected);
    EXPECT_NE(run.transcript.find(" to out.lst\n"), std::string::npos);
    EXPECT_EQ(dir.files().size(), 3u);  // no spill file left
    EXPECT_TRUE(dir.read("out.lst") == unlimited);
  }
}

}  // namespace
}  // namespace talvens::test
