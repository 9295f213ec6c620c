// Name normalisation, the acceptance rules and sorted insertion.
//
// Each bucket is a singly linked list in ascending case-blind order, which
// is what the writer walks.  Beside it two indexes over the same entries: a
// hash table finds a known name at once, and a treap per bucket finds a new
// name's place in O(log n).  They answer exactly what a walk from the head
// would, since no two names of a bucket are equal.

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "userlist/userlist.h"

namespace talvens {

LIST_MEMBER* head[BUCKETS];
LIST_MEMBER* tail[BUCKETS];
LIST_MEMBER* bucket_index[BUCKETS];
std::int16_t s_a_zone;
std::int16_t s_a_net;
std::int16_t s_a_node;
std::int16_t s_a_point;
char system_address[SYSTEM_ADDRESS_MAX + 1];

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int bucket_of(char c) { return (c >= 'a' ? c - 'a' : c - 'A'); }

// The first eight bytes of a name, upper case, as one number that orders
// names as compare_blind does as far as those bytes go (names hold no NUL, so
// the zero padding sorts a shorter name first).
std::uint64_t key_of(std::string_view name) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    key = key << 8 | c;
  }
  return key;
}

// The hash table of names, case-blind.  It starts small and doubles while
// memory allows; when it cannot grow, its chains just get longer.
LIST_MEMBER** hash_slots = nullptr;
std::size_t hash_size = 0;
std::size_t hash_count = 0;
constexpr std::size_t HASH_START = 256;
// A table of this many slots (512 KiB), which only a roomy machine can hold
// beside the list, is kept at most half full rather than full: every entry
// in a chain is one more read from memory, for a known name and a new one
// alike.
constexpr std::size_t HASH_ROOMY = 65536;

std::size_t hash_of(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    h = (h ^ u) * 1099511628211ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Each entry keeps the low 32 bits of its name's hash: they serve as its
// priority in the treap (a hash is as good as a random number there, and
// repeatable) and let the table grow, and chains be searched, without
// reading the names again.
std::uint32_t hash_bits(std::size_t hash) { return static_cast<std::uint32_t>(hash); }

void hash_grow() {
  std::size_t size = hash_size == 0 ? HASH_START : hash_size * 2;
  std::size_t bytes = size * sizeof(LIST_MEMBER*);
  // Leave most of what is free to the list itself.
  if (bytes > free_memory() / 8) return;
  auto** slots = static_cast<LIST_MEMBER**>(mem_alloc(bytes));
  if (slots == nullptr) return;
  std::fill(slots, slots + size, nullptr);
  for (std::size_t i = 0; i < hash_size; ++i) {
    for (LIST_MEMBER* e = hash_slots[i]; e != nullptr;) {
      LIST_MEMBER* next = e->same_hash;
      std::size_t at = e->priority & (size - 1);
      e->same_hash = slots[at];
      slots[at] = e;
      e = next;
    }
  }
  mem_free(hash_slots);
  hash_slots = slots;
  hash_size = size;
}

// compare_blind of the entry's name and `name`, reading the entry's name
// only as far as they agree (names hold no NUL).
int compare_entry(const LIST_MEMBER* entry, std::uint64_t key, std::string_view name) {
  if (entry->key != key) return entry->key < key ? -1 : 1;
  const char* own = entry->name;
  for (std::size_t i = 0;; ++i) {
    if (i == name.size()) return own[i] == '\0' ? 0 : 1;
    if (own[i] == '\0') return -1;
    unsigned x = static_cast<unsigned char>(own[i]);
    unsigned y = static_cast<unsigned char>(name[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
}

LIST_MEMBER* index_insert(LIST_MEMBER* root, LIST_MEMBER* entry, std::string_view name) {
  if (root == nullptr) return entry;
  if (compare_entry(root, entry->key, name) > 0) {
    root->left = index_insert(root->left, entry, name);
    if (root->left->priority > root->priority) {
      LIST_MEMBER* pivot = root->left;
      root->left = pivot->right;
      pivot->right = root;
      return pivot;
    }
  } else {
    root->right = index_insert(root->right, entry, name);
    if (root->right->priority > root->priority) {
      LIST_MEMBER* pivot = root->right;
      root->right = pivot->left;
      pivot->left = root;
      return pivot;
    }
  }
  return root;
}

LIST_MEMBER* hash_find(std::uint64_t key, std::string_view name, std::size_t hash) {
  if (hash_size == 0) return nullptr;
  for (LIST_MEMBER* e = hash_slots[hash & (hash_size - 1)]; e != nullptr; e = e->same_hash)
    if (e->priority == hash_bits(hash) && compare_entry(e, key, name) == 0) return e;
  return nullptr;
}

void hash_add(LIST_MEMBER* entry, std::size_t hash) {
  if (hash_count >= hash_size || (hash_size >= HASH_ROOMY && 2 * hash_count >= hash_size))
    hash_grow();
  ++hash_count;
  if (hash_size == 0) return;  // no table at all: the treap alone serves
  std::size_t at = hash & (hash_size - 1);
  entry->same_hash = hash_slots[at];
  hash_slots[at] = entry;
}

}  // namespace

void store_emptied() {
  mem_free(hash_slots);
  hash_slots = nullptr;
  hash_size = hash_count = 0;
  for (int i = 0; i < BUCKETS; ++i) bucket_index[i] = nullptr;
}

void userlist_reset() {
  for (int i = 0; i < BUCKETS; ++i) head[i] = tail[i] = nullptr;
  store_emptied();
  s_a_zone = s_a_net = s_a_node = s_a_point = 0;
  system_address[0] = '\0';
  use_temps = 0;
}

void add_to_list(std::string_view name, std::string_view address) {
  if (user_debug)
    console("TALVENS: Debug: add_to_list (%.*s, %.*s)", static_cast<int>(name.size()),
            name.data(), static_cast<int>(address.size()), address.data());
  std::size_t lastspace = name.rfind(' ');
  if (name.size() > LIST_NAME_MAX || lastspace == std::string_view::npos) return;
  std::string_view lastname = name.substr(lastspace + 1);
  std::string_view given = name.substr(0, lastspace);
  char namestring[LIST_NAME_MAX + 2];  // one longer than the name, and the NUL
  std::size_t length = 0;
  auto append = [&](std::string_view part) {
    std::memcpy(namestring + length, part.data(), part.size());
    length += part.size();
  };
  append(lastname);
  append(", ");
  append(given);
  add_reversed(std::string_view(namestring, length), address);
}

void add_reversed(std::string_view namestring, std::string_view address) {
  if (user_debug)
    console("TALVENS: Debug: add_reversed (%.*s, %.*s)", static_cast<int>(namestring.size()),
            namestring.data(), static_cast<int>(address.size()), address.data());
  std::string_view own = system_address;
  if (namestring.size() > LIST_NAME_MAX || namestring.empty() || !is_letter(namestring[0]) ||
      address.size() < ADDRESS_MIN || address.size() > ADDRESS_MAX ||
      (address.size() == own.size() && compare_blind(address, own) == 0)) {
    if (user_debug) console("TALVENS: Debug: Rejected (Long, 1st char, Address length, Address match)");
    return;
  }
  for (char c : namestring) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      if (user_debug) console("TALVENS: Debug: Rejected (Hi Ascii)");
      return;
    }
  }
  split(address, s_a_zone, s_a_net, s_a_node, s_a_point);
  if (s_a_zone == 0) {
    if (user_debug) console("TALVENS: Debug: Rejected (Zone = 0)");
    return;
  }
  if (free_memory() < LOW_WATER) {
    console("TALVENS: Memory Full - Making Temp File");
    write_temp();
  }
  insert_record(namestring);
}

void insert_record(std::string_view who) {
  if (user_debug)
    console("TALVENS: Debug: insert_record (%.*s, %d, %d, %d, %d)", static_cast<int>(who.size()),
            who.data(), s_a_zone, s_a_net, s_a_node, s_a_point);
  if (who.empty() || !is_letter(who[0])) {
    if (user_debug) console("TALVENS: Debug: Rejected (1st char)");
    return;
  }
  int list_num = bucket_of(who[0]);
  if (head[list_num] == nullptr) {
    LIST_MEMBER* entry = create_link(who);
    head[list_num] = tail[list_num] = bucket_index[list_num] = entry;
    return;
  }
  auto update = [](LIST_MEMBER* known) {
    if (user_debug) console("TALVENS: Debug: Updating Entry");
    known->zone = s_a_zone;
    known->net = s_a_net;
    known->node = s_a_node;
    known->point = s_a_point;
  };
  const std::uint64_t key = key_of(who);
  if (LIST_MEMBER* known = hash_find(key, who, hash_of(who))) {
    update(known);
    return;
  }
  // The entry with the largest name below `who`, or a name equal to it.
  // A name beyond the last one (an old list comes sorted) goes at the end
  // without a walk down the index.
  LIST_MEMBER* place = nullptr;
  const int after_tail = compare_entry(tail[list_num], key, who);
  if (after_tail == 0) {
    update(tail[list_num]);
    return;
  }
  if (after_tail < 0) place = tail[list_num];
  for (LIST_MEMBER* at = place == nullptr ? bucket_index[list_num] : nullptr; at != nullptr;) {
    int order = compare_entry(at, key, who);
    if (order == 0) {
      update(at);
      return;
    }
    if (order < 0) {
      place = at;
      at = at->right;
    } else {
      at = at->left;
    }
  }
  if (user_debug) console("TALVENS: Debug: Adding Entry");
  insert_link(who, place, list_num);
}

void insert_link(std::string_view who, LIST_MEMBER* place, int list_num) {
  if (user_debug)
    console("TALVENS: Debug: insert_link (%.*s, %d, %d, %d, %d)", static_cast<int>(who.size()),
            who.data(), s_a_zone, s_a_net, s_a_node, s_a_point);
  LIST_MEMBER* newlink = create_link(who);
  if (place == nullptr) {
    newlink->next = head[list_num];
    head[list_num] = newlink;
  } else if (place == tail[list_num]) {
    newlink->next = nullptr;
    place->next = newlink;
    tail[list_num] = newlink;
  } else {
    newlink->next = place->next;
    place->next = newlink;
  }
  bucket_index[list_num] = index_insert(bucket_index[list_num], newlink, who);
}

LIST_MEMBER* create_link(std::string_view who) {
  if (user_debug)
    console("TALVENS: Debug: create_link (%.*s, %d, %d, %d, %d)", static_cast<int>(who.size()),
            who.data(), s_a_zone, s_a_net, s_a_node, s_a_point);
  auto* entry = static_cast<LIST_MEMBER*>(mem_alloc(sizeof(LIST_MEMBER)));
  if (entry == nullptr) {
    console("TALVENS: Error: Unable To Allocate List Member Memory In Create Link");
    myexit(EXIT_ALLOC_MEMBER);
  }
  auto* name = static_cast<char*>(mem_alloc(who.size() + 1));
  if (name == nullptr) {
    console("TALVENS: Error: Unable To Allocate Username Memory In Create Link");
    myexit(EXIT_ALLOC_NAME);
  }
  std::memcpy(name, who.data(), who.size());
  name[who.size()] = '\0';
  const std::size_t hash = hash_of(who);
  *entry = LIST_MEMBER{nullptr, name,    s_a_zone, s_a_net,     s_a_node,       s_a_point,
                       nullptr, nullptr, nullptr,  key_of(who), hash_bits(hash)};
  hash_add(entry, hash);
  return entry;
}

}  // namespace talvens
