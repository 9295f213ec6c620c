// The accounted allocator and the free-memory figure.

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace talvens {

namespace {

std::uint64_t ceiling = std::numeric_limits<std::uint32_t>::max();
std::uint64_t in_use = 0;

// Every block carries its size in front of it.  Blocks are aligned for the
// records the program allocates (pointers and 64-bit numbers at most), not
// for every type: the list's many small entries take less room that way.
// The fuzz build also chains the live blocks, so that release_blocks() can
// free what a run left when the harness takes the run back; the program
// itself never needs that and saves the two pointers per block.
#ifdef TALVENS_TRACK_BLOCKS
struct BLOCK {
  BLOCK* prev;
  BLOCK* next;
  std::size_t size;
};
BLOCK* live_blocks = nullptr;
#else
struct BLOCK {
  std::size_t size;
};
#endif
constexpr std::size_t HEADER = sizeof(BLOCK);
static_assert(HEADER % alignof(std::uint64_t) == 0 && HEADER % alignof(void*) == 0);

std::uint64_t read_mem_available() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return std::numeric_limits<std::uint32_t>::max();
}

std::uint64_t read_number_file(const char* path, std::uint64_t otherwise) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text)) return otherwise;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return otherwise;  // "max"
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

void lower_by_rlimit(std::uint64_t& figure, int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < figure)
    figure = limit.rlim_cur;
}

}  // namespace

void memory_init(MEMORY_MODEL model) {
  in_use = 0;
  if (model == MEMORY_MODEL::pc_286) {
    ceiling = PC_286_CEILING;
    return;
  }
  std::uint64_t figure = read_mem_available();
  lower_by_rlimit(figure, RLIMIT_AS);
  lower_by_rlimit(figure, RLIMIT_DATA);
  const std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t cgroup_max = read_number_file("/sys/fs/cgroup/memory.max", none);
  if (cgroup_max != none) {
    std::uint64_t current = read_number_file("/sys/fs/cgroup/memory.current", 0);
    std::uint64_t left = cgroup_max > current ? cgroup_max - current : 0;
    if (left < figure) figure = left;
  }
  ceiling = figure;
}

void set_memory_ceiling(std::uint64_t bytes) { ceiling = bytes; }
std::uint64_t memory_ceiling() { return ceiling; }
std::uint64_t memory_in_use() { return in_use; }

std::uint32_t free_memory() {
  std::uint64_t left = in_use < ceiling ? ceiling - in_use : 0;
  return left > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(left);
}

void* mem_alloc(std::size_t size) {
  ++call_counts.alloc;
  if (faults.alloc > 0 && --faults.alloc == 0) return nullptr;
  // Measured against the ceiling before anything is added to the size, so
  // that no size can wrap around to a small one.
  if (size > ceiling || ceiling - size < MEMORY_BLOCK_OVERHEAD + in_use) return nullptr;
  std::uint64_t cost = static_cast<std::uint64_t>(size) + MEMORY_BLOCK_OVERHEAD;
  auto* block = static_cast<BLOCK*>(std::malloc(size + HEADER));
  if (block == nullptr) return nullptr;
#ifdef TALVENS_TRACK_BLOCKS
  *block = BLOCK{nullptr, live_blocks, size};
  if (live_blocks != nullptr) live_blocks->prev = block;
  live_blocks = block;
#else
  block->size = size;
#endif
  in_use += cost;
  return reinterpret_cast<unsigned char*>(block) + HEADER;
}

void mem_free(void* p) {
  if (p == nullptr) return;
  auto* block = reinterpret_cast<BLOCK*>(static_cast<unsigned char*>(p) - HEADER);
#ifdef TALVENS_TRACK_BLOCKS
  if (block->prev != nullptr) {
    block->prev->next = block->next;
  } else {
    live_blocks = block->next;
  }
  if (block->next != nullptr) block->next->prev = block->prev;
#endif
  in_use -= static_cast<std::uint64_t>(block->size) + MEMORY_BLOCK_OVERHEAD;
  std::free(block);
}

void release_blocks() {
#ifdef TALVENS_TRACK_BLOCKS
  while (live_blocks != nullptr) {
    BLOCK* next = live_blocks->next;
    std::free(live_blocks);
    live_blocks = next;
  }
#endif
  in_use = 0;
}

}  // namespace talvens
