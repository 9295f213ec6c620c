// Name normalisation, the acceptance rules and the store of entries.
//
// Nothing depends on where a new name sits until the list is written, so a
// bucket is just its entries in arrival order, and one hash table over all
// names, compared case-blind, finds a name again.  sort_buckets puts every
// bucket in order once, when the list is written.
//
// An entry is its record with its name right behind it, zero-padded to
// whole 8-byte words, so that the name is hashed, compared and turned into
// sort keys a word at a time, and a lookup's compare reads the lines the
// record lies in.  Entries lie one after another in chunks, regions taken
// from the system (2 MiB, in huge pages, while memory is plentiful); a
// chunk's number and an entry's place in it are the entry's reference.  A
// slot of the table holds 32 bits of the name's hash above the reference.
// The table is kept at most half full, so that it can hold the sort's
// (key, entry) pairs when the list is written.
//
// The memory is counted as it always was, whatever really holds it: the
// entries as records taken RECORDS_PER_BLOCK at a time and their names as
// blocks of NAME_BLOCK_BYTES, each charged when the one before is full, and
// the table as slots and a pointer per record block.  The free-memory
// figure, the spills and their places therefore do not depend on how the
// store lays its entries out.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "userlist/userlist.h"

namespace talvens {

LIST_MEMBER* head[BUCKETS];
LIST_MEMBER* tail[BUCKETS];
char system_address[SYSTEM_ADDRESS_MAX + 1];

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int bucket_of(char c) { return (c >= 'a' ? c - 'a' : c - 'A'); }

using WORD = std::uint64_t;
constexpr std::size_t WORD_BYTES = sizeof(WORD);
// Words of the longest name and its terminator.
constexpr std::size_t NAME_WORDS = LIST_NAME_MAX / WORD_BYTES + 1;

// What the store's memory is counted as.
constexpr std::size_t RECORDS_PER_BLOCK = 128;
constexpr std::size_t RECORD_BLOCK_BYTES = RECORDS_PER_BLOCK * sizeof(LIST_MEMBER);
constexpr std::size_t NAME_BLOCK_BYTES = 4096;
constexpr std::size_t FIRST_SLOTS = 64;
constexpr std::uint32_t ENTRIES_MAX = 0xFFFFFFFE;

// Word `at` of a stored name, upper case, as a number that orders names as
// compare_blind does (the zero padding sorts a shorter name first).
WORD key_word(const char* name, std::size_t at) {
  WORD word = upper_word(load_word(name + at * WORD_BYTES));
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

static_assert(std::size(NAME_KEY{}.words) == NAME_WORDS);

// Up to eight bytes of `text` as one word in memory order, zero past
// `count`, read a byte at a time: a name is read just after it was copied
// together, and words read over bytes still on their way to the cache would
// wait for them.
WORD gather_word(const char* text, std::size_t count) {
  WORD word = 0;
  for (std::size_t i = 0; i < WORD_BYTES; ++i) {
    const std::size_t shift =
        8 * (std::endian::native == std::endian::little ? i : WORD_BYTES - 1 - i);
    word |= WORD{i < count ? static_cast<unsigned char>(text[i]) : 0u} << shift;
  }
  return word;
}

// A word of blanks in the bytes from `count` on, zero before.
WORD blanks_past(std::size_t count) {
  if (count >= WORD_BYTES) return 0;
  constexpr WORD BLANKS = 0x2020202020202020ull;
  return std::endian::native == std::endian::little ? BLANKS << (8 * count) : BLANKS >> (8 * count);
}

// Whether a word holds a byte below a blank or above a tilde.
bool word_not_plain(WORD word) {
  constexpr WORD ONES = 0x0101010101010101ull;
  constexpr WORD HIGH = ONES * 0x80;
  const WORD below_blank = (word - ONES * ' ') & ~word & HIGH;
  const WORD above_tilde = ((word + ONES) | word) & HIGH;
  return (below_blank | above_tilde) != 0;
}

// Lays the key of `name` (at most LIST_NAME_MAX bytes) into `key`, every
// word of it written, and with `copy` the name's words as they are, zero
// past its end; true when every byte of the name is plain ASCII.  Each
// word is read once and written where it goes: a key made apart and copied
// in, or a name copied again, would be read back over the words just
// written.
bool lay_name(std::string_view name, NAME_KEY& key, char* copy) {
  key.count = name.size() / WORD_BYTES + 1;
  WORD hash = 0x243F6A8885A308D3ull;
  bool plain = true;
  std::size_t i = 0;
  for (; i < key.count; ++i) {
    const std::size_t at = i * WORD_BYTES;
    const std::size_t count = std::min(WORD_BYTES, name.size() - at);
    const WORD word = gather_word(name.data() + at, count);
    plain = plain && !word_not_plain(word | blanks_past(count));
    if (copy != nullptr) std::memcpy(copy + at, &word, WORD_BYTES);
    key.words[i] = upper_word(word);
    hash = (hash ^ key.words[i]) * 0x9E3779B97F4A7C15ull;
  }
  for (; i < NAME_WORDS; ++i) {
    key.words[i] = 0;
    if (copy != nullptr) std::memset(copy + i * WORD_BYTES, 0, WORD_BYTES);
  }
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  key.tag = static_cast<std::uint32_t>(hash >> 32);
  return plain;
}

static_assert(sizeof READY_NAME{}.name == NAME_WORDS * WORD_BYTES);

NAME_KEY key_of(std::string_view name) {
  NAME_KEY key;
  lay_name(name, key, nullptr);
  return key;
}

// ---- Chunks of entries ------------------------------------------------------
// A reference: the chunk's number above the entry's place in it, in words.
constexpr unsigned PLACE_BITS = 18;
constexpr std::uint32_t PLACE_MASK = (1u << PLACE_BITS) - 1;
constexpr std::size_t CHUNK_BIG = WORD_BYTES << PLACE_BITS;  // 2 MiB
constexpr std::size_t CHUNK_SMALL = std::size_t{64} << 10;
constexpr std::uint32_t CHUNKS_MAX = 1u << (32 - PLACE_BITS);
// Chunks grow to CHUNK_BIG while this much memory is left, and stay small
// below it, so that what is mapped beyond what is counted stays well inside
// the margin the ceiling leaves.
constexpr std::uint32_t BIG_CHUNKS_FROM = 32u << 20;
// Chunks of an emptied store are kept for the next while they come to no
// more than this; the others go back to the system, so that memory freed by
// a spill is there for whatever takes it next.
constexpr std::size_t CHUNKS_KEPT_BYTES = std::size_t{1} << 20;

struct CHUNK {
  char* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
};
// Chunk 0 stands for none, so that no reference and no slot is 0.  Chunks
// below chunks_mapped are mapped; those below chunks_taken are in use.
CHUNK chunks[CHUNKS_MAX];
std::uint32_t chunks_mapped = 1;
std::uint32_t chunks_taken = 1;
// The entries of each chunk in use by bucket, so that the sort can share
// out the chunks: a row for each chunk mapped.
std::vector<std::array<std::uint32_t, BUCKETS>> chunk_buckets(1);

LIST_MEMBER* entry_at(std::uint32_t ref) {
  return reinterpret_cast<LIST_MEMBER*>(chunks[ref >> PLACE_BITS].base +
                                        (ref & PLACE_MASK) * WORD_BYTES);
}

// Room for an entry of the longest name, which storing writes whole.
constexpr std::size_t ENTRY_ROOM = sizeof(LIST_MEMBER) + NAME_WORDS * WORD_BYTES;

// The size of the next chunk taken: one kept from before, or one as big as
// those before it together, up to CHUNK_BIG, so that a small list takes no
// more than it needs.
std::size_t next_chunk_size() {
  if (chunks_taken < chunks_mapped) return chunks[chunks_taken].size;
  if (free_memory() < BIG_CHUNKS_FROM) return CHUNK_SMALL;
  std::size_t before = 0;
  for (std::uint32_t c = 1; c < chunks_taken && before < CHUNK_BIG; ++c) before += chunks[c].size;
  return std::clamp(before, CHUNK_SMALL, CHUNK_BIG);
}

// Makes `chunk` one with `bytes` free: the chunk in use or a next one.  A
// chunk mapped for it is at least `bytes` (in whole small chunks); false
// when no chunk can be had, or the one kept from before is smaller.
// `wait`: for the chunk the pager is still making, if it is the next.
bool chunk_room(std::uint32_t& chunk, std::size_t bytes, bool wait = true) {
  if (chunk == 0 || chunks[chunk].used + bytes > chunks[chunk].size) {
    if (chunks_taken == CHUNKS_MAX) return false;
    const std::uint32_t next = chunks_taken;
    if (next == chunks_mapped) {
      const std::size_t size = std::min(
          CHUNK_BIG,
          std::max(next_chunk_size(), (bytes + CHUNK_SMALL - 1) / CHUNK_SMALL * CHUNK_SMALL));
      void* region = region_take(size, wait);
      if (region == nullptr) return false;
      chunks[next] = CHUNK{static_cast<char*>(region), size, 0};
      ++chunks_mapped;
      chunk_buckets.resize(chunks_mapped);
      // The next big chunk is made ready while this one fills.  (Not the
      // first: asked for while the chunk before it fills, it is mapped and
      // faulted in for a store of 20 000 names that never takes it, and
      // unmapped at its end; no run measured faster for it.)
      if (size == CHUNK_BIG && free_memory() >= BIG_CHUNKS_FROM + CHUNK_BIG)
        region_ahead(CHUNK_BIG);
    }
    chunks[next].used = 0;
    chunk_buckets[next].fill(0);
    ++chunks_taken;
    chunk = next;
  }
  return chunks[chunk].used + bytes <= chunks[chunk].size;
}

// An entry whose name takes `words` words at `used` in chunk `chunk`, which
// has room for it; its reference in `ref`.
LIST_MEMBER* carve(std::uint32_t chunk, std::size_t& used, std::size_t words, std::uint32_t& ref) {
  ref = chunk << PLACE_BITS | static_cast<std::uint32_t>(used / WORD_BYTES);
  auto* entry = reinterpret_cast<LIST_MEMBER*>(chunks[chunk].base + used);
  used += sizeof(LIST_MEMBER) + words * WORD_BYTES;
  return entry;
}

// Room for an entry whose name takes `words` words, in the chunk in use or
// a next one; its reference in `ref`.  Null when no chunk can be had.
LIST_MEMBER* entry_room(std::uint32_t& chunk, std::size_t words, std::uint32_t& ref) {
  if (!chunk_room(chunk, ENTRY_ROOM)) return nullptr;
  return carve(chunk, chunks[chunk].used, words, ref);
}

std::size_t entry_bytes(const LIST_MEMBER& entry) {
  return sizeof(LIST_MEMBER) + (stored_name(entry).size() / WORD_BYTES + 1) * WORD_BYTES;
}

// Calls `visit(entry, ref)` for every entry of chunk `c`.
template <typename VISIT>
void each_entry_of(std::uint32_t c, const VISIT& visit) {
  for (std::size_t at = 0; at < chunks[c].used;) {
    auto* entry = reinterpret_cast<LIST_MEMBER*>(chunks[c].base + at);
    visit(entry, c << PLACE_BITS | static_cast<std::uint32_t>(at / WORD_BYTES));
    at += entry_bytes(*entry);
  }
}

// The same for every entry, chunk by chunk.
template <typename VISIT>
void each_entry(const VISIT& visit) {
  for (std::uint32_t c = 1; c < chunks_taken; ++c) each_entry_of(c, visit);
}

// After the store is emptied: the first chunks are kept, the rest unmapped.
void release_chunks() {
  regions_ahead_drop();
  std::size_t kept = 0;
  std::uint32_t keep = 1;
  while (keep < chunks_mapped && kept + chunks[keep].size <= CHUNKS_KEPT_BYTES)
    kept += chunks[keep++].size;
  for (std::uint32_t c = keep; c < chunks_mapped; ++c) {
    region_unmap(chunks[c].base, chunks[c].size);
    chunks[c] = CHUNK{};
  }
  chunks_mapped = keep;
  chunks_taken = 1;
}

// ---- The table and the count --------------------------------------------------
struct STORE {
  // The entries and the blocks they are counted as.
  std::uint32_t entries = 0;
  std::size_t record_blocks_held = 0;
  std::size_t name_blocks_held = 0;
  std::size_t name_block_used = NAME_BLOCK_BYTES;
  std::uint32_t bucket_entries[BUCKETS] = {};
  // The chunk new entries go to.
  std::uint32_t chunk = 0;
  // The table: slot_count slots, each 0 or the tag above a reference, in a
  // region of its own.  It is counted as a table of counted_slots, which
  // storing one name at a time doubles as it always did; slot_count is as
  // many or more, when a batch stored in shards had the table made larger
  // before its names were counted, when the store was told to expect more
  // names, or when an emptied store kept its table.
  std::uint64_t* slots = nullptr;
  std::size_t slot_count = 0;
  std::size_t counted_slots = 0;
  // Set while the table's memory holds the sort's pairs instead of slots.
  bool slots_hold_pairs = false;
};
STORE store;

// What a table of `count` slots is counted as: its slots, and a pointer to
// each record block that a half-full table's entries need.
std::size_t table_bytes(std::size_t count) {
  return count * sizeof(std::uint64_t) + (count / 2 / RECORDS_PER_BLOCK + 1) * sizeof(void*);
}

bool same_name(const char* stored, const NAME_KEY& key) {
  // A stored name ends with a zero byte where a longer one still has a
  // character, so no word beyond its end is read.
  for (std::size_t i = 0; i < key.count; ++i)
    if (upper_word(load_word(stored + i * WORD_BYTES)) != key.words[i]) return false;
  return true;
}

// Where a name of hash `tag` is looked for first in a table of `count`
// slots: the top bits of the tag, so that names lie in the order of their
// tags, and a table that doubles takes the slots of the old one in order,
// each in one of the two slots its old home became.
std::size_t home_of(std::uint32_t tag, std::size_t count) {
  const int bits = std::countr_zero(count);
  return bits <= 32 ? static_cast<std::size_t>((std::uint64_t{tag} << bits) >> 32)
                    : static_cast<std::size_t>(std::uint64_t{tag} << (bits - 32));
}

void place(std::uint64_t* table, std::size_t count, std::uint64_t slot) {
  std::size_t at = home_of(static_cast<std::uint32_t>(slot >> 32), count);
  while (table[at] != 0) at = (at + 1) & (count - 1);
  table[at] = slot;
}

std::uint64_t slot_of(std::uint32_t tag, std::uint32_t ref) {
  return static_cast<std::uint64_t>(tag) << 32 | ref;
}

// After a sort, the slots are put back from the names.
void restore_slots() {
  if (!store.slots_hold_pairs) return;
  std::memset(static_cast<void*>(store.slots), 0, store.slot_count * sizeof *store.slots);
  each_entry([](const LIST_MEMBER* entry, std::uint32_t ref) {
    place(store.slots, store.slot_count, slot_of(key_of(entry->name).tag, ref));
  });
  store.slots_hold_pairs = false;
}

// The table's slots are a region of their own (a large one advised for
// huge pages), outside the count: the count is charged for the table as
// table_room doubles it.
std::size_t table_region_bytes(std::size_t count) { return count * sizeof(std::uint64_t); }

// The table's SHARDS ranges of slots, by the top bits of the names' hashes:
// the home of every name of a shard lies in its range, whatever the size.
constexpr unsigned SHARD_BITS = 3;
constexpr unsigned SHARDS = 1u << SHARD_BITS;

unsigned shard_of(std::uint32_t tag) { return tag >> (32 - SHARD_BITS); }

// With `shared`, a table this large is grown on several threads, a range
// of its slots on each: a slot whose home lies in the range is placed in
// the new range it became, unless its place lies past that range's end, or
// it lies in the old table past its own range's end; those few are placed
// after, here.  (Only a batch stored in shards, which has the helpers
// awake, shares it out: on a loaded machine, waking them for a doubling
// alone cost more than it saved.)
constexpr std::size_t SHARED_GROW_FROM = std::size_t{1} << 17;

void place_slots(const std::uint64_t* from, std::size_t from_count, std::uint64_t* to,
                 std::size_t count, bool shared) {
  if (!shared || from_count < SHARED_GROW_FROM || cores() < 2) {
    for (std::size_t i = 0; i < from_count; ++i)
      if (from[i] != 0) place(to, count, from[i]);
    return;
  }
  std::vector<std::uint64_t> left[SHARDS];
  for (auto& slots : left) slots.reserve(from_count / SHARDS / 64);
  std::atomic<unsigned> next_shard{0};
  auto place_ranges = [&] {
    for (unsigned shard; (shard = next_shard++) < SHARDS;) {
      const std::size_t end = (std::size_t{shard} + 1) * (count / SHARDS);
      for (std::size_t i = shard * (from_count / SHARDS); i < (shard + 1) * (from_count / SHARDS);
           ++i) {
        const std::uint64_t slot = from[i];
        if (slot == 0) continue;
        const auto tag = static_cast<std::uint32_t>(slot >> 32);
        std::size_t at = home_of(tag, count);
        if (shard_of(tag) == shard) {
          while (at != end && to[at] != 0) ++at;
          if (at != end) {
            to[at] = slot;
            continue;
          }
        }
        left[shard].push_back(slot);
      }
    }
  };
  if (!share_out(std::min(cores(), THREADS_MAX), place_ranges)) exit_out_of_memory();
  for (const auto& slots : left)
    for (std::uint64_t slot : slots) place(to, count, slot);
}

// The table made `count` slots, its slots placed anew.  False when the
// region cannot be had.
bool table_grow(std::size_t count, bool shared = false) {
  auto* table = static_cast<std::uint64_t*>(region_map(table_region_bytes(count)));
  if (table == nullptr) return false;
  // Its slots are placed at random: each page faulted in as it comes, the
  // doubling took a fifth of a nodelist's run when the system was slow to
  // find memory.
  region_fault_in(table, table_region_bytes(count));
  place_slots(store.slots, store.slot_count, table, count, shared);
  if (store.slots != nullptr) region_unmap(store.slots, table_region_bytes(store.slot_count));
  store.slots = table;
  store.slot_count = count;
  return true;
}

// Whether the table can take one more entry and stay at most half full;
// it doubles when it must: the larger table is charged before the smaller
// is given back, and made unless a batch made it already.
bool table_room() {
  restore_slots();
  if (store.entries >= ENTRIES_MAX) return false;
  // The next table is not made ready ahead: held beside this one until
  // the doubling, it would be memory a list that ends before then never
  // uses, twice the table's.
  if (2 * (static_cast<std::size_t>(store.entries) + 1) <= store.counted_slots) return true;
  const std::size_t count = store.counted_slots == 0 ? FIRST_SLOTS : 2 * store.counted_slots;
  if (!mem_charge(table_bytes(count))) return false;
  if (count > store.slot_count && !table_grow(count)) {
    mem_discharge(table_bytes(count));
    return false;
  }
  if (store.counted_slots != 0) mem_discharge(table_bytes(store.counted_slots));
  store.counted_slots = count;
  return true;
}

// No slot: the name is placed from its home.
constexpr std::size_t NO_SLOT = ~std::size_t{0};

// The entry of the name, looked for from its home up to slot `end`
// (NO_SLOT: round the whole table), or null; then `free_at` is the slot
// where the name would go in the table as it is, or `end` when every slot
// up to it is taken.
LIST_MEMBER* look_up(const NAME_KEY& key, std::size_t end, std::size_t& free_at) {
  const std::size_t mask = store.slot_count - 1;
  for (std::size_t at = home_of(key.tag, store.slot_count);;) {
    const std::uint64_t slot = store.slots[at];
    if (slot == 0) {
      free_at = at;
      return nullptr;
    }
    if (static_cast<std::uint32_t>(slot >> 32) == key.tag) {
      LIST_MEMBER* entry = entry_at(static_cast<std::uint32_t>(slot));
      if (same_name(entry->name, key)) return entry;
    }
    if (++at == end) {
      free_at = end;
      return nullptr;
    }
    at &= mask;
  }
}

// The entry of the name, or null; then `free_at` is the slot where the
// name would go in the table as it is (NO_SLOT: there is no table).
LIST_MEMBER* find(const NAME_KEY& key, std::size_t& free_at) {
  restore_slots();
  free_at = NO_SLOT;
  if (store.slot_count == 0) return nullptr;
  return look_up(key, NO_SLOT, free_at);
}

// The ends of the run when the memory for a new entry cannot be had.
[[noreturn]] void exit_no_member_memory() {
  exit_after(EXIT_ALLOC_MEMBER,
             "TALVENS: Error: Unable To Allocate List Member Memory In Create Link");
}

[[noreturn]] void exit_no_name_memory() {
  exit_after(EXIT_ALLOC_NAME, "TALVENS: Error: Unable To Allocate Username Memory In Create Link");
}

// The record of entry number `entries` is counted: a new record block when
// the last is full.  False when it cannot be counted.
bool count_record() {
  if (store.entries / RECORDS_PER_BLOCK == store.record_blocks_held) {
    if (!mem_charge(RECORD_BLOCK_BYTES)) return false;
    ++store.record_blocks_held;
  }
  return true;
}

// A name of `bytes` is counted: a new name block (which begins with a
// pointer to the one before) when it does not fit the last.
bool count_name(std::size_t bytes) {
  if (store.name_block_used + bytes > NAME_BLOCK_BYTES) {
    if (!mem_charge(NAME_BLOCK_BYTES)) return false;
    ++store.name_blocks_held;
    store.name_block_used = WORD_BYTES;
  }
  store.name_block_used += bytes;
  return true;
}

// The debug line of a step of storing `ready`.
void show_step(const char* step, const READY_NAME& ready) {
  if (user_debug)
    console("TALVENS: Debug: %s (%.*s, %d, %d, %d, %d)", step, static_cast<int>(ready.length),
            ready.name, ready.zone, ready.net, ready.node, ready.point);
}

// A new entry `entry` (reference `ref`) of bucket `list_num` counted among
// the entries and linked at the end of its bucket.
void link_entry(LIST_MEMBER* entry, std::uint32_t ref, int list_num) {
  ++store.entries;
  ++store.bucket_entries[list_num];
  ++chunk_buckets[ref >> PLACE_BITS][static_cast<std::size_t>(list_num)];
  if (head[list_num] == nullptr) {
    head[list_num] = entry;
  } else {
    tail[list_num]->next = entry;
  }
  tail[list_num] = entry;
}

// A new entry of `ready`: its record, and the whole of the ready name's
// words behind it (those past the name's own are zero, and the chunk has
// room for them though the next entry begins behind the name's own).
void fill_entry(LIST_MEMBER* entry, const READY_NAME& ready) {
  char* name = reinterpret_cast<char*>(entry + 1);
  std::memcpy(name, ready.name, sizeof ready.name);
  *entry = LIST_MEMBER{nullptr, name, ready.zone, ready.net, ready.node, ready.point};
}

// A name seen again keeps its later address.
void take_address(LIST_MEMBER* known, const READY_NAME& ready) {
  known->zone = ready.zone;
  known->net = ready.net;
  known->node = ready.node;
  known->point = ready.point;
}

// Stores `ready` as a new entry; `free_at` is the slot a find left for it
// (NO_SLOT: none), of no use if the table doubles first.
LIST_MEMBER* create_link(const READY_NAME& ready, std::size_t free_at = NO_SLOT) {
  show_step("create_link", ready);
  const NAME_KEY& key = ready.key;
  const std::size_t slots_before = store.slot_count;
  if (!table_room() || !count_record()) {
    exit_no_member_memory();
  }
  if (!count_name(key.count * WORD_BYTES)) {
    exit_no_name_memory();
  }
  // A chunk the system refuses is memory that cannot be had for the entry.
  std::uint32_t ref;
  LIST_MEMBER* entry = entry_room(store.chunk, key.count, ref);
  if (entry == nullptr) {
    exit_no_member_memory();
  }
  fill_entry(entry, ready);
  if (free_at != NO_SLOT && store.slot_count == slots_before) {
    store.slots[free_at] = slot_of(key.tag, ref);
  } else {
    place(store.slots, store.slot_count, slot_of(key.tag, ref));
  }
  link_entry(entry, ref, bucket_of(ready.name[0]));
  return entry;
}

void insert_link(const READY_NAME& ready, std::size_t free_at) {
  show_step("insert_link", ready);
  create_link(ready, free_at);
}

// A name's sort key and its entry's reference: a word of the name, and the
// first half of the next word above the reference.
struct PAIR {
  WORD key;
  WORD more;
};

std::uint32_t ref_of(const PAIR& pair) { return static_cast<std::uint32_t>(pair.more); }

// The key of words `at` and on of a stored name.
PAIR pair_of(const char* name, std::size_t at, std::uint32_t ref) {
  const WORD key = key_word(name, at);
  // A word without the terminator (a name holds no NUL) has a next one.
  const WORD more = (key & 0xFF) != 0 ? key_word(name, at + 1) >> 32 : 0;
  return PAIR{key, more << 32 | ref};
}

// The pair that a name's entry is first sorted by: its bytes 1 to 12.  The
// first is its bucket's letter in every name of the bucket, and leaving it
// out leaves room for a byte more of the name: real names share long
// surnames, and each pair left tied is sorted on after a read of its
// entry's name.
PAIR first_pair(const char* name, std::uint32_t ref) {
  const WORD first = key_word(name, 0);
  const WORD second = (first & 0xFF) != 0 ? key_word(name, 1) : 0;
  return PAIR{first << 8 | second >> 56, (second >> 24 & 0xFFFFFFFF) << 32 | ref};
}

bool same_key(const PAIR& a, const PAIR& b) {
  return a.key == b.key && (a.more >> 32) == (b.more >> 32);
}

// Sorts the pairs by their names, whose words before `at` are equal (at 0:
// pairs of first_pair, of names of one bucket).
void sort_pairs(PAIR* first, PAIR* last, std::size_t at) {
  std::sort(first, last, [](const PAIR& a, const PAIR& b) {
    return a.key != b.key ? a.key < b.key : a.more < b.more;
  });
  for (PAIR* run = first; run != last;) {
    PAIR* end = run + 1;
    while (end != last && same_key(*end, *run)) ++end;
    // Names that agree so far and go on past this word (no two are equal).
    if (end - run > 1 && (run->key & 0xFF) != 0 && at + 1 < NAME_WORDS) {
      // The names are fetched ahead, all at once.
      for (PAIR* p = run; p != end; ++p) __builtin_prefetch(entry_at(ref_of(*p))->name);
      for (PAIR* p = run; p != end; ++p)
        *p = pair_of(entry_at(ref_of(*p))->name, at + 1, ref_of(*p));
      sort_pairs(run, end, at + 1);
    }
    run = end;
  }
}

// A list this long has its buckets sorted on several cores when the
// machine has them; a shorter one is sorted before threads would start.
constexpr std::uint32_t SHARED_SORT_ENTRIES = 16384;
constexpr int BYTE_VALUES = 256;

int second_byte(const PAIR& pair) { return static_cast<int>(pair.key >> 56); }

// Puts the pairs in order of the second byte of their names, in place;
// `cut[v]` is where the names whose second byte is v begin.
void cut_by_second_byte(PAIR* first, PAIR* last, std::size_t (&cut)[BYTE_VALUES + 1]) {
  std::size_t count[BYTE_VALUES] = {};
  for (PAIR* p = first; p != last; ++p) ++count[second_byte(*p)];
  PAIR* next[BYTE_VALUES];
  cut[0] = 0;
  for (int v = 0; v < BYTE_VALUES; ++v) {
    next[v] = first + cut[v];
    cut[v + 1] = cut[v] + count[v];
  }
  for (int v = 0; v < BYTE_VALUES; ++v) {
    for (PAIR* end = first + cut[v + 1]; next[v] != end;) {
      PAIR pair = *next[v];
      for (int to = second_byte(pair); to != v; to = second_byte(pair))
        std::swap(pair, *next[to]++);
      *next[v]++ = pair;
    }
  }
}

// Sorts each bucket's pairs.  On several cores each bucket is first cut by
// the second byte of its names, and the pieces are sorted apart, so that a
// large bucket is shared out too.
unsigned sort_threads() {
  return store.entries < SHARED_SORT_ENTRIES ? 1 : std::min(cores(), THREADS_MAX);
}

void sort_every_bucket(PAIR* pairs, const std::size_t (&start)[BUCKETS + 1]) {
  const unsigned threads = sort_threads();
  if (threads <= 1) {
    for (int b = 0; b < BUCKETS; ++b) sort_pairs(pairs + start[b], pairs + start[b + 1], 0);
    return;
  }
  std::size_t cut[BUCKETS][BYTE_VALUES + 1];
  std::atomic<int> bucket{0};
  auto cut_buckets = [&] {
    for (int b; (b = bucket++) < BUCKETS;)
      cut_by_second_byte(pairs + start[b], pairs + start[b + 1], cut[b]);
  };
  if (!share_out(threads, cut_buckets)) exit_out_of_memory();
  std::atomic<int> piece{0};
  auto sort_pieces = [&] {
    for (int i; (i = piece++) < BUCKETS * BYTE_VALUES;) {
      PAIR* first = pairs + start[i / BYTE_VALUES];
      sort_pairs(first + cut[i / BYTE_VALUES][i % BYTE_VALUES],
                 first + cut[i / BYTE_VALUES][i % BYTE_VALUES + 1], 0);
    }
  };
  if (!share_out(threads, sort_pieces)) exit_out_of_memory();
}

void insert_record(const READY_NAME& ready) {
  show_step("insert_record", ready);
  const std::string_view who = ready.text();
  if (who.empty() || !is_letter(who[0])) {
    if (user_debug) console("TALVENS: Debug: Rejected (1st char)");
    return;
  }
  // add_reversed lets no longer name through; the words of the key hold no
  // more.
  if (who.size() > LIST_NAME_MAX) return;
  const int list_num = bucket_of(who[0]);
  if (head[list_num] == nullptr) {
    create_link(ready);
    return;
  }
  std::size_t free_at;
  if (LIST_MEMBER* known = find(ready.key, free_at)) {
    if (user_debug) console("TALVENS: Debug: Updating Entry");
    take_address(known, ready);
    return;
  }
  if (user_debug) console("TALVENS: Debug: Adding Entry");
  insert_link(ready, free_at);
}

// What add_reversed does once a name is accepted: spill when memory is
// short, then store it.
void store_ready(const READY_NAME& ready) {
  // The table that cannot grow is memory as full as too little free.
  if (free_memory() < LOW_WATER || !table_room()) {
    console("TALVENS: Memory Full - Making Temp File");
    write_temp();
  }
  insert_record(ready);
}


// Names of a batch are stored in order; while one is stored the memory of
// those behind it is fetched: BATCH_LOOK names behind, the entry its slot
// points to, and BATCH_LOOK further the slot itself, so that storing a name
// finds its slot and its entry, with the name behind it, in the cache.  A
// name stored in between, a table grown or a spill only make a fetch
// useless: storing looks everything up anew.
constexpr std::size_t BATCH_LOOK = 12;

// ---- A batch stored in shards ------------------------------------------------
// A batch that cannot bring memory down to a spill, whatever its names,
// may be stored on several threads: nothing of it shows until the list is
// written but the count, and the count comes only from whether each name
// was new.  The table is cut by the top bits of the names' hashes into
// SHARDS ranges of slots, each a shard that one thread stores its names
// in, in the order they came, with new entries in a chunk of its own (a
// lane); the same name always falls in the same shard, so its sightings
// keep their order.  A name whose slot lies past its range's end (its
// cluster runs on into the next) is stored after the shards, on this
// thread, with every later sighting of it.  Then the names are counted in
// the order they came, as storing them one at a time counts them: the
// table's doublings, the records and name blocks, the buckets' entries.
// Fewer names are stored one by one: on the development machine a JAM
// area's pieces of 4 096 names stored in shards made its run a third
// slower, and batches of 16 384 are no faster in shards yet (no reader hands
// the store batches that long).  More are shared out that many at a time.
constexpr std::size_t SHARDED_FROM = 8192;
constexpr std::size_t SHARDED_MAX = 16384;
static_assert(SHARDED_MAX * ENTRY_ROOM <= CHUNK_BIG);

struct SHARDING {
  std::uint32_t lane[SHARDS] = {};  // the chunk of each shard's new entries
  // The batch's names by shard, in the order they came.
  std::vector<std::uint32_t> names[SHARDS];
  // What each name of the batch did: the reference of the entry it made;
  // STORED_AFTER, when its slot lies past its shard's range; 0, neither.
  std::vector<std::uint32_t> made;
  // Of each entry made: its bucket, and the words of its name (FACT_WORDS).
  std::vector<std::uint8_t> facts;
  std::uint64_t names_sharded = 0;
};
SHARDING sharding;
constexpr std::uint32_t STORED_AFTER = ~std::uint32_t{0};
constexpr unsigned FACT_BITS = 3;
constexpr std::uint8_t FACT_WORDS = (1u << FACT_BITS) - 1;
static_assert(NAME_WORDS <= FACT_WORDS && (BUCKETS << FACT_BITS) <= 256);

std::uint8_t facts_of(const READY_NAME& ready) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(bucket_of(ready.name[0])) << FACT_BITS |
                                   ready.key.count);
}

void lanes_reset() {
  for (std::uint32_t& lane : sharding.lane) lane = 0;
}

// The most `count` names can add to the count, all of them new and of the
// longest names: their records, their names' blocks and the table's
// doublings, each with its block's overhead.
std::uint64_t most_counted(std::size_t count) {
  const std::uint64_t entries = std::uint64_t{store.entries} + count;
  const std::uint64_t record_blocks = (entries + RECORDS_PER_BLOCK - 1) / RECORDS_PER_BLOCK;
  std::uint64_t most =
      (record_blocks > store.record_blocks_held ? record_blocks - store.record_blocks_held : 0) *
      (RECORD_BLOCK_BYTES + MEMORY_BLOCK_OVERHEAD);
  // A name block holds at least this many of the longest names.
  constexpr std::size_t NAMES_A_BLOCK = (NAME_BLOCK_BYTES - WORD_BYTES) / (NAME_WORDS * WORD_BYTES);
  most += (count / NAMES_A_BLOCK + 2) * (NAME_BLOCK_BYTES + MEMORY_BLOCK_OVERHEAD);
  for (std::size_t slots = store.counted_slots; 2 * (entries + 1) > slots;) {
    slots = slots == 0 ? FIRST_SLOTS : 2 * slots;
    most += table_bytes(slots) + MEMORY_BLOCK_OVERHEAD;
  }
  return most;
}

// Whether `count` names may be stored in shards: no debug lines to keep in
// order, no allocation failure set to come at a given call, several cores,
// and memory enough for the worst the names can add above the low-water
// mark, and for the lanes' chunks beyond what the count knows of.
bool may_shard(std::size_t count) {
  if (user_debug || count < SHARDED_FROM || count > SHARDED_MAX || faults.alloc != 0 ||
      cores() < 2 || store.entries + std::uint64_t{count} >= ENTRIES_MAX)
    return false;
  const std::uint64_t free = free_memory();
  const std::uint64_t lanes =
      SHARDS * std::uint64_t{free >= BIG_CHUNKS_FROM ? CHUNK_BIG : CHUNK_SMALL} +
      std::uint64_t{count} * ENTRY_ROOM;
  return free >= LOW_WATER + lanes + most_counted(count);
}

// Stores shard `shard`'s names of the batch.
template <typename NTH>
void store_shard(unsigned shard, const NTH& nth) {
  const std::size_t count = store.slot_count;
  const std::size_t end = (std::size_t{shard} + 1) * (count / SHARDS);
  std::uint64_t* const slots = store.slots;
  const std::uint32_t lane = sharding.lane[shard];
  std::size_t used = chunks[lane].used;
  const std::vector<std::uint32_t>& names = sharding.names[shard];
  for (std::size_t n = 0; n < names.size(); ++n) {
    // As storing one by one fetches ahead: the slot, then the entry; and
    // further ahead the name itself, which lies among the other shards'.
    if (n + 3 * BATCH_LOOK < names.size()) {
      const char* ahead = reinterpret_cast<const char*>(&nth(names[n + 3 * BATCH_LOOK]));
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + sizeof(READY_NAME) - 1);
    }
    if (n + 2 * BATCH_LOOK < names.size())
      __builtin_prefetch(slots + home_of(nth(names[n + 2 * BATCH_LOOK]).key.tag, count));
    if (n + BATCH_LOOK < names.size()) {
      const NAME_KEY& key = nth(names[n + BATCH_LOOK]).key;
      const std::uint64_t slot = slots[home_of(key.tag, count)];
      if (slot != 0 && static_cast<std::uint32_t>(slot >> 32) == key.tag)
        __builtin_prefetch(entry_at(static_cast<std::uint32_t>(slot)));
    }
    const std::uint32_t i = names[n];
    const READY_NAME& ready = nth(i);
    if (!is_letter(ready.name[0])) continue;
    std::size_t free_at;
    if (LIST_MEMBER* known = look_up(ready.key, end, free_at)) {
      take_address(known, ready);
    } else if (free_at == end) {
      sharding.made[i] = STORED_AFTER;
    } else {
      std::uint32_t ref;
      fill_entry(carve(lane, used, ready.key.count, ref), ready);
      slots[free_at] = slot_of(ready.key.tag, ref);
      sharding.made[i] = ref;
      sharding.facts[i] = facts_of(ready);
    }
  }
  chunks[lane].used = used;
}

// Stores the `count` names of `nth` in shards, when that is safe (false:
// nothing is stored).
template <typename NTH>
bool store_in_shards(std::size_t count, const NTH& nth) {
  if (!may_shard(count)) return false;
  restore_slots();
  // The table as large as the batch could make it, made now.
  std::size_t slots = std::max<std::size_t>(store.slot_count, SHARDS * FIRST_SLOTS);
  while (2 * (std::uint64_t{store.entries} + count + 1) > slots) slots *= 2;
  if (slots > store.slot_count && !table_grow(slots, true)) return false;
  for (auto& names : sharding.names) names.clear();
  for (std::size_t i = 0; i < count; ++i)
    sharding.names[shard_of(nth(i).key.tag)].push_back(static_cast<std::uint32_t>(i));
  // Each lane with room for all its names, none taking a chunk too small.
  for (unsigned shard = 0; shard < SHARDS; ++shard) {
    std::uint32_t& lane = sharding.lane[shard];
    const std::size_t need = sharding.names[shard].size() * ENTRY_ROOM + ENTRY_ROOM;
    if (lane != 0 && chunks[lane].used + need <= chunks[lane].size) continue;
    // A chunk kept from before that is too small is left to storing one by
    // one.  Lanes fault their own fresh pages rather than wait here for the
    // pager.
    if (chunks_taken < chunks_mapped && chunks[chunks_taken].size < need) return false;
    if (!chunk_room(lane, need, false)) return false;
  }
  sharding.made.assign(count, 0);
  sharding.facts.resize(count);
  std::atomic<unsigned> next_shard{0};
  auto store_shards = [&] {
    for (unsigned shard; (shard = next_shard++) < SHARDS;) store_shard(shard, nth);
  };
  if (!share_out(std::min(cores(), THREADS_MAX), store_shards)) exit_out_of_memory();
  // The names whose slots lie past their shards' ranges, in order.
  for (std::size_t i = 0; i < count; ++i) {
    if (sharding.made[i] != STORED_AFTER) continue;
    const READY_NAME& ready = nth(i);
    std::size_t free_at;
    sharding.made[i] = 0;
    if (LIST_MEMBER* known = find(ready.key, free_at)) {
      take_address(known, ready);
      continue;
    }
    std::uint32_t ref;
    LIST_MEMBER* entry = entry_room(store.chunk, ready.key.count, ref);
    if (entry == nullptr) {
      exit_no_member_memory();
    }
    fill_entry(entry, ready);
    store.slots[free_at] = slot_of(ready.key.tag, ref);
    sharding.made[i] = ref;
    sharding.facts[i] = facts_of(ready);
  }
  // The count, in the order the names came.  None of it can fail: the
  // memory was there for the worst.
  for (std::size_t i = 0; i < count; ++i) {
    // The entries were written on other cores: each is fetched ahead.
    if (i + 16 < count && sharding.made[i + 16] != 0)
      __builtin_prefetch(entry_at(sharding.made[i + 16]), 1);
    const std::uint32_t ref = sharding.made[i];
    if (!table_room() || (ref != 0 && !count_record())) {
      exit_no_member_memory();
    }
    if (ref == 0) continue;
    const std::uint8_t facts = sharding.facts[i];
    if (!count_name((facts & FACT_WORDS) * WORD_BYTES)) {
      exit_no_name_memory();
    }
    link_entry(entry_at(ref), ref, facts >> FACT_BITS);
  }
  sharding.names_sharded += count;
  return true;
}

template <typename NTH>
void store_one_by_one(std::size_t count, const NTH& nth);

template <typename NTH>
void store_batch(std::size_t count, const NTH& nth) {
  if (user_debug) {
    for (std::size_t i = 0; i < count; ++i) store_ready(nth(i));
    return;
  }
  if (count >= SHARDED_FROM) {
    // A long batch a piece at a time: each piece in shards when it may be.
    for (std::size_t at = 0; at < count; at += SHARDED_MAX) {
      const std::size_t piece = std::min(SHARDED_MAX, count - at);
      const auto nth_of_piece = [&](std::size_t i) -> const READY_NAME& { return nth(at + i); };
      if (!store_in_shards(piece, nth_of_piece)) store_one_by_one(piece, nth_of_piece);
    }
    return;
  }
  store_one_by_one(count, nth);
}

template <typename NTH>
void store_one_by_one(std::size_t count, const NTH& nth) {
  // Step i fetches for names i + BATCH_LOOK and i + 2 * BATCH_LOOK and then
  // stores name i; the steps below zero (wrapping round) only fetch for the
  // first names.  The fetches stand in the loop itself: a fetching function
  // that writes nothing may be dropped whole by the compiler.
  for (std::size_t i = 0 - 2 * BATCH_LOOK; i != count; ++i) {
    if (store.slot_count != 0 && !store.slots_hold_pairs) {
      if (const std::size_t at = i + 2 * BATCH_LOOK; at < count)
        __builtin_prefetch(store.slots + home_of(nth(at).key.tag, store.slot_count));
      if (const std::size_t at = i + BATCH_LOOK; at < count) {
        const NAME_KEY& key = nth(at).key;
        const std::uint64_t slot = store.slots[home_of(key.tag, store.slot_count)];
        // A spill may have emptied the store since: the chunk is checked.
        const std::uint32_t ref = static_cast<std::uint32_t>(slot);
        if (static_cast<std::uint32_t>(slot >> 32) == key.tag &&
            (ref >> PLACE_BITS) < chunks_taken) {
          const char* entry = reinterpret_cast<const char*>(entry_at(ref));
          __builtin_prefetch(entry);
          __builtin_prefetch(entry + sizeof(LIST_MEMBER) + key.count * WORD_BYTES - 1);
        }
      }
    }
    if (i < count) store_ready(nth(i));
  }
}

}  // namespace

std::string_view stored_name(const LIST_MEMBER& entry) {
  if constexpr (std::endian::native != std::endian::little) return entry.name;
  constexpr WORD ONES = 0x0101010101010101ull;
  for (std::size_t at = 0;; at += WORD_BYTES) {
    const WORD word = load_word(entry.name + at);
    // The lowest byte flagged is the first zero byte.
    const WORD zero = (word - ONES) & ~word & (ONES * 0x80);
    if (zero != 0) return {entry.name, at + static_cast<std::size_t>(std::countr_zero(zero)) / 8};
  }
}

std::span<LIST_MEMBER* const> sort_buckets() {
  // No name comes in while the list is put in order: what was made ready
  // for more goes back (behind, while the sort begins), so that the memory
  // the writing takes comes on top of the store's alone.
  regions_ahead_drop();
  if (store.entries == 0) return {};
  restore_slots();
  // Half the table at least is free: room for a pair per entry, and the
  // entries in order take the place of the pairs as they are put in order.
  PAIR* pairs = static_cast<PAIR*>(static_cast<void*>(store.slots));
  auto** in_order = static_cast<LIST_MEMBER**>(static_cast<void*>(store.slots));
  std::size_t start[BUCKETS + 1];
  start[0] = 0;
  for (int b = 0; b < BUCKETS; ++b) start[b + 1] = start[b] + store.bucket_entries[b];
  // Where each chunk's pairs of each bucket begin: the chunks are shared out.
  std::vector<std::array<std::size_t, BUCKETS>> fill(chunks_taken);
  for (std::size_t b = 0; b < BUCKETS; ++b) {
    std::size_t at = start[b];
    for (std::uint32_t c = 1; c < chunks_taken; ++c) {
      fill[c][b] = at;
      at += chunk_buckets[c][b];
    }
  }
  const unsigned threads = sort_threads();
  std::atomic<std::uint32_t> next_chunk{1};
  auto pair_chunks = [&] {
    for (std::uint32_t c; (c = next_chunk++) < chunks_taken;) {
      each_entry_of(c, [&](const LIST_MEMBER* entry, std::uint32_t ref) {
        const auto b = static_cast<std::size_t>(bucket_of(entry->name[0]));
        new (&pairs[fill[c][b]++]) PAIR(first_pair(entry->name, ref));
      });
    }
  };
  if (!share_out(threads, pair_chunks)) exit_out_of_memory();
  store.slots_hold_pairs = true;
  sort_every_bucket(pairs, start);
  std::atomic<int> next_bucket{0};
  auto link_buckets = [&] {
    for (int b; (b = next_bucket++) < BUCKETS;) {
      if (start[b] == start[b + 1]) continue;
      LIST_MEMBER* before = nullptr;
      for (std::size_t i = start[b]; i < start[b + 1]; ++i) {
        if (i + 16 < start[b + 1]) __builtin_prefetch(entry_at(ref_of(pairs[i + 16])), 1);
        LIST_MEMBER* entry = entry_at(ref_of(pairs[i]));
        if (before == nullptr) {
          head[b] = entry;
        } else {
          before->next = entry;
        }
        before = entry;
      }
      tail[b] = before;
      before->next = nullptr;
    }
  };
  if (!share_out(threads, link_buckets)) exit_out_of_memory();
  // Pointer i takes the place of the first half of pair i / 2, which has
  // been read by then.
  for (std::size_t i = 0; i < store.entries; ++i) {
    LIST_MEMBER* entry = entry_at(ref_of(pairs[i]));
    std::memcpy(&in_order[i], &entry, sizeof entry);
  }
  return {in_order, store.entries};
}

std::span<std::byte> room_after_order() {
  if (!store.slots_hold_pairs) return {};
  auto* const table = static_cast<std::byte*>(static_cast<void*>(store.slots));
  const std::size_t used = store.entries * sizeof(LIST_MEMBER*);
  return {table + used, table_region_bytes(store.slot_count) - used};
}

// The most of an emptied store's table that is kept for the next.
constexpr std::size_t TABLE_KEPT_BYTES = CHUNKS_KEPT_BYTES;

void store_release() {
  for (std::size_t i = 0; i < store.record_blocks_held; ++i) mem_discharge(RECORD_BLOCK_BYTES);
  for (std::size_t i = 0; i < store.name_blocks_held; ++i) mem_discharge(NAME_BLOCK_BYTES);
  if (store.counted_slots != 0) mem_discharge(table_bytes(store.counted_slots));
  // A small table is emptied and kept for the store that fills next (after
  // a spill), as the small chunks are, rather than made again from its
  // first size up; a large one goes back to the system.
  std::uint64_t* kept_slots = nullptr;
  std::size_t kept_count = 0;
  if (store.slots != nullptr && table_region_bytes(store.slot_count) <= TABLE_KEPT_BYTES) {
    kept_slots = store.slots;
    kept_count = store.slot_count;
    std::memset(static_cast<void*>(kept_slots), 0, table_region_bytes(kept_count));
  } else if (store.slots != nullptr) {
    region_unmap(store.slots, table_region_bytes(store.slot_count));
  }
  release_chunks();
  lanes_reset();
  store = STORE{};
  store.slots = kept_slots;
  store.slot_count = kept_count;
  for (int i = 0; i < BUCKETS; ++i) head[i] = tail[i] = nullptr;
}

// A table made at once for the names an empty store expects: at most this
// many slots (64 MiB), no more than a sixteenth of the memory left, and
// only while that is this much, so that a run held to little room meets
// its limits where it always has.
constexpr std::size_t EXPECTED_SLOTS_MAX = std::size_t{1} << 23;
constexpr std::uint32_t EXPECT_FROM_MEMORY = 256u << 20;

void store_expect(std::uint64_t entries) {
  if (entries == 0 || store.entries != 0 || store.slots_hold_pairs) return;
  const std::uint32_t free = free_memory();
  if (free < EXPECT_FROM_MEMORY) return;
  std::size_t slots = FIRST_SLOTS;
  while (slots < EXPECTED_SLOTS_MAX && 2 * (entries + 1) > slots) slots *= 2;
  if (slots <= store.slot_count || table_region_bytes(slots) > free / 16) return;
  // Refused, the table doubles as it fills, as it would have.
  (void)table_grow(slots);
}

std::uint64_t names_stored_in_shards() { return sharding.names_sharded; }

void userlist_reset() {
  store_release();
  set_system_address("");
  use_temps = 0;
  spill_files.clear();
  highest_spill = -1;
  exclusions_reset();
}

namespace {

// The name with its blanks as people mean them (none at the ends, one
// between words; most names are written so already) in `tidy`: the name
// itself, or its mended copy in `cleaned`.  False when that is longer than
// the store keeps.
bool mend_blanks(std::string_view name, char (&cleaned)[LIST_NAME_MAX], std::string_view& tidy) {
  tidy = name;
  if (!name.empty() && name.front() != ' ' && name.back() != ' ' &&
      name.find("  ") == std::string_view::npos)
    return name.size() <= LIST_NAME_MAX;
  std::size_t length = 0;
  bool blank = false;
  for (char c : name) {
    if (c == ' ') {
      blank = length > 0;
      continue;
    }
    if (length + blank + 1 > LIST_NAME_MAX) return false;
    if (blank) cleaned[length++] = ' ';
    cleaned[length++] = c;
    blank = false;
  }
  tidy = std::string_view(cleaned, length);
  return true;
}

// The name surname first, its blanks mended, into `out`: its length, or 0
// when it has no blank between words or is too long.
std::size_t reverse_name(std::string_view name, char (&out)[LIST_NAME_MAX + 1]) {
  char cleaned[LIST_NAME_MAX];
  std::string_view tidy;
  if (!mend_blanks(name, cleaned, tidy)) return 0;
  std::size_t lastspace = tidy.rfind(' ');
  if (lastspace == std::string_view::npos) return 0;
  std::string_view lastname = tidy.substr(lastspace + 1);
  std::string_view given = tidy.substr(0, lastspace);
  std::size_t at = 0;
  auto append = [&](std::string_view part) {
    std::memcpy(out + at, part.data(), part.size());
    at += part.size();
  };
  append(lastname);
  append(", ");
  append(given);
  return at;
}

// The checks of add_reversed.  Those of the name's length and first letter
// and of the address's length and this system's address share one reason.
bool name_fits(std::string_view namestring) {
  return namestring.size() <= LIST_NAME_MAX && !namestring.empty() && is_letter(namestring[0]);
}

bool address_length_fits(std::string_view address) {
  return address.size() >= ADDRESS_MIN && address.size() <= ADDRESS_MAX;
}

// Whether an address, as split reads it, is this system's own, read the
// same way: 2:250/1.0, 2:250/01 and 2:250/1@fidonet are all 2:250/1.  An
// `address` line that split cannot read refuses nothing.
struct OWN_ADDRESS {
  bool refuses = false;  // set, and split can read it
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
};
OWN_ADDRESS own;

bool own_address(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  return own.refuses && zone == own.zone && net == own.net && node == own.node &&
         point == own.point;
}

bool address_fits(std::string_view address) {
  if (!address_length_fits(address)) return false;
  std::int16_t zone, net, node, point;
  read_address(address, zone, net, node, point);
  return !own_address(zone, net, node, point);
}

}  // namespace

void set_system_address(std::string_view address) {
  const std::size_t length = std::min<std::size_t>(address.size(), SYSTEM_ADDRESS_MAX);
  std::memcpy(system_address, address.data(), length);
  system_address[length] = '\0';
  own = {};
  if (length == 0) return;
  read_address(system_address, own.zone, own.net, own.node, own.point);
  own.refuses = own.zone != 0;
}

void add_to_list(std::string_view name, std::string_view address) {
  if (user_debug)
    console("TALVENS: Debug: add_to_list (%.*s, %.*s)", static_cast<int>(name.size()), name.data(),
            static_cast<int>(address.size()), address.data());
  char namestring[LIST_NAME_MAX + 1];  // one longer than the name
  const std::size_t length = reverse_name(name, namestring);
  if (length != 0) add_reversed(std::string_view(namestring, length), address);
}

void add_reversed(std::string_view namestring, std::string_view address) {
  if (user_debug)
    console("TALVENS: Debug: add_reversed (%.*s, %.*s)", static_cast<int>(namestring.size()),
            namestring.data(), static_cast<int>(address.size()), address.data());
  if (!name_fits(namestring) || !address_fits(address)) {
    if (user_debug)
      console("TALVENS: Debug: Rejected (Long, 1st char, Address length, Address match)");
    return;
  }
  // What is left to refuse it is what ready_reversed and ready_address
  // check beyond the above.
  READY_NAME ready;
  if (!ready_reversed(namestring, ready)) {
    if (user_debug) console("TALVENS: Debug: Rejected (Hi Ascii)");
    return;
  }
  if (!ready_address(address, ready)) {
    if (user_debug) console("TALVENS: Debug: Rejected (Zone = 0)");
    return;
  }
  store_ready(ready);
}

bool ready_reversed(std::string_view namestring, READY_NAME& ready) {
  if (!name_fits(namestring) || !lay_name(namestring, ready.key, ready.name)) return false;
  ready.length = static_cast<std::uint8_t>(namestring.size());
  return true;
}

bool ready_name(std::string_view name, READY_NAME& ready) {
  char namestring[LIST_NAME_MAX + 1];
  const std::size_t length = reverse_name(name, namestring);
  return length != 0 && ready_reversed(std::string_view(namestring, length), ready);
}

bool listed_name(std::string_view name, NAME_KEY& key) {
  char namestring[LIST_NAME_MAX + 1];
  char cleaned[LIST_NAME_MAX];
  std::string_view listed;
  if (name.find(',') == std::string_view::npos) {
    listed = std::string_view(namestring, reverse_name(name, namestring));
  } else if (!mend_blanks(name, cleaned, listed) || listed.find(' ') == std::string_view::npos) {
    return false;
  }
  return name_fits(listed) && lay_name(listed, key, nullptr);
}

NAME_KEY name_key(std::string_view name) { return key_of(name.substr(0, LIST_NAME_MAX)); }

LIST_MEMBER* stored_entry(const NAME_KEY& key) {
  std::size_t unused;
  return find(key, unused);
}

bool ready_address(std::string_view address, READY_NAME& ready) {
  if (!address_length_fits(address)) return false;
  split(address, ready.zone, ready.net, ready.node, ready.point);
  return ready.zone != 0 && !own_address(ready.zone, ready.net, ready.node, ready.point);
}

void add_ready_batch(std::span<const READY_NAME> names) {
  store_batch(names.size(), [names](std::size_t i) -> const READY_NAME& { return names[i]; });
}

void add_ready_batch(std::span<const READY_NAME* const> names) {
  store_batch(names.size(), [names](std::size_t i) -> const READY_NAME& { return *names[i]; });
}


void NAME_BATCH::add(std::string_view name, std::string_view address) {
  if (user_debug) {
    add_to_list(name, address);
  } else if (ready_name(name, names_[count_]) && ready_address(address, names_[count_]) &&
             ++count_ == NAMES) {
    flush();
  }
}

void NAME_BATCH::add_reversed(std::string_view namestring, std::string_view address) {
  if (user_debug) {
    talvens::add_reversed(namestring, address);
  } else if (ready_reversed(namestring, names_[count_]) && ready_address(address, names_[count_]) &&
             ++count_ == NAMES) {
    flush();
  }
}

void NAME_BATCH::flush() {
  add_ready_batch(std::span<const READY_NAME>(names_, count_));
  count_ = 0;
}

}  // namespace talvens
