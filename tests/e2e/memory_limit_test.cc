// A run under a memory limit spills and merges instead of failing, and
// writes the list an unlimited run writes.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "msgbase/fixtures.h"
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

// Netmail under address-space limits from too little to start with up to
// enough for the whole list: memory the count does not see (the directory's
// listing, the record of the inputs, the streams' read-ahead) runs short
// first.  Every run either writes the list an unlimited run writes or ends
// with a failure's lines and code; none ends by a signal, and none leaves a
// spill file behind.
TEST(MemoryLimit, NetmailUnderTightLimitsEndsWithACodeAndLeavesNoSpillFile) {
  if (built_with_shadow_memory()) GTEST_SKIP() << "a sanitizer's shadow memory cannot be had under an address-space limit";
  ScratchDir dir;
  std::map<std::string, std::string> given = {{"t.cfg", "fido net/\r\noutfile out.lst\r\n"}};
  for (int i = 0; i < 5000; ++i) {
    char name[32], address[32];
    std::snprintf(name, sizeof name, "User%05d Person", i);
    std::snprintf(address, sizeof address, "2:%d/%d", i % 300 + 1, i % 100 + 1);
    given["net/" + std::to_string(i + 1) + ".MSG"] = fido_message(message_from(name, address));
  }
  for (const auto& [name, bytes] : given) dir.write(name, bytes);
  RunResult free_run = run_talvens(dir.path(), {"t.cfg"});
  ASSERT_EQ(free_run.status, 0);
  const std::string whole = dir.read("out.lst");
  ASSERT_EQ(whole.size(), 5000u * 62);

  // A run that gets as far as its banner with no memory to count.
  const std::string nothing_counted = banner() + lines({
                                           "TALVENS: Fido Directory: net/",
                                           "TALVENS: Memory Full - Making Temp File",
                                           "TALVENS: Memory Left: #",
                                           "TALVENS: Writing File $talven$.000",
                                           "TALVENS: Warning: Nothing Written To File $talven$.000, Deleting",
                                           "TALVENS: Error: Unable To Allocate Message Text Memory In Process Fido",
                                       }) + failure_tail(10, "No such file or directory");
  const std::set<int> codes = {10, 47, 51, 52, 73};
  for (const char* binary : {TALVENS_BIN, TALVENS_286_BIN}) {
    bool failed = false, spilled = false, seen_nothing_counted = false;
    // The run's status, its transcript checked and what it left; -1 when
    // the loader had too little to start the program.
    auto run_under = [&](std::uint64_t kib) {
      SCOPED_TRACE(std::string(binary) + " under " + std::to_string(kib) + " KiB");
      std::remove(dir.at("out.lst").c_str());
      RunResult run = run_binary_rlimited(binary, dir.path(), {"t.cfg"}, RLIMIT_AS, kib * 1024);
      if (run.transcript.empty() && run.status == 127) return -1;
      EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.transcript;
      const std::string masked = mask(run.transcript);
      seen_nothing_counted = seen_nothing_counted || masked == nothing_counted;
      std::set<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
      if (run.status == 0) {
        EXPECT_TRUE(masked.ends_with(success_tail())) << masked;
        EXPECT_TRUE(dir.read("out.lst") == whole);
        EXPECT_EQ(left, (std::set<std::string>{"net", "out.lst", "t.cfg"}));
        if (masked.find("TALVENS: Memory Full") != std::string::npos) spilled = true;
        return 0;
      }
      const std::string tag = "\nTALVENS: Abnormal Exit Code ";
      const std::size_t at = masked.find(tag);
      if (at == std::string::npos) {
        ADD_FAILURE() << masked;
        return 1;
      }
      const int code = std::stoi(masked.substr(at + tag.size()));
      EXPECT_TRUE(codes.count(code) != 0) << masked;
      // Before its first search a run has no last error to show.
      EXPECT_TRUE(masked.ends_with(failure_tail(code, "No such file or directory")) ||
                  masked.ends_with(failure_tail(code)))
          << masked;
      EXPECT_EQ(masked.compare(masked.rfind('\n', at - 1) + 1, 16, "TALVENS: Error: "), 0);
      EXPECT_EQ(left, (std::set<std::string>{"net", "t.cfg"}));
      failed = true;
      return 1;
    };
    // Up in large steps to the first run that writes the list without a
    // spill, then by halves to the least limit that does (within 25 KiB),
    // and a little below it, where the list spills a few times.  (Just
    // above the least that spills at all, every name spills, and the run
    // ends with code 47 after 4 096 spill files.)
    auto whole_unspilled = [&](std::uint64_t kib) {
      const bool before = spilled;
      spilled = false;
      const bool whole_run = run_under(kib) == 0 && !spilled;
      spilled = spilled || before;
      return whole_run;
    };
    std::uint64_t low = 4000, high = 4000;
    while (high < 40000 && !whole_unspilled(high)) {
      low = high;
      high += 500;
    }
    ASSERT_LT(high, 40000u);
    while (high - low > 25) {
      const std::uint64_t middle = (low + high) / 2;
      (whole_unspilled(middle) ? high : low) = middle;
    }
    for (std::uint64_t below : {25u, 75u, 150u}) whole_unspilled(high - below);
    EXPECT_TRUE(failed && spilled && seen_nothing_counted) << binary;
  }
  // The messages and the configuration as they were.
  std::remove(dir.at("out.lst").c_str());
  EXPECT_TRUE(dir.files() == given);
}

// A nodelist read in pieces on helpers, under limits stepped through those
// too tight for its pieces: a helper that finds no memory cannot end the
// run, and the run ends with its lines and a status, never by a signal,
// however the threads fall.
TEST(MemoryLimit, ANodelistReadOnHelpersEndsWithItsLinesUnderEveryLimit) {
  if (built_with_shadow_memory()) GTEST_SKIP() << "a sanitizer's shadow memory cannot be had under an address-space limit";
  ScratchDir dir;
  std::string nodelist = "Zone,2,Z,L,Zed_Two,-,300,\r\n";
  for (int net = 1; net <= 300; ++net) {
    nodelist += "Host," + std::to_string(net) + ",H,L,Hal_Host,-,300,\r\n";
    for (int node = 1; node <= 200; ++node) {
      std::string sysop;
      for (int n = net * 1000 + node; n != 0; n /= 26) sysop += static_cast<char>('a' + n % 26);
      sysop[0] = 'A';
      nodelist += "," + std::to_string(node) + ",N,L,Nan_" + sysop + ",-,300,\r\n";
    }
  }
  dir.write("NODELIST.001", nodelist);
  dir.write("t.cfg", "nodelist NODELIST.001 0 0 0\r\nnodelist NODELIST.001 2 0 0\r\noutfile out.lst\r\n");
  for (const char* binary : {TALVENS_BIN, TALVENS_286_BIN}) {
    for (std::uint64_t kib = 6000; kib <= 30000; kib += 750) {
      SCOPED_TRACE(std::string(binary) + " under " + std::to_string(kib) + " KiB");
      std::remove(dir.at("out.lst").c_str());
      RunResult run = run_binary_rlimited(binary, dir.path(), {"t.cfg"}, RLIMIT_AS, kib * 1024);
      if (run.transcript.empty() && run.status == 127) continue;
      EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.transcript;
      EXPECT_TRUE(run.transcript.ends_with("TALVENS: Exiting with errorlevel " +
                                           std::to_string(run.status) + "\n"))
          << run.transcript;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("$talven$."));
    }
  }
}

}  // namespace
}  // namespace talvens::test
