// The free-memory ceiling: the room that limits and control groups leave
// the process, less the margin.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

const std::string V2_MOUNT = "29 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
const std::string V1_MOUNT =
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
const std::string V1_CPU_MOUNT =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";

TEST(MemoryCeiling, EveryCgroupFromTheOwnUpToTheRootLimits) {
  static const struct {
    const char* what;
    std::string cgroup;     // /proc/self/cgroup
    std::string mountinfo;  // /proc/self/mountinfo
    std::map<std::string, std::string> files;
    std::uint64_t room;
  } cases[] = {
      {"v2: the own cgroup", "0::/a/b\n", V2_MOUNT,
       {{"sys/fs/cgroup/a/b/memory.max", "1000000\n"},
        {"sys/fs/cgroup/a/b/memory.current", "250000\n"}},
       750000},
      {"v2: a parent's limit", "0::/a/b\n", V2_MOUNT,
       {{"sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"sys/fs/cgroup/a/b/memory.current", "100\n"},
        {"sys/fs/cgroup/a/memory.max", "600000\n"},
        {"sys/fs/cgroup/a/memory.current", "400000\n"}},
       200000},
      {"v2: the tighter of own and parent", "0::/a/b\n", V2_MOUNT,
       {{"sys/fs/cgroup/a/b/memory.max", "300000\n"},
        {"sys/fs/cgroup/a/b/memory.current", "100000\n"},
        {"sys/fs/cgroup/a/memory.max", "10000000\n"},
        {"sys/fs/cgroup/a/memory.current", "400000\n"}},
       200000},
      {"v2: usage above its limit leaves nothing", "0::/a\n", V2_MOUNT,
       {{"sys/fs/cgroup/a/memory.max", "1000\n"}, {"sys/fs/cgroup/a/memory.current", "5000\n"}},
       0},
      {"v1: a parent's limit", "5:cpu:/\n4:memory:/job/step\n0::/\n", V1_CPU_MOUNT + V1_MOUNT,
       {{"sys/fs/cgroup/memory/job/step/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/job/step/memory.usage_in_bytes", "8000000\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "50000000\n"},
        {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "9000000\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", "900000000\n"}},
       41000000},
      {"v1 controller listed with others", "4:cpu,memory:/job\n",
       "36 32 0:33 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
       {{"sys/fs/cgroup/cpu,memory/job/memory.limit_in_bytes", "7000\n"},
        {"sys/fs/cgroup/cpu,memory/job/memory.usage_in_bytes", "2000\n"}},
       5000},
      {"hybrid: the least of both", "4:memory:/j\n0::/j\n",
       V1_MOUNT + "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/memory/j/memory.limit_in_bytes", "9000\n"},
        {"sys/fs/cgroup/memory/j/memory.usage_in_bytes", "1000\n"},
        {"sys/fs/cgroup/unified/j/memory.max", "5000\n"},
        {"sys/fs/cgroup/unified/j/memory.current", "1000\n"}},
       4000},
      {"a container's mount shows only its own part", "0::/docker/abc/job\n",
       "29 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/job/memory.max", "8000\n"},
        {"sys/fs/cgroup/job/memory.current", "1000\n"},
        {"sys/fs/cgroup/memory.max", "6000\n"},
        {"sys/fs/cgroup/memory.current", "3000\n"}},
       3000},
      {"a cgroup namespace outside the mount", "0::/../other\n",
       "29 23 0:26 /mine /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/memory.max", "6000\n"}, {"sys/fs/cgroup/memory.current", "1000\n"}},
       5000},
      {"an escaped mount point", "0::/a\n",
       "29 23 0:26 / /sys/fs/cg\\040x rw shared:4 - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cg x/a/memory.max", "7000\n"}, {"sys/fs/cg x/a/memory.current", "2000\n"}},
       5000},
      {"a limit whose usage cannot be read", "0::/a\n", V2_MOUNT,
       {{"sys/fs/cgroup/a/memory.max", "9000\n"}}, 9000},
      {"no limit anywhere", "0::/a\n", V2_MOUNT,
       {{"sys/fs/cgroup/a/memory.max", "max\n"}, {"sys/fs/cgroup/a/memory.current", "100\n"}},
       NO_LIMIT},
      {"no memory hierarchy mounted", "0::/a\n", V1_CPU_MOUNT,
       {{"sys/fs/cgroup/a/memory.max", "1000\n"}}, NO_LIMIT},
      {"nothing to read", "", "", {}, NO_LIMIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("proc/self/cgroup", c.cgroup);
    dir.write("proc/self/mountinfo", c.mountinfo);
    for (const auto& [name, text] : c.files) dir.write(name, text);
    EXPECT_EQ(cgroup_room(dir.path()), c.room);
  }
}

std::uint64_t status_figure(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  return 0;
}

// Under a limit the ceiling is what the limit leaves beside what is already
// in use, less the margin.
TEST(MemoryCeiling, ResourceLimitsCountWhatIsInUse) {
  if (built_with_shadow_memory()) GTEST_SKIP() << "a sanitizer's shadow memory cannot be had under an address-space limit";
  static const struct {
    int resource;
    const char* in_use;
  } cases[] = {{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_use);
    RunResult run = capture_in_child([&] {
      constexpr std::uint64_t room = 64 << 20;
      const std::uint64_t used = status_figure(c.in_use);
      rlimit limit{used + room, used + room};
      if (setrlimit(c.resource, &limit) != 0) _exit(3);
      memory_init(MEMORY_MODEL::host);
      const std::uint64_t most = room - room / MEMORY_MARGIN_PART - MEMORY_MARGIN_FIXED;
      // What memory_init itself mapped meanwhile counts too.
      const std::uint64_t least = most - (1 << 20);
      // Nothing is done behind (outside the count) in so little room.
      std::printf("%d %d\n", memory_ceiling() <= most && memory_ceiling() >= least,
                  memory_plentiful());
    });
    EXPECT_EQ(run.transcript, "1 0\n");
  }
}

// Memory that cannot be had outside the count lets the reserve go: the
// allocation is had, the free-memory figure is 0 (the list spills) until
// counted blocks of half of what was counted have been freed, and the
// reserve is taken again; when it is gone already, the run ends with code
// 73 and its lines.
TEST(MemoryReserve, AShortageOutsideTheCountSpillsTheListThenEndsTheRun) {
  RunResult run = capture_in_child([] {
    last_error = 0;
    set_memory_ceiling(1 << 20);
    keep_memory_reserve();
    catch_memory_exhaustion();
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i) blocks.push_back(mem_alloc(4096));
    const std::new_handler no_memory = std::get_new_handler();
    no_memory();  // as operator new calls it, then tries again
    std::printf("short %d, free %u\n", memory_short(), static_cast<unsigned>(free_memory()));
    void* meanwhile = mem_alloc(4096);  // a counted block may still be had
    std::printf("a block %d, free %u\n", meanwhile != nullptr, static_cast<unsigned>(free_memory()));
    mem_free(meanwhile);
    for (int i = 0; i < 6; ++i) mem_free(blocks[static_cast<std::size_t>(i)]);
    std::printf("a spill freed less: short %d\n", memory_short());
    mem_free(blocks[6]);
    std::printf("a spill freed half: short %d, free %d\n", memory_short(), free_memory() != 0);
    no_memory();  // the reserve is back
    std::printf("short %d\n", memory_short());
    std::fflush(stdout);
    no_memory();  // and gone: the end
    std::printf("not reached\n");
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.transcript, "short 1, free 0\n"
                            "a block 1, free 0\n"
                            "a spill freed less: short 1\n"
                            "a spill freed half: short 0, free 1\n"
                            "short 1\n"
                            "TALVENS: Error: Out Of Memory\n" +
                                failure_tail(73));
}

// The same through operator new under an address-space limit: a container
// that grows past what the system leaves first takes the reserve, then ends
// the run cleanly, never by an abort.
TEST(MemoryReserve, AContainerThatOutgrowsTheSystemEndsTheRunWithCode73) {
  if (built_with_shadow_memory()) GTEST_SKIP() << "a sanitizer's shadow memory cannot be had under an address-space limit";
  RunResult run = capture_in_child([] {
    last_error = 0;
    constexpr std::uint64_t room = 16 << 20;
    const std::uint64_t used = status_figure("VmSize");
    rlimit limit{used + room, used + room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    memory_init(MEMORY_MODEL::host);
    catch_memory_exhaustion();
    std::vector<std::vector<char>> held;
    bool told = false;
    for (;;) {
      held.emplace_back(64 << 10);
      if (memory_short() && !told) {
        std::printf("short, free %u\n", static_cast<unsigned>(free_memory()));
        std::fflush(stdout);
        told = true;
      }
    }
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.transcript, "short, free 0\nTALVENS: Error: Out Of Memory\n" + failure_tail(73));
}

// Of the pages that `bytes` at `region` lie in (a small region need not
// begin a page), how many the system does not hold now.
std::size_t pages_not_held(void* region, std::size_t bytes) {
  const std::uintptr_t page = 4096;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(region) / page * page;
  const std::uintptr_t end =
      (reinterpret_cast<std::uintptr_t>(region) + bytes + page - 1) / page * page;
  std::vector<unsigned char> held((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, held.data()) != 0)
    return held.size() + 1;
  std::size_t count = 0;
  for (unsigned char h : held) count += (h & 1) == 0;
  return count;
}

bool all_zero(const void* region, std::size_t bytes) {
  const auto* at = static_cast<const unsigned char*>(region);
  for (std::size_t i = 0; i < bytes; ++i)
    if (at[i] != 0) return false;
  return true;
}

// A region asked for ahead is handed over whole, zeroed and already held,
// whatever order the asks are taken in; one not asked for, or asked for
// again after it was taken, is mapped when taken; those dropped are gone.
TEST(RegionsAhead, AreHandedOverZeroedAndHeldInAnyOrder) {
  const std::size_t sizes[] = {std::size_t{2} << 20, std::size_t{3} << 20, 40960};
  for (std::size_t bytes : sizes) region_ahead(bytes);
  region_ahead(sizes[0]);  // the same ask again: still one region
  for (std::size_t bytes : {sizes[2], sizes[0], sizes[1]}) {
    void* region = region_take(bytes);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(pages_not_held(region, bytes), 0u) << bytes;
    EXPECT_TRUE(all_zero(region, bytes)) << bytes;
    std::memset(region, 0x5A, bytes);
    region_unmap(region, bytes);
  }
  void* fresh = region_take(sizes[0]);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(all_zero(fresh, sizes[0]));
  region_unmap(fresh, sizes[0]);

  // Dropped, made or not, they are unmapped behind: the address space is
  // what it was once that work is done.  An ask after a drop is a new one.
  const std::uint64_t space_before = status_figure("VmSize");
  region_ahead(sizes[1]);
  // Once it is mapped, the pager is making it or has made it.
  for (int i = 0; i < 2000 && status_figure("VmSize") < space_before + sizes[1]; ++i) usleep(1000);
  region_ahead(sizes[0]);
  regions_ahead_drop();
  wait_behind();
  EXPECT_EQ(status_figure("VmSize"), space_before);
  region_ahead(sizes[1]);
  regions_ahead_drop();
  region_ahead(sizes[1]);
  void* after_drop = region_take(sizes[1]);
  ASSERT_NE(after_drop, nullptr);
  EXPECT_EQ(pages_not_held(after_drop, sizes[1]), 0u);
  EXPECT_TRUE(all_zero(after_drop, sizes[1]));
  region_unmap(after_drop, sizes[1]);
  wait_behind();
  EXPECT_EQ(status_figure("VmSize"), space_before);

  // A child forked while the pager ran has none: it makes its own, and its
  // take does not wait for a region that no thread of it is making.  (The
  // thread sanitizer lets no child of a process with threads make one.)
  if (built_with_thread_sanitizer()) return;
  region_ahead(sizes[0]);
  const RunResult child = capture_in_child([&] {
    region_ahead(sizes[1]);
    void* region = region_take(sizes[1]);
    std::printf("%s\n", region != nullptr && all_zero(region, sizes[1]) ? "taken" : "none");
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.transcript, "taken\n");
  regions_ahead_drop();
}

// A region faulted in on the helpers, or with the pager where another
// call holds the helpers, has every page held and keeps what was written
// to it before, on an odd length too.
TEST(RegionsAhead, AFaultedInRegionIsHeldAndKeepsItsBytes) {
  for (const bool helpers_held : {false, true}) {
    SCOPED_TRACE(helpers_held);
    const std::size_t bytes = 5 * HUGE_PAGE + 12345;
    auto* region = static_cast<unsigned char*>(region_map(bytes));
    ASSERT_NE(region, nullptr);
    const auto mark = [](std::size_t at) { return static_cast<unsigned char>(at / 1000); };
    for (std::size_t at = 0; at < bytes; at += 1000) region[at] = mark(at);
    if (helpers_held) {
      std::atomic<bool> done{false};
      ASSERT_TRUE(share_out(THREADS_MAX, [&] {
        if (on_helper_thread()) {
          while (!done.load()) std::this_thread::yield();
          return;
        }
        region_fault_in(region, bytes);
        done = true;
      }));
    } else {
      region_fault_in(region, bytes);
    }
    EXPECT_EQ(pages_not_held(region, bytes), 0u);
    bool kept = true;
    for (std::size_t at = 0; at < bytes; ++at)
      kept = kept && region[at] == (at % 1000 == 0 ? mark(at) : 0);
    EXPECT_TRUE(kept);
    region_unmap(region, bytes);
  }
}

}  // namespace
}  // namespace talvens::test
