// Every open, attach, close, write and allocation that has an exit code of
// its own: each configuration is run once to count its calls, then again with
// the n-th call of each kind failing, for every n near either end and a
// sample of the long runs between.  Each failure must print its error line
// and "Abnormal Exit Code", end with errorlevel 1, leave the previous output
// list as it was, and leave no temporary file behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/platform.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

const std::string PREVIOUS_LIST = list_line("Previous, List", "9:9/9");

std::string names(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "Given" + std::to_string(i) + " Sur" + std::string(1, static_cast<char>('a' + i % 26)) +
            std::to_string(i) + "!1:1/" + std::to_string(i + 1) + "\r\n";
  return text;
}

struct SWEEP {
  const char* name;
  std::map<std::string, std::string> files;  // t.cfg among them
  std::uint64_t ceiling;                     // 0: the machine's
  std::set<int> open, attach, close, write, alloc;  // the codes each kind must reach
};

enum KIND { OPEN, ATTACH, CLOSE, WRITE, ALLOC };

void arm(KIND kind, long n) {
  long* counter[] = {&faults.open, &faults.attach, &faults.close, &faults.write, &faults.alloc};
  *counter[kind] = n;
}

long count_of(const CALL_COUNTS& c, KIND kind) {
  const long values[] = {c.open, c.attach, c.close, c.write, c.alloc};
  return values[kind];
}

// Runs the sweep's configuration; `fail` arms one fault.  `calls` receives
// the calls the run made.
RunResult run_sweep(const SWEEP& sweep, ScratchDir& dir, const std::function<void()>& fail,
                    CALL_COUNTS* calls = nullptr) {
  for (const auto& [name, bytes] : sweep.files) dir.write(name, bytes);
  dir.write("out.lst", PREVIOUS_LIST);
  ScratchDir counts;
  static std::string counts_file;
  counts_file = counts.at("counts");
  RunResult run = run_in_child(dir.path(), {"t.cfg"}, [&] {
    if (sweep.ceiling != 0) set_memory_ceiling(sweep.ceiling);
    fail();
    std::atexit([] {
      if (FILE* f = std::fopen(counts_file.c_str(), "w")) {
        std::fprintf(f, "%ld %ld %ld %ld %ld", call_counts.open, call_counts.attach,
                     call_counts.close, call_counts.write, call_counts.alloc);
        std::fclose(f);
      }
    });
  });
  if (calls != nullptr) {
    std::string text = counts.read("counts");
    std::sscanf(text.c_str(), "%ld %ld %ld %ld %ld", &calls->open, &calls->attach, &calls->close,
                &calls->write, &calls->alloc);
  }
  return run;
}

void check_sweep(const SWEEP& sweep) {
  SCOPED_TRACE(sweep.name);
  CALL_COUNTS clean;
  {
    ScratchDir dir;
    RunResult run = run_sweep(sweep, dir, [] {}, &clean);
    ASSERT_EQ(run.status, 0) << run.transcript;
  }
  const std::set<int>* wanted[] = {&sweep.open, &sweep.attach, &sweep.close, &sweep.write,
                                   &sweep.alloc};
  for (KIND kind : {OPEN, ATTACH, CLOSE, WRITE, ALLOC}) {
    std::set<int> reached;
    long total = count_of(clean, kind);
    for (long n = 1; n <= total; ++n) {
      // Long runs of like calls (an allocation per entry, a write per line)
      // are sampled; every call near either end is tried.
      if (n > 64 && n <= total - 64 && n % 16 != 0) continue;
      SCOPED_TRACE("kind " + std::to_string(kind) + ", call " + std::to_string(n));
      ScratchDir dir;
      RunResult run = run_sweep(sweep, dir, [&] { arm(kind, n); });
      if (run.status == 0) continue;  // a failure the run survives (a retried buffer)
      ASSERT_EQ(run.status, 1) << run.transcript;
      // The error line, then the code.
      const std::string tag = "\nTALVENS: Abnormal Exit Code ";
      std::size_t at = run.transcript.find(tag);
      ASSERT_NE(at, std::string::npos) << run.transcript;
      std::size_t error = run.transcript.rfind("\n", at - 1);
      EXPECT_EQ(run.transcript.compare(error + 1, 16, "TALVENS: Error: "), 0) << run.transcript;
      reached.insert(std::stoi(run.transcript.substr(at + tag.size())));
      EXPECT_TRUE(run.transcript.ends_with("TALVENS: Exiting with errorlevel 1\n"));
      // Nothing written but spill files, which a failed run leaves for the
      // sysop to see.
      std::map<std::string, std::string> left = dir.files();
      EXPECT_EQ(left["out.lst"], PREVIOUS_LIST);
      for (const auto& [name, bytes] : left) {
        if (name == "out.lst" || name.rfind("$talven$.", 0) == 0) continue;
        auto given = sweep.files.find(name);
        EXPECT_TRUE(given != sweep.files.end() && given->second == bytes) << name;
      }
    }
    EXPECT_EQ(reached, *wanted[kind]);
  }
}

TEST(FaultSweep, ListsWithoutSpills) {
  check_sweep({"lists",
               {{"t.cfg", "buffers on\r\npvtlist p.txt\r\noldlist o.lst\r\noutfile out.lst\r\n"},
                {"p.txt", names(3)},
                {"o.lst", list_line("Old, One", "2:2/2")}},
               0,
               {3, 22, 26, 48},
               {23, 27, 49},
               {24, 28, 4, 50},
               {50},
               {51, 52}});
}

TEST(FaultSweep, OneSpillIsCopied) {
  // Below the low-water mark from the start: the first insertion spills an
  // empty list, and the end of the run spills the rest, which is copied.
  check_sweep({"copy",
               {{"t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n"}, {"p.txt", names(1)}},
               20000,
               {3, 22, 48, 29, 30},
               {},
               {24, 4, 50, 31, 32},
               {50, 32},
               {51, 52}});
}

TEST(FaultSweep, SpillsAreMergedWithBuffers) {
  check_sweep({"merge",
               {{"t.cfg", "buffers on\r\npvtlist p.txt\r\noutfile out.lst\r\n"},
                {"p.txt", names(500)}},
               60000,
               {3, 22, 48, 34, 35, 36},
               {23, 49, 40, 41, 42},
               {24, 4, 50, 44, 45, 46},
               {50, 46},
               {51, 52, 37, 38, 39}});
}

}  // namespace
}  // namespace talvens::test
