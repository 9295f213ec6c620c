// The exclusions: names and address masks that the output list leaves out.
//
// Names are kept as the store keys them, upper case a word at a time, in
// one pool, each after a word of its hash and its count of words, and are
// found through a table of slots: 32 bits of the hash above the name's
// place in the pool plus one.  A mask is kept as one key, the numbers of
// its fixed places packed beside their count, in a table of its own.  An
// address is looked up once for each count of places that some mask fixes,
// so at most five times however many masks there are, and only once a
// filter of bits (one for the zone of each zone's mask, one for the zone
// and net of each deeper mask, hashed) says that a mask may cover it: most
// addresses of a list lie in nets that no mask names.  Both tables are kept
// at most half full.

#include <algorithm>

#include "platform/platform.h"
#include "userlist/userlist.h"

namespace talvens {

std::uint16_t exclude_lists;
unsigned long excluded_entries;

namespace {

constexpr std::size_t FIRST_SLOTS = 64;
constexpr std::size_t FIRST_POOL_WORDS = 512;
// Places in the pool fit the 32 bits of a slot.
constexpr std::size_t POOL_WORDS_MAX = 0xFFFFFFFE;
constexpr std::int16_t ADDRESS_NUMBER_MAX = 32767;

struct TABLE {
  std::uint64_t* slots = nullptr;  // 0: empty
  std::size_t count = 0;
  std::size_t used = 0;
};

TABLE names;
std::uint64_t* pool = nullptr;
std::size_t pool_words = 0;
std::size_t pool_used = 0;

TABLE masks;
unsigned mask_places = 0;  // bit p: some mask fixes p places
constexpr std::size_t FILTER_BITS = 1 << 16;
std::uint64_t* filter = nullptr;

void* exclusion_memory(std::size_t bytes) {
  return alloc_after_spill(bytes, "TALVENS: Insufficient Free Memory, Writing Temp File");
}

std::uint64_t name_hash(std::uint64_t slot) { return slot >> 32; }

std::uint64_t mask_hash(std::uint64_t slot) { return (slot * 0x9E3779B97F4A7C15ull) >> 32; }

void place(std::uint64_t* slots, std::size_t count, std::uint64_t slot, std::uint64_t hash) {
  std::size_t at = hash & (count - 1);
  while (slots[at] != 0) at = (at + 1) & (count - 1);
  slots[at] = slot;
}

// Whether the table can take one more slot and stay at most half full; it
// doubles when it must.
bool table_room(TABLE& table, std::uint64_t (*hash_of)(std::uint64_t)) {
  if (2 * (table.used + 1) <= table.count) return true;
  const std::size_t count = table.count == 0 ? FIRST_SLOTS : 2 * table.count;
  auto* slots = static_cast<std::uint64_t*>(exclusion_memory(count * sizeof(std::uint64_t)));
  if (slots == nullptr) return false;
  std::fill(slots, slots + count, 0);
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.slots[i] != 0) place(slots, count, table.slots[i], hash_of(table.slots[i]));
  mem_free(table.slots);
  table.slots = slots;
  table.count = count;
  return true;
}

bool holds_name(const NAME_KEY& key) {
  if (names.used == 0) return false;
  for (std::size_t at = key.tag & (names.count - 1);; at = (at + 1) & (names.count - 1)) {
    const std::uint64_t slot = names.slots[at];
    if (slot == 0) return false;
    if (static_cast<std::uint32_t>(slot >> 32) != key.tag) continue;
    const std::uint64_t* held = pool + (static_cast<std::uint32_t>(slot) - 1);
    if ((held[0] & 0xFFFFFFFF) == key.count &&
        std::equal(key.words, key.words + key.count, held + 1))
      return true;
  }
}

// The key of a mask of `places` fixed places: the numbers, 15 bits each,
// zone on top, below the count of places and a bit that is never 0.
std::uint64_t mask_key(unsigned places, const std::int16_t (&number)[4]) {
  std::uint64_t key = 1ull << 63 | static_cast<std::uint64_t>(places) << 60;
  for (unsigned i = 0; i < places; ++i)
    key |= static_cast<std::uint64_t>(number[i] & ADDRESS_NUMBER_MAX) << (45 - 15 * i);
  return key;
}

std::size_t filter_bit(std::uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 48; }

bool may_cover(std::uint64_t key) {
  const std::size_t bit = filter_bit(key);
  return (filter[bit / 64] >> (bit % 64) & 1) != 0;
}

bool holds_mask(std::uint64_t key) {
  if (masks.used == 0) return false;
  for (std::size_t at = mask_hash(key) & (masks.count - 1);; at = (at + 1) & (masks.count - 1)) {
    if (masks.slots[at] == 0) return false;
    if (masks.slots[at] == key) return true;
  }
}

bool name_held(std::string_view name) {
  // No longer name is ever held.
  return names.used != 0 && name.size() <= LIST_NAME_MAX && holds_name(name_key(name));
}

bool covered(const std::int16_t (&number)[4]) {
  if ((mask_places & 1) != 0) return true;  // a star alone covers everything
  if ((mask_places & 2) != 0) {
    const std::uint64_t zone = mask_key(1, number);
    if (may_cover(zone) && holds_mask(zone)) return true;
  }
  if ((mask_places >> 2) == 0 || !may_cover(mask_key(2, number))) return false;
  for (unsigned places = 2; places <= 4; ++places)
    if ((mask_places >> places & 1) != 0 && holds_mask(mask_key(places, number))) return true;
  return false;
}

}  // namespace

bool parse_mask(std::string_view text, ADDRESS_MASK& mask) {
  constexpr char SEPARATORS[] = {':', '/', '.'};
  mask = ADDRESS_MASK{};
  std::size_t at = 0;
  bool starred = false;
  for (int place = 0; place < 4; ++place) {
    if (place > 0) {
      if (at == text.size()) break;
      if (text[at] != SEPARATORS[place - 1]) return false;
      ++at;
    }
    if (at < text.size() && text[at] == '*') {
      starred = true;
      ++at;
      continue;
    }
    // A number after a star would be covered by it whatever it is.
    if (starred || at == text.size() || !is_digit(text[at])) return false;
    std::int32_t value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
      value = value * 10 + (text[at] - '0');
      if (value > ADDRESS_NUMBER_MAX) return false;
    }
    mask.number[mask.places++] = static_cast<std::int16_t>(value);
  }
  if (at != text.size()) return false;
  if (starred) return true;
  // A node without its point is the node alone: point 0.
  if (mask.places < 3) return false;
  mask.places = 4;
  return true;
}

bool exclude_name(const NAME_KEY& key) {
  if (holds_name(key)) return true;
  if (!table_room(names, name_hash)) return false;
  const std::size_t needed = key.count + 1;
  if (pool_used + needed > pool_words) {
    std::size_t words = std::max(FIRST_POOL_WORDS, 2 * pool_words);
    if (words > POOL_WORDS_MAX) words = POOL_WORDS_MAX;
    if (pool_used + needed > words) return false;
    auto* bigger = static_cast<std::uint64_t*>(exclusion_memory(words * sizeof(std::uint64_t)));
    if (bigger == nullptr) return false;
    std::copy(pool, pool + pool_used, bigger);
    mem_free(pool);
    pool = bigger;
    pool_words = words;
  }
  std::uint64_t* held = pool + pool_used;
  held[0] = static_cast<std::uint64_t>(key.tag) << 32 | key.count;
  std::copy(key.words, key.words + key.count, held + 1);
  place(names.slots, names.count, static_cast<std::uint64_t>(key.tag) << 32 | (pool_used + 1),
        key.tag);
  pool_used += needed;
  ++names.used;
  return true;
}

bool exclude_mask(const ADDRESS_MASK& mask) {
  const std::uint64_t key = mask_key(mask.places, mask.number);
  if (holds_mask(key)) return true;
  if (!table_room(masks, mask_hash)) return false;
  if (filter == nullptr) {
    filter = static_cast<std::uint64_t*>(exclusion_memory(FILTER_BITS / 8));
    if (filter == nullptr) return false;
    std::fill(filter, filter + FILTER_BITS / 64, 0);
  }
  place(masks.slots, masks.count, key, mask_hash(key));
  ++masks.used;
  mask_places |= 1u << mask.places;
  if (mask.places > 0) {
    const std::size_t bit = filter_bit(mask_key(std::min<unsigned>(mask.places, 2), mask.number));
    filter[bit / 64] |= 1ull << (bit % 64);
  }
  return true;
}

bool excluding() { return names.used != 0 || masks.used != 0; }

void mark_named_entries() {
  for (std::size_t at = 0; at < pool_used; at += (pool[at] & 0xFFFFFFFF) + 1) {
    NAME_KEY key;
    key.tag = static_cast<std::uint32_t>(pool[at] >> 32);
    key.count = pool[at] & 0xFFFFFFFF;
    std::copy(pool + at + 1, pool + at + 1 + key.count, key.words);
    if (LIST_MEMBER* entry = stored_entry(key)) entry->zone = 0;
  }
}

bool address_covered(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  const std::int16_t number[4] = {zone, net, node, point};
  return mask_places != 0 && covered(number);
}

bool excluded(std::string_view name, std::int16_t zone, std::int16_t net, std::int16_t node,
              std::int16_t point) {
  return name_held(name) || address_covered(zone, net, node, point);
}

bool line_excluded(const char* line) {
  std::string_view name(line, LIST_NAME_COLUMNS);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name_held(name)) return true;
  if (mask_places == 0) return false;
  std::string_view address(line + LIST_NAME_COLUMNS, LIST_LINE_LENGTH - LIST_NAME_COLUMNS);
  while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
  // A list line's address reads as a mask of four places; anything else
  // is no address a mask covers.
  ADDRESS_MASK written;
  return parse_mask(address, written) && written.places == 4 && covered(written.number);
}

void exclusions_reset() {
  for (TABLE* table : {&names, &masks}) {
    mem_free(table->slots);
    *table = TABLE{};
  }
  mem_free(pool);
  pool = nullptr;
  mem_free(filter);
  filter = nullptr;
  pool_words = pool_used = 0;
  mask_places = 0;
  exclude_lists = 0;
  excluded_entries = 0;
}

}  // namespace talvens
