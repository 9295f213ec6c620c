// Every open, attach, close, write and allocation that has an exit code of
// its own, and every read: each configuration is run once to count its
// calls, then again with the n-th call of each kind failing, for every n
// near either end and a sample of the long runs between.  Each failure must
// print its error line and "Abnormal Exit Code", end with errorlevel 1, leave
// the previous output list as it was, and leave no temporary file behind; a
// run that survives its failure must write the list of the clean run.  No
// run survives a failed read: what could not be read would be lost.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "msgbase/fixtures.h"
#include "msgbase/jam_fixtures.h"
#include "platform/platform.h"
#include "support/byte_fields.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

const std::string PREVIOUS_LIST = list_line("Previous, List", "9:9/9");

std::string squish_base() {
  SquishBase base;
  base.add_message(message_from("Ann Able", "2:250/1"));
  base.add_message(message_from("Bob Baker", "2:250/2"));
  return base.bytes();
}

// An area with its index and text files, one whose header file stands alone
// (scanned), and one that is no JAM base.
std::map<std::string, std::string> jam_areas() {
  JamBase echo;
  echo.add_message(jam_echo("Ann Able", "2:250/1 1"));
  echo.add_message(jam_echo("Bob Baker", "", "Bob's BBS (2:250/2)"));
  std::map<std::string, std::string> files = echo.files("area/echo");
  JamBase alone;
  alone.add_message(jam_echo("Cy Cole", "1:1/1 1"));
  files["area/alone.jhr"] = alone.jhr();
  files["area/junk.jhr"] = "not a base";
  return files;
}

// Zone 1 holds region 10, which holds net 100.
const std::string NODELIST =
    "Zone,1,Z,L,Zed_One,-,300,\r\nRegion,10,R,L,Rob_Ten,-,300,\r\n"
    "Host,100,N,L,Hal_Host,-,300,\r\n,1,N,L,Nan_Node,-,300,\r\n";

struct SWEEP {
  const char* name;
  std::map<std::string, std::string> files;  // t.cfg among them
  std::uint64_t ceiling;                     // 0: the machine's
  std::set<int> open, attach, close, write, alloc, read;  // the codes each kind must reach
};

enum KIND { OPEN, ATTACH, CLOSE, WRITE, ALLOC, READ };

void arm(KIND kind, long n) {
  long* counter[] = {&faults.open,  &faults.attach, &faults.close,
                     &faults.write, &faults.alloc,  &faults.read};
  *counter[kind] = n;
}

long count_of(const CALL_COUNTS& c, KIND kind) {
  const long values[] = {c.open, c.attach, c.close, c.write, c.alloc, c.read};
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
        std::fprintf(f, "%ld %ld %ld %ld %ld %ld", call_counts.open, call_counts.attach,
                     call_counts.close, call_counts.write, call_counts.alloc, call_counts.read);
        std::fclose(f);
      }
    });
  });
  if (calls != nullptr) {
    std::string text = counts.read("counts");
    std::sscanf(text.c_str(), "%ld %ld %ld %ld %ld %ld", &calls->open, &calls->attach,
                &calls->close, &calls->write, &calls->alloc, &calls->read);
  }
  return run;
}

// Checks a run that a failure ended and returns its code: the error line,
// "Abnormal Exit Code", errorlevel 1, the previous list as it was and nothing
// written: not even a spill file, which no later run could take up.
int check_failed_run(const RunResult& run, const ScratchDir& dir,
                     const std::map<std::string, std::string>& files) {
  EXPECT_EQ(run.status, 1) << run.transcript;
  const std::string tag = "\nTALVENS: Abnormal Exit Code ";
  std::size_t at = run.transcript.find(tag);
  if (at == std::string::npos) {
    ADD_FAILURE() << run.transcript;
    return -1;
  }
  std::size_t error = run.transcript.rfind("\n", at - 1);
  EXPECT_EQ(run.transcript.compare(error + 1, 16, "TALVENS: Error: "), 0) << run.transcript;
  EXPECT_TRUE(run.transcript.ends_with("TALVENS: Exiting with errorlevel 1\n"));
  std::map<std::string, std::string> left = dir.files();
  EXPECT_EQ(left["out.lst"], PREVIOUS_LIST);
  for (const auto& [name, bytes] : left) {
    if (name == "out.lst") continue;
    auto given = files.find(name);
    EXPECT_TRUE(given != files.end() && given->second == bytes) << name;
  }
  return std::stoi(run.transcript.substr(at + tag.size()));
}

void check_sweep(const SWEEP& sweep) {
  SCOPED_TRACE(sweep.name);
  CALL_COUNTS clean;
  std::string clean_list;
  {
    ScratchDir dir;
    RunResult run = run_sweep(sweep, dir, [] {}, &clean);
    ASSERT_EQ(run.status, 0) << run.transcript;
    clean_list = dir.read("out.lst");
  }
  const std::set<int>* wanted[] = {&sweep.open,  &sweep.attach, &sweep.close,
                                   &sweep.write, &sweep.alloc,  &sweep.read};
  for (KIND kind : {OPEN, ATTACH, CLOSE, WRITE, ALLOC, READ}) {
    std::set<int> reached;
    long total = count_of(clean, kind);
    for (long n = 1; n <= total; ++n) {
      // Long runs of like calls (an allocation per entry, a write per line)
      // are sampled; every call near either end is tried.
      if (n > 64 && n <= total - 64 && n % 16 != 0) continue;
      SCOPED_TRACE("kind " + std::to_string(kind) + ", call " + std::to_string(n));
      ScratchDir dir;
      RunResult run = run_sweep(sweep, dir, [&] { arm(kind, n); });
      if (run.status == 0 && kind != READ) {
        // A failure the run survives (a buffer retried after a spill, one
        // that could not be attached) changes nothing in the list.
        EXPECT_EQ(dir.read("out.lst"), clean_list) << run.transcript;
        continue;
      }
      reached.insert(check_failed_run(run, dir, sweep.files));
    }
    EXPECT_EQ(reached, *wanted[kind]);
  }
}

TEST(FaultSweep, ListsWithoutSpills) {
  check_sweep({"lists",
               {{"t.cfg", "buffers on\r\npvtlist p.txt\r\noldlist o.lst\r\noutfile out.lst\r\n"},
                {"p.txt", pvtlist_names(3)},
                {"o.lst", list_line("Old, One", "2:2/2")}},
               0,
               {3, 22, 26, 48},
               {23, 27, 49},
               {24, 28, 4, 50},
               {50},
               {51, 52},
               {4, 24, 28}});
}

TEST(FaultSweep, OneSpillIsCopied) {
  // Below the low-water mark from the start: the first insertion spills an
  // empty list, and the end of the run spills the rest, which is copied.
  check_sweep({"copy",
               {{"t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n"}, {"p.txt", pvtlist_names(1)}},
               20000,
               {3, 22, 48, 29, 30},
               {},
               {24, 4, 50, 31, 32},
               {50, 32},
               {51, 52},
               {4, 24, 31}});
}

TEST(FaultSweep, SpillsAreMergedWithBuffers) {
  check_sweep({"merge",
               {{"t.cfg", "buffers on\r\npvtlist p.txt\r\noutfile out.lst\r\n"},
                {"p.txt", pvtlist_names(500)}},
               60000,
               {3, 22, 48, 34, 35, 36},
               {23, 49, 40, 41, 42},
               {24, 4, 50, 44, 45, 46},
               {50, 46},
               {51, 52, 37, 38, 39},
               {4, 24, 44, 45}});
}

TEST(FaultSweep, MessageBases) {
  check_sweep({"message bases",
               {{"t.cfg", "buffers on\r\nsquish area\\*.sqd\r\nfido net\\\r\noutfile out.lst\r\n"},
                {"area/A.SQD", squish_base()},
                {"net/1.msg", fido_message(message_from("Cy Cole", "1:1/1"))},
                {"net/2.msg", fido_message(message_from("Di Dunn", "1:1/2"))}},
               0,
               {3, 8, 11, 48},
               {49},
               {9, 12, 4, 50},
               {50},
               {51, 52},
               {4, 9, 12}});
}

TEST(FaultSweep, JamAreas) {
  std::map<std::string, std::string> files = jam_areas();
  files["t.cfg"] = "buffers on\r\njam area\\*.jhr\r\noutfile out.lst\r\n";
  check_sweep({"JAM areas",
               files,
               0,
               {3, 61, 62, 63, 48},
               {49},
               {64, 65, 66, 4, 50},
               {50},
               {51, 52},
               {4, 64, 65, 66}});
}

TEST(FaultSweep, NodelistSections) {
  // A zone, a region and a net that are missing, then one that is found.
  check_sweep({"nodelist",
               {{"t.cfg",
                 "buffers on\r\nnodelist NODELIST.* 9 0 0\r\nnodelist NODELIST.* 1 99 0\r\n"
                 "nodelist NODELIST.* 1 10 999\r\nnodelist NODELIST.* 1 10 100\r\n"
                 "outfile out.lst\r\n"},
                {"NODELIST.001", NODELIST}},
               0,
               {3, 15, 48},
               {16, 49},
               {17, 18, 19, 20, 4, 50},
               {50},
               {51, 52},
               {4, 20}});
}

TEST(FaultSweep, PointlistsAndANetSegment) {
  // Two pointlist files, then a segment that is read again from its start.
  check_sweep({"pointlists",
               {{"t.cfg",
                 "buffers on\r\npointlist pnt\\*.ndl\r\nnodelist NET100.NDL 1 0 0\r\n"
                 "outfile out.lst\r\n"},
                {"pnt/PNT1.NDL", "Boss,1:100/1\r\n,1,P,L,Pia_Point,-,300,\r\n"},
                {"pnt/PNT2.NDL", "Boss,1:100/2\r\n,2,P,L,Pat_Point,-,300,\r\n"},
                {"NET100.NDL", "Host,100,N,L,Hal_Host,-,300,\r\n,1,N,L,Nan_Node,-,300,\r\n"}},
               0,
               {3, 57, 15, 48},
               {58, 16, 49},
               {59, 20, 4, 50},
               {50},
               {51, 52},
               {4, 20, 59}});
}

// A net's list with a diff that applies to it, read again from the start
// for the zone it lies in; then the same zipped, when zip is at hand.
std::string net_first(int day, const std::string& body) {
  char text[80];
  std::snprintf(text, sizeof text, ";A Testnet Nodelist for Friday, Day number %03d : %05u", day,
                nodelist_crc(body));
  return text;
}
const std::string NET_BODY = "Host,100,N,L,Hal_Host,-,300,\r\n,1,N,L,Nan_Node,-,300,\r\n";
const std::string NET_LIST = net_first(1, NET_BODY) + "\r\n" + NET_BODY + "\x1a";
const std::string NET_DIFF = net_first(1, NET_BODY) + "\r\nD1\r\nA1\r\n" +
                             net_first(8, NET_BODY + ",2,N,L,Ned_Node,-,300,\r\n") +
                             "\r\nC2\r\nA1\r\n,2,N,L,Ned_Node,-,300,\r\n";

// The sweep of the list `list` with the diff `diff` applied, the list read
// again for the zone it lies in.
SWEEP net_sweep(const char* name, const std::string& list, const std::string& list_bytes,
                const std::string& diff, const std::string& diff_bytes) {
  return {name,
          {{"t.cfg",
            "buffers on\r\nnodediff NET.D*\r\nnodelist " + list + " 1 0 0\r\noutfile out.lst\r\n"},
           {list, list_bytes},
           {diff, diff_bytes}},
          0,
          {3, 15, 48},
          {16, 49},
          {4, 20, 50},
          {50},
          {51, 52},
          {4, 20}};
}

TEST(FaultSweep, ANodediffOverANetSegment) {
  check_sweep(net_sweep("nodediff", "NET.001", NET_LIST, "NET.D08", NET_DIFF));
}

TEST(FaultSweep, AZippedNodelistAndDiff) {
  if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zip";
  ScratchDir packing;
  packing.write("net.001", NET_LIST);
  packing.write("netdiff.008", NET_DIFF);
  ASSERT_EQ(std::system(("cd '" + packing.path() +
                         "' && zip -q -X NET.Z01 net.001 && zip -q -X NET.DZ8 netdiff.008")
                            .c_str()),
            0);
  check_sweep(
      net_sweep("zipped", "NET.Z01", packing.read("NET.Z01"), "NET.DZ8", packing.read("NET.DZ8")));
}

TEST(FaultSweep, ExcludeList) {
  // A buffer that cannot be attached to the exclude list leaves its own.
  check_sweep({"exclude list",
               {{"t.cfg", "buffers on\r\nexclude x.txt\r\npvtlist p.txt\r\noutfile out.lst\r\n"},
                {"x.txt", "Given1 Surb1\r\n1:1/3\r\n"},
                {"p.txt", pvtlist_names(4)}},
               0,
               {3, 69, 22, 48},
               {23, 49},
               {71, 24, 4, 50},
               {50},
               {51, 52},
               {4, 24, 71}});
}

TEST(FaultSweep, OneSpillIsCopiedThroughTheExclusions) {
  check_sweep({"copy, excluding",
               {{"t.cfg", "exclude x.txt\r\npvtlist p.txt\r\noutfile out.lst\r\n"},
                {"x.txt", "Given1 Surb1\r\n"},
                {"p.txt", pvtlist_names(1)}},
               20000,
               {3, 69, 22, 48, 29, 30},
               {},
               {71, 24, 4, 50, 31, 32},
               {50, 32},
               {51, 52},
               {4, 24, 31, 71}});
}

// The failures that one failing call cannot bring about on its own: a
// buffer that cannot be had even after the list was spilled, and the sample
// configuration, written when no configuration file is named or found.
TEST(FaultSweep, MemoryThatStaysShortAndTheSampleConfiguration) {
  static const struct {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::function<void()> setup;
    int code;
  } cases[] = {
      {"sample not created", {}, {}, [] { faults.open = 1; }, 5},
      {"sample not closed", {}, {}, [] { faults.close = 1; }, 6},
      {"squish buffer",
       {{"t.cfg", "squish A.SQD\r\n"}, {"A.SQD", squish_base()}},
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       7},
      {"fido buffer",
       {{"t.cfg", "fido net/\r\n"}, {"net/1.msg", fido_message(message_from("Cy Cole", "1:1/1"))}},
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       10},
      {"JAM buffer",
       {{"t.cfg", "jam area/*.jhr\r\n"}, {"area/echo.jhr", jam_areas()["area/echo.jhr"]}},
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       60},
      {"nodelist buffer",
       {{"t.cfg", "buffers on\r\nnodelist NODELIST.* 0 0 0\r\n"}, {"NODELIST.001", NODELIST}},
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       14},
      {"pointlist buffer",
       {{"t.cfg", "buffers on\r\npointlist PNT.NDL\r\n"}, {"PNT.NDL", "Boss,1:1/1\r\n"}},
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       56},
      {"private list buffer",
       {{"t.cfg", "buffers on\r\npvtlist p.txt\r\n"}, {"p.txt", pvtlist_names(1)}},
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       21},
      {"old list buffer",
       {{"t.cfg", "buffers on\r\noldlist o.lst\r\n"}, {"o.lst", list_line("Old, One", "2:2/2")}},
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       25},
      {"exclude list buffer",
       {{"t.cfg", "buffers on\r\nexclude x.txt\r\n"}, {"x.txt", "Ann Able\r\n"}},
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       70},
      {"exclude list names",
       {{"t.cfg", "exclude x.txt\r\n"}, {"x.txt", pvtlist_names(2000)}},  // each line one name
       {"t.cfg"},
       [] { set_memory_ceiling(16000); },
       70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    dir.write("out.lst", PREVIOUS_LIST);
    RunResult run = run_in_child(dir.path(), c.args, c.setup);
    EXPECT_EQ(check_failed_run(run, dir, c.files), c.code) << run.transcript;
  }
}

}  // namespace
}  // namespace talvens::test
