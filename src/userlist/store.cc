// Name normalisation, the acceptance rules and the store of entries.
//
// Nothing depends on where a new name sits until the list is written, so a
// bucket is just its entries in arrival order, and one hash table over all
// names, compared case-blind, finds a name again.  sort_buckets puts every
// bucket in order once, when the list is written.
//
// Entries come from blocks of RECORDS_PER_BLOCK records, their names from
// blocks of NAME_BLOCK_BYTES.  A name is kept zero-padded to whole 8-byte
// words, so that it is hashed, compared and turned into sort keys a word at a
// time.  A slot of the table holds 32 bits of the name's hash and the
// entry's number.  The table is kept at most half full, so that it can hold
// the sort's (key, entry) pairs when the list is written: the store needs no
// memory beyond what it already counts.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <span>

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

constexpr std::size_t RECORDS_PER_BLOCK = 128;
constexpr std::size_t NAME_BLOCK_BYTES = 4096;
constexpr std::size_t FIRST_SLOTS = 64;
// Entry numbers plus one fit the 32 bits of a slot.
constexpr std::uint32_t ENTRIES_MAX = 0xFFFFFFFE;

// Word `at` of a stored name, upper case, as a number that orders names as
// compare_blind does (the zero padding sorts a shorter name first).
WORD key_word(const char* name, std::size_t at) {
  WORD word = upper_word(load_word(name + at * WORD_BYTES));
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

static_assert(std::size(NAME_KEY{}.words) == NAME_WORDS);

NAME_KEY key_of(std::string_view name) {
  NAME_KEY key{};
  std::memcpy(key.words, name.data(), name.size());
  key.count = name.size() / WORD_BYTES + 1;
  WORD hash = 0x243F6A8885A308D3ull;
  for (std::size_t i = 0; i < key.count; ++i) {
    key.words[i] = upper_word(key.words[i]);
    hash = (hash ^ key.words[i]) * 0x9E3779B97F4A7C15ull;
  }
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  key.tag = static_cast<std::uint32_t>(hash >> 32);
  return key;
}

// What the store holds, besides the buckets' heads and tails.
struct STORE {
  // The entries: how many records are in use, in how many blocks.
  std::uint32_t entries = 0;
  std::size_t record_blocks_held = 0;
  std::uint32_t bucket_entries[BUCKETS] = {};
  // The names: the newest block (each block begins with a pointer to the
  // one before it) and how much of it is in use.
  char* name_block = nullptr;
  std::size_t name_block_used = NAME_BLOCK_BYTES;
  // The table: slot_count slots, each 0 or the tag above the entry's number
  // plus one; then the pointers to the record blocks, as many as the
  // entries of a half-full table need.
  std::uint64_t* slots = nullptr;
  std::size_t slot_count = 0;
  LIST_MEMBER** record_blocks = nullptr;
  // Set while the table's memory holds the sort's pairs instead of slots.
  bool slots_hold_pairs = false;
};
STORE store;

std::size_t block_room(std::size_t count) { return count / 2 / RECORDS_PER_BLOCK + 1; }

LIST_MEMBER* record(std::uint32_t number) {
  return store.record_blocks[number / RECORDS_PER_BLOCK] + number % RECORDS_PER_BLOCK;
}

bool same_name(const char* stored, const NAME_KEY& key) {
  // A stored name ends with a zero byte where a longer one still has a
  // character, so no word beyond its end is read.
  for (std::size_t i = 0; i < key.count; ++i)
    if (upper_word(load_word(stored + i * WORD_BYTES)) != key.words[i]) return false;
  return true;
}

void place(std::uint64_t* table, std::size_t count, std::uint64_t slot) {
  std::size_t at = (slot >> 32) & (count - 1);
  while (table[at] != 0) at = (at + 1) & (count - 1);
  table[at] = slot;
}

std::uint64_t slot_of(std::uint32_t tag, std::uint32_t number) {
  return static_cast<std::uint64_t>(tag) << 32 | (number + 1);
}

// After a sort, the slots are put back from the names.
void restore_slots() {
  if (!store.slots_hold_pairs) return;
  std::memset(static_cast<void*>(store.slots), 0, store.slot_count * sizeof *store.slots);
  for (std::uint32_t n = 0; n < store.entries; ++n)
    place(store.slots, store.slot_count, slot_of(key_of(record(n)->name).tag, n));
  store.slots_hold_pairs = false;
}

// Whether the table can take one more entry and stay at most half full;
// it doubles when it must.
bool table_room() {
  restore_slots();
  if (store.entries >= ENTRIES_MAX) return false;
  if (2 * (static_cast<std::size_t>(store.entries) + 1) <= store.slot_count) return true;
  const std::size_t count = store.slot_count == 0 ? FIRST_SLOTS : 2 * store.slot_count;
  void* memory =
      mem_alloc(count * sizeof *store.slots + block_room(count) * sizeof *store.record_blocks);
  if (memory == nullptr) return false;
  auto* table = static_cast<std::uint64_t*>(memory);
  auto** blocks = reinterpret_cast<LIST_MEMBER**>(table + count);
  std::fill(table, table + count, 0);
  for (std::size_t i = 0; i < store.slot_count; ++i)
    if (store.slots[i] != 0) place(table, count, store.slots[i]);
  std::copy(store.record_blocks, store.record_blocks + store.record_blocks_held, blocks);
  mem_free(store.slots);
  store.slots = table;
  store.slot_count = count;
  store.record_blocks = blocks;
  return true;
}

LIST_MEMBER* find(const NAME_KEY& key) {
  restore_slots();
  if (store.slot_count == 0) return nullptr;
  for (std::size_t at = key.tag & (store.slot_count - 1);; at = (at + 1) & (store.slot_count - 1)) {
    const std::uint64_t slot = store.slots[at];
    if (slot == 0) return nullptr;
    if (static_cast<std::uint32_t>(slot >> 32) == key.tag) {
      LIST_MEMBER* entry = record(static_cast<std::uint32_t>(slot) - 1);
      if (same_name(entry->name, key)) return entry;
    }
  }
}

// The record for entry number `entries`, from a new block when the last is
// full; null when no memory is left.  The table has room for the block's
// pointer, since it has room for the entry.
LIST_MEMBER* next_record() {
  if (store.entries / RECORDS_PER_BLOCK == store.record_blocks_held) {
    auto* records = static_cast<LIST_MEMBER*>(mem_alloc(RECORDS_PER_BLOCK * sizeof(LIST_MEMBER)));
    if (records == nullptr) return nullptr;
    store.record_blocks[store.record_blocks_held++] = records;
  }
  return record(store.entries);
}

char* name_space(std::size_t bytes) {
  if (store.name_block_used + bytes > NAME_BLOCK_BYTES) {
    auto* block = static_cast<char*>(mem_alloc(NAME_BLOCK_BYTES));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &store.name_block, sizeof store.name_block);
    store.name_block = block;
    store.name_block_used = WORD_BYTES;
  }
  char* text = store.name_block + store.name_block_used;
  store.name_block_used += bytes;
  return text;
}

// The debug line of a step of storing `ready`.
void show_step(const char* step, const READY_NAME& ready) {
  if (user_debug)
    console("TALVENS: Debug: %s (%.*s, %d, %d, %d, %d)", step, static_cast<int>(ready.length),
            ready.name, ready.zone, ready.net, ready.node, ready.point);
}

LIST_MEMBER* create_link(const READY_NAME& ready) {
  show_step("create_link", ready);
  const std::string_view who = ready.text();
  const NAME_KEY& key = ready.key;
  LIST_MEMBER* entry = table_room() ? next_record() : nullptr;
  if (entry == nullptr) {
    exit_after(EXIT_ALLOC_MEMBER,
               "TALVENS: Error: Unable To Allocate List Member Memory In Create Link");
  }
  char* name = name_space(key.count * WORD_BYTES);
  if (name == nullptr) {
    exit_after(EXIT_ALLOC_NAME,
               "TALVENS: Error: Unable To Allocate Username Memory In Create Link");
  }
  std::memset(name, 0, key.count * WORD_BYTES);
  std::memcpy(name, who.data(), who.size());
  *entry = LIST_MEMBER{nullptr, name, ready.zone, ready.net, ready.node, ready.point};
  place(store.slots, store.slot_count, slot_of(key.tag, store.entries));
  ++store.entries;
  const int list_num = bucket_of(who[0]);
  ++store.bucket_entries[list_num];
  if (head[list_num] == nullptr) {
    head[list_num] = entry;
  } else {
    tail[list_num]->next = entry;
  }
  tail[list_num] = entry;
  return entry;
}

void insert_link(const READY_NAME& ready) {
  show_step("insert_link", ready);
  create_link(ready);
}

// A name's sort key and its entry's number: a word of the name, and the
// first half of the next word above the number.
struct PAIR {
  WORD key;
  WORD more;
};

std::uint32_t number_of(const PAIR& pair) { return static_cast<std::uint32_t>(pair.more); }

// The key of words `at` and on of a stored name.
PAIR pair_of(const char* name, std::size_t at, std::uint32_t number) {
  const WORD key = key_word(name, at);
  // A word without the terminator (a name holds no NUL) has a next one.
  const WORD more = (key & 0xFF) != 0 ? key_word(name, at + 1) >> 32 : 0;
  return PAIR{key, more << 32 | number};
}

bool same_key(const PAIR& a, const PAIR& b) {
  return a.key == b.key && (a.more >> 32) == (b.more >> 32);
}

// Sorts the pairs by their names, whose words before `at` are equal.
void sort_pairs(PAIR* first, PAIR* last, std::size_t at) {
  std::sort(first, last, [](const PAIR& a, const PAIR& b) {
    return a.key != b.key ? a.key < b.key : a.more < b.more;
  });
  for (PAIR* run = first; run != last;) {
    PAIR* end = run + 1;
    while (end != last && same_key(*end, *run)) ++end;
    // Names that agree so far and go on past this word (no two are equal).
    if (end - run > 1 && (run->key & 0xFF) != 0 && at + 1 < NAME_WORDS) {
      // The entries and then their names are fetched ahead, all at once.
      for (PAIR* p = run; p != end; ++p) __builtin_prefetch(record(number_of(*p)));
      for (PAIR* p = run; p != end; ++p) __builtin_prefetch(record(number_of(*p))->name);
      for (PAIR* p = run; p != end; ++p)
        *p = pair_of(record(number_of(*p))->name, at + 1, number_of(*p));
      sort_pairs(run, end, at + 1);
    }
    run = end;
  }
}

// A list this long has its buckets sorted on several cores when the
// machine has them; a shorter one is sorted before threads would start.
constexpr std::uint32_t SHARED_SORT_ENTRIES = 16384;
constexpr int BYTE_VALUES = 256;

int second_byte(const PAIR& pair) { return static_cast<int>(pair.key >> 48 & 0xFF); }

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
void sort_every_bucket(PAIR* pairs, const std::size_t (&start)[BUCKETS + 1]) {
  const unsigned threads = store.entries < SHARED_SORT_ENTRIES ? 1 : std::min(cores(), THREADS_MAX);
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
  share_out(threads, cut_buckets);
  std::atomic<int> piece{0};
  auto sort_pieces = [&] {
    for (int i; (i = piece++) < BUCKETS * BYTE_VALUES;) {
      PAIR* first = pairs + start[i / BYTE_VALUES];
      sort_pairs(first + cut[i / BYTE_VALUES][i % BYTE_VALUES],
                 first + cut[i / BYTE_VALUES][i % BYTE_VALUES + 1], 0);
    }
  };
  share_out(threads, sort_pieces);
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
  if (LIST_MEMBER* known = find(ready.key)) {
    if (user_debug) console("TALVENS: Debug: Updating Entry");
    known->zone = ready.zone;
    known->net = ready.net;
    known->node = ready.node;
    known->point = ready.point;
    return;
  }
  if (user_debug) console("TALVENS: Debug: Adding Entry");
  insert_link(ready);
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
// points to, BATCH_LOOK further its slot, and BATCH_LOOK further again the
// slot itself, so that storing a name finds its slot, entry and name in
// the cache.  A name stored in between, a table grown or a spill only make
// a fetch useless: storing looks everything up anew.
constexpr std::size_t BATCH_LOOK = 10;

template <typename NTH>
void store_batch(std::size_t count, const NTH& nth) {
  if (user_debug) {
    for (std::size_t i = 0; i < count; ++i) store_ready(nth(i));
    return;
  }
  // The entry a looked-at slot pointed to, by the name's place in the batch.
  constexpr std::size_t SEEN = 2 * BATCH_LOOK;
  std::uint32_t seen[SEEN];
  std::fill(seen, seen + SEEN, ENTRIES_MAX);
  // What is fetched while name `stored` is stored; the first names are
  // fetched before the first is stored, as if names before them were.
  const auto prefetch = [&](std::size_t stored) {
    if (store.slot_count == 0 || store.slots_hold_pairs) return;
    if (const std::size_t at = stored + 3 * BATCH_LOOK; at < count)
      __builtin_prefetch(store.slots + (nth(at).key.tag & (store.slot_count - 1)));
    if (const std::size_t at = stored + 2 * BATCH_LOOK; at < count) {
      const std::uint32_t tag = nth(at).key.tag;
      const std::uint64_t slot = store.slots[tag & (store.slot_count - 1)];
      const std::uint32_t number = static_cast<std::uint32_t>(slot) - 1;
      seen[at % SEEN] = ENTRIES_MAX;
      if (static_cast<std::uint32_t>(slot >> 32) == tag && number < store.entries) {
        seen[at % SEEN] = number;
        __builtin_prefetch(record(number));
      }
    }
    // A spill may have emptied the store since: the number is checked again.
    if (const std::size_t at = stored + BATCH_LOOK; at < count && seen[at % SEEN] < store.entries)
      __builtin_prefetch(record(seen[at % SEEN])->name);
  };
  // Stored numbers below zero wrap round: they stand for the names before
  // the batch.
  for (std::size_t before = 3 * BATCH_LOOK; before > 0; --before) prefetch(0 - before);
  for (std::size_t i = 0; i < count; ++i) {
    prefetch(i);
    store_ready(nth(i));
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
  if (store.entries == 0) return {};
  restore_slots();
  // Half the table at least is free: room for a pair per entry, and the
  // entries in order take the place of the pairs as they are put in order.
  PAIR* pairs = static_cast<PAIR*>(static_cast<void*>(store.slots));
  auto** in_order = static_cast<LIST_MEMBER**>(static_cast<void*>(store.slots));
  std::size_t start[BUCKETS + 1];
  std::size_t fill[BUCKETS];
  start[0] = 0;
  for (int b = 0; b < BUCKETS; ++b) {
    fill[b] = start[b];
    start[b + 1] = start[b] + store.bucket_entries[b];
  }
  // In arrival order, which is the order of the blocks.
  for (std::uint32_t n = 0; n < store.entries; ++n) {
    const char* name = record(n)->name;
    new (&pairs[fill[bucket_of(name[0])]++]) PAIR(pair_of(name, 0, n));
  }
  store.slots_hold_pairs = true;
  sort_every_bucket(pairs, start);
  for (int b = 0; b < BUCKETS; ++b) {
    if (start[b] == start[b + 1]) continue;
    // Pointer i takes the place of the first half of pair i / 2, which has
    // been read by then.
    LIST_MEMBER* before = nullptr;
    for (std::size_t i = start[b]; i < start[b + 1]; ++i) {
      if (i + 16 < start[b + 1]) __builtin_prefetch(record(number_of(pairs[i + 16])), 1);
      LIST_MEMBER* entry = record(number_of(pairs[i]));
      std::memcpy(&in_order[i], &entry, sizeof entry);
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
  return {in_order, store.entries};
}

void store_release() {
  for (std::size_t i = 0; i < store.record_blocks_held; ++i) mem_free(store.record_blocks[i]);
  while (store.name_block != nullptr) {
    char* before;
    std::memcpy(&before, store.name_block, sizeof before);
    mem_free(store.name_block);
    store.name_block = before;
  }
  mem_free(store.slots);
  store = STORE{};
  for (int i = 0; i < BUCKETS; ++i) head[i] = tail[i] = nullptr;
}

void userlist_reset() {
  store_release();
  system_address[0] = '\0';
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

bool address_fits(std::string_view address) {
  std::string_view own = system_address;
  return address.size() >= ADDRESS_MIN && address.size() <= ADDRESS_MAX &&
         !(address.size() == own.size() && compare_blind(address, own) == 0);
}

// Whether a word holds a byte below a blank or above a tilde.
bool word_not_plain(WORD word) {
  constexpr WORD ONES = 0x0101010101010101ull;
  constexpr WORD HIGH = ONES * 0x80;
  const WORD below_blank = (word - ONES * ' ') & ~word & HIGH;
  const WORD above_tilde = ((word + ONES) | word) & HIGH;
  return (below_blank | above_tilde) != 0;
}

bool plain_ascii(std::string_view namestring) {
  std::size_t at = 0;
  for (; at + WORD_BYTES <= namestring.size(); at += WORD_BYTES)
    if (word_not_plain(load_word(namestring.data() + at))) return false;
  char rest[WORD_BYTES];
  std::memset(rest, ' ', sizeof rest);
  std::memcpy(rest, namestring.data() + at, namestring.size() - at);
  return !word_not_plain(load_word(rest));
}

}  // namespace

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
  if (!name_fits(namestring) || !plain_ascii(namestring)) return false;
  ready.key = key_of(namestring);
  ready.length = static_cast<std::uint8_t>(namestring.size());
  std::memcpy(ready.name, namestring.data(), namestring.size());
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
  if (listed.empty() || !name_fits(listed) || !plain_ascii(listed)) return false;
  key = key_of(listed);
  return true;
}

NAME_KEY name_key(std::string_view name) { return key_of(name.substr(0, LIST_NAME_MAX)); }

LIST_MEMBER* stored_entry(const NAME_KEY& key) {
  return find(key);
}

bool ready_address(std::string_view address, READY_NAME& ready) {
  if (!address_fits(address)) return false;
  split(address, ready.zone, ready.net, ready.node, ready.point);
  return ready.zone != 0;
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
