// The accounted allocator and the free-memory figure.

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::uint64_t UNLIMITED = std::numeric_limits<std::uint64_t>::max();

// The room the system left the run at its start (unlimited until the
// memory is set up).
std::uint64_t room_at_start = UNLIMITED;
constexpr std::uint64_t PLENTIFUL_ROOM = std::uint64_t{256} << 20;

// The memory kept back for what is allocated outside the count, and the
// little the end of a run needs when even that is spent.  Let go of on any
// thread (a helper's piece may grow a container).
std::atomic<void*> reserve{nullptr};
std::atomic<void*> last_reserve{nullptr};
// Set once the reserve has been let go, until counted blocks have been
// freed: the free-memory figure is 0 meanwhile, so that the list spills.
std::atomic<bool> short_of_memory{false};
// This thread's alone: how much counted memory is to be freed before the
// allocator gives again, and how much has been.
bool shortage_noticed = false;
std::uint64_t to_free = 0;
std::uint64_t freed = 0;

// The first sight of a shortage on this thread: the count to free is the
// reserve, or all that is counted when that is less (a spill frees what
// the store holds, and no more is there to free).
bool short_now() {
  if (!short_of_memory.load(std::memory_order_relaxed)) return false;
  if (!shortage_noticed) {
    shortage_noticed = true;
    to_free = std::min<std::uint64_t>(MEMORY_RESERVE, in_use / 2);
    freed = 0;
  }
  return true;
}

void take_reserve();

// Counted memory given back: in a shortage, once enough is (a spill), what
// is outside the count may be had again, with a reserve once more if the
// room for one is back.
void note_freed(std::uint64_t cost) {
  if (!short_now()) return;
  freed += cost;
  if (freed < to_free) return;
  take_reserve();
  shortage_noticed = false;
  short_of_memory = false;
}

void take_reserve() {
  if (reserve.load() == nullptr) {
    void* block = std::malloc(MEMORY_RESERVE);
    void* none = nullptr;
    if (block != nullptr && !reserve.compare_exchange_strong(none, block)) std::free(block);
  }
  if (last_reserve.load() == nullptr) {
    void* block = std::malloc(MEMORY_LAST_RESERVE);
    void* none = nullptr;
    if (block != nullptr && !last_reserve.compare_exchange_strong(none, block)) std::free(block);
  }
}

// The figure after `key` in a "key: value kB" file (/proc/meminfo,
// /proc/self/status), in bytes; UNLIMITED when it is not there.
std::uint64_t read_kib_field(const char* path, std::string_view key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ':')
      continue;
    std::istringstream value(line.substr(key.size() + 1));
    std::uint64_t kib = 0;
    if (value >> kib) return kib * 1024;
  }
  return UNLIMITED;
}

// The one number a cgroup file holds; UNLIMITED for "max", a missing file or
// anything else.
std::uint64_t read_number_file(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text.empty()) return UNLIMITED;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return UNLIMITED;
    if (value > (UNLIMITED - 9) / 10) return UNLIMITED;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What is left under a limit, given what is in use; UNLIMITED when either
// figure is unknown.
std::uint64_t left_under(std::uint64_t limit, std::uint64_t used) {
  if (limit == UNLIMITED || used == UNLIMITED) return UNLIMITED;
  return limit > used ? limit - used : 0;
}

std::uint64_t left_under_rlimit(int resource, std::uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UNLIMITED;
  return left_under(limit.rlim_cur, used == UNLIMITED ? 0 : used);
}

// A path field of /proc/self/mountinfo, where a blank, a tab, a line feed
// and a backslash stand as three octal digits after a backslash.
std::string unescape_mount_path(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        path += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return path;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

bool lists_option(std::string_view options, std::string_view option) {
  std::size_t at = 0;
  while (at <= options.size()) {
    std::size_t end = options.find(',', at);
    if (end == std::string_view::npos) end = options.size();
    if (options.substr(at, end - at) == option) return true;
    at = end + 1;
  }
  return false;
}

// A cgroup hierarchy as this process sees it: where it is mounted, the part
// of the hierarchy that mount shows, and the process's cgroup in it.
struct CGROUP_HIERARCHY {
  bool version_2 = false;
  std::string mount_point;
  std::string mount_root;
  std::string cgroup_path;
};

// The memory hierarchies of this process: the unified (v2) one and the v1
// one that has the memory controller, each where it is mounted.
std::vector<CGROUP_HIERARCHY> memory_hierarchies(const std::string& root) {
  std::vector<CGROUP_HIERARCHY> found;
  std::string v2_path, v1_path;
  bool has_v2 = false, has_v1 = false;
  {
    std::ifstream cgroups(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroups, line)) {
      // hierarchy-ID:controller-list:cgroup-path
      const std::size_t first = line.find(':');
      const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string_view id = std::string_view(line).substr(0, first);
      const std::string_view controllers =
          std::string_view(line).substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (id == "0" && controllers.empty()) {
        has_v2 = true;
        v2_path = path;
      } else if (lists_option(controllers, "memory")) {
        has_v1 = true;
        v1_path = path;
      }
    }
  }
  std::ifstream mounts(root + "/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> fields = fields_of(line);
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 1 >= fields.size()) continue;
    const std::string_view type = fields[dash + 1];
    const std::string_view super_options = dash + 3 < fields.size() ? fields[dash + 3] : "";
    CGROUP_HIERARCHY hierarchy;
    hierarchy.mount_root = unescape_mount_path(fields[3]);
    hierarchy.mount_point = unescape_mount_path(fields[4]);
    if (type == "cgroup2" && has_v2) {
      hierarchy.version_2 = true;
      hierarchy.cgroup_path = v2_path;
      has_v2 = false;  // the first mount serves
    } else if (type == "cgroup" && has_v1 && lists_option(super_options, "memory")) {
      hierarchy.cgroup_path = v1_path;
      has_v1 = false;
    } else {
      continue;
    }
    found.push_back(std::move(hierarchy));
  }
  return found;
}

// The least room left in the process's cgroup of one hierarchy and in each of
// its parents up to the mount point: a limit on any of them holds.
std::uint64_t hierarchy_room(const std::string& root, const CGROUP_HIERARCHY& hierarchy) {
  std::string relative = hierarchy.cgroup_path;
  // The mount shows the hierarchy from mount_root down; a path outside it
  // (a cgroup namespace shows "/..") leaves only the mount point to read.
  if (hierarchy.mount_root != "/" && relative.starts_with(hierarchy.mount_root) &&
      (relative.size() == hierarchy.mount_root.size() ||
       relative[hierarchy.mount_root.size()] == '/'))
    relative.erase(0, hierarchy.mount_root.size());
  else if (hierarchy.mount_root != "/" || relative.find("/..") != std::string::npos)
    relative.clear();
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  const char* limit_file = hierarchy.version_2 ? "/memory.max" : "/memory.limit_in_bytes";
  const char* usage_file = hierarchy.version_2 ? "/memory.current" : "/memory.usage_in_bytes";
  std::uint64_t room = UNLIMITED;
  for (;;) {
    const std::string dir = root + hierarchy.mount_point + relative;
    const std::uint64_t limit = read_number_file(dir + limit_file);
    if (limit != UNLIMITED) {
      // A limit whose usage cannot be read still holds, as if nothing were used.
      const std::uint64_t usage = read_number_file(dir + usage_file);
      room = std::min(room, left_under(limit, usage == UNLIMITED ? 0 : usage));
    }
    if (relative.empty()) break;
    relative.erase(relative.rfind('/'));
  }
  return room;
}

}  // namespace

std::uint64_t cgroup_room(std::string_view root) {
  const std::string prefix(root);
  std::uint64_t room = UNLIMITED;
  for (const CGROUP_HIERARCHY& hierarchy : memory_hierarchies(prefix))
    room = std::min(room, hierarchy_room(prefix, hierarchy));
  return room;
}

std::uint64_t system_room() {
  const std::uint64_t vm_size = read_kib_field("/proc/self/status", "VmSize");
  const std::uint64_t vm_data = read_kib_field("/proc/self/status", "VmData");
  std::uint64_t room = read_kib_field("/proc/meminfo", "MemAvailable");
  room = std::min(room, left_under_rlimit(RLIMIT_AS, vm_size));
  room = std::min(room, left_under_rlimit(RLIMIT_DATA, vm_data));
  room = std::min(room, cgroup_room(""));
  return room;
}

void memory_init(MEMORY_MODEL model) {
  in_use = 0;
  const std::uint64_t room = system_room();
  room_at_start = room;
  // Out of the margin below, which is for what is allocated outside the
  // count.
  keep_memory_reserve();
  if (room == UNLIMITED) {
    ceiling = model == MEMORY_MODEL::pc_286 ? PC_286_CEILING
                                            : std::numeric_limits<std::uint32_t>::max();
    return;
  }
  // What a block really costs is more than it is counted at: the C
  // library's chunk header and its rounding to 16 bytes.  Two million list
  // entries with names of 15 characters took 10.7% more than they were
  // counted at, and no name length takes more than 11%; an eighth of the
  // room covers that.  The fixed part is for what is allocated outside the
  // count: the read-ahead of each open stream and handle (64 KiB each), the
  // names of a directory being searched, the C library's own buffers.
  const std::uint64_t margin = room / MEMORY_MARGIN_PART + MEMORY_MARGIN_FIXED;
  ceiling = room > margin ? room - margin : 0;
  // The small machine's memory, but no more than this one leaves: under a
  // tighter limit, memory counted as free and not there would end the run
  // outside the count.
  if (model == MEMORY_MODEL::pc_286) ceiling = std::min(ceiling, PC_286_CEILING);
}

void keep_memory_reserve() {
  take_reserve();
  short_of_memory = false;
  shortage_noticed = false;
}

bool release_memory_reserve() {
  if (void* block = reserve.exchange(nullptr)) {
    std::free(block);
    short_of_memory = true;
    return true;
  }
  std::free(last_reserve.exchange(nullptr));
  return false;
}

bool memory_short() { return short_of_memory.load(std::memory_order_relaxed); }

void set_memory_ceiling(std::uint64_t bytes) { ceiling = bytes; }
std::uint64_t memory_ceiling() { return ceiling; }
bool memory_plentiful() { return room_at_start >= PLENTIFUL_ROOM; }
std::uint64_t memory_in_use() { return in_use; }

std::uint32_t free_memory() {
  if (short_now()) return 0;
  std::uint64_t left = in_use < ceiling ? ceiling - in_use : 0;
  return left > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(left);
}

void* mem_alloc(std::size_t size) {
  if (!mem_charge(size)) return nullptr;
  auto* block = static_cast<BLOCK*>(std::malloc(size + HEADER));
  // The system has less than the count says: what is allocated outside the
  // count took more than the margin.  The reserve gives this block, and the
  // shortage that follows spills the list.
  if (block == nullptr && release_memory_reserve())
    block = static_cast<BLOCK*>(std::malloc(size + HEADER));
  if (block == nullptr) {
    in_use -= static_cast<std::uint64_t>(size) + MEMORY_BLOCK_OVERHEAD;  // the charge, undone
    return nullptr;
  }
#ifdef TALVENS_TRACK_BLOCKS
  *block = BLOCK{nullptr, live_blocks, size};
  if (live_blocks != nullptr) live_blocks->prev = block;
  live_blocks = block;
#else
  block->size = size;
#endif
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
  const std::uint64_t cost = static_cast<std::uint64_t>(block->size) + MEMORY_BLOCK_OVERHEAD;
  in_use -= cost;
  std::free(block);
  note_freed(cost);
}

bool mem_charge(std::size_t size) {
  ++call_counts.alloc;
  if (faults.alloc > 0 && --faults.alloc == 0) return false;
  // Measured against the ceiling before anything is added to the size, so
  // that no size can wrap around to a small one.
  if (size > ceiling || ceiling - size < MEMORY_BLOCK_OVERHEAD + in_use) return false;
  in_use += static_cast<std::uint64_t>(size) + MEMORY_BLOCK_OVERHEAD;
  return true;
}

void mem_discharge(std::size_t size) {
  const std::uint64_t cost = std::min(in_use, static_cast<std::uint64_t>(size) + MEMORY_BLOCK_OVERHEAD);
  in_use -= cost;
  note_freed(cost);
}

// A region smaller than a huge page comes from the C library's heap: no
// system call to have it, and none to give it back, which on a machine of
// many cores stops every thread of the process to flush its address
// translations (the store's small tables come and go with each doubling).
void* region_map(std::size_t bytes) {
  if (fault_on_any_thread(faults.map)) return nullptr;
  const auto map = [bytes]() -> void* {
    if (bytes < HUGE_PAGE) return std::malloc(bytes);
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
  };
  void* region = map();
  // As for a counted block the system refuses: the reserve gives the room.
  if (region == nullptr && release_memory_reserve()) region = map();
  if (region == nullptr) return nullptr;
  if (bytes < HUGE_PAGE) {
    std::memset(region, 0, bytes);
  } else {
    // Only advice: pages of 4 KiB serve as well, at the cost of their faults.
    madvise(region, bytes, MADV_HUGEPAGE);
  }
  return region;
}

void region_unmap(void* region, std::size_t bytes) {
  if (region == nullptr) return;
  if (bytes < HUGE_PAGE) {
    std::free(region);
  } else {
    munmap(region, bytes);
  }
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
