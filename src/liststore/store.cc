// Name normalisation, the acceptance rules and sorted insertion.
//
// Each bucket is a singly linked list in ascending case-blind order, which
// is what the writer walks.  Beside it a treap over the same entries finds a
// name's place in O(log n); it answers exactly what a walk from the head
// would, since no two names of a bucket are equal.

#include <cstring>

#include "liststore/liststore.h"
#include "listfile/listfile.h"
#include "platform/platform.h"
#include "run/run.h"

namespace talvens {

// Keeps the names in one bucket per first letter, each with one address. A name comes in through
// add_to_list or add_reversed, passes the acceptance rules and reaches insert_record, which
// updates an equal name or has insert_link add a new entry. The address does not travel as an
// argument: split leaves it in the s_a_ variables, and insert_record and create_link read it
// there, so they must be set before either is called. The list links and the index share the same
// entries and must change together.
LIST_MEMBER* head[BUCKETS];
LIST_MEMBER* tail[BUCKETS];
LIST_MEMBER* bucket_index[BUCKETS];
std::int16_t s_a_zone;
std::int16_t s_a_net;
std::int16_t s_a_node;
std::int16_t s_a_point;
char system_address[SYSTEM_ADDRESS_MAX + 1];

namespace {

// The state must not be 0, as xorshift would then give 0 for ever.
std::uint32_t priority_state = 0x9E3779B9u;

std::uint32_t next_priority() {
  // xorshift32: repeatable from run to run.
  priority_state ^= priority_state << 13;
  priority_state ^= priority_state >> 17;
  priority_state ^= priority_state << 5;
  return priority_state;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Holds only for a character is_letter has accepted; any other would give an index outside the
// buckets.
int bucket_of(char c) { return (c >= 'a' ? c - 'a' : c - 'A'); }

// Adds the entry as a leaf by name, then rotates it up while its priority is above its parent's.
// The caller must store the returned root, which a rotation changes.
LIST_MEMBER* index_insert(LIST_MEMBER* root, LIST_MEMBER* entry) {
  if (root == nullptr) return entry;
  if (compare_blind(entry->name, root->name) < 0) {
    root->left = index_insert(root->left, entry);
    if (root->left->priority > root->priority) {
      LIST_MEMBER* pivot = root->left;
      // The pivot's right subtree holds names between the pivot and the root, so it can become the
      // root's left one without breaking the order.
      root->left = pivot->right;
      pivot->right = root;
      return pivot;
    }
  } else {
    root->right = index_insert(root->right, entry);
    if (root->right->priority > root->priority) {
      LIST_MEMBER* pivot = root->right;
      root->right = pivot->left;
      pivot->left = root;
      return pivot;
    }
  }
  return root;
}

}  // namespace

void add_to_list(std::string_view name, std::string_view address) {
  if (user_debug)
    console("TALVENS: Debug: add_to_list (%.*s, %.*s)", static_cast<int>(name.size()),
            name.data(), static_cast<int>(address.size()), address.data());
  // The last word is taken as the surname: "John Q Smith" becomes "Smith, John Q". A trailing
  // blank leaves the surname empty, and the comma in front is then refused by add_reversed.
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
  // The system's own address is matched as text, not by its numbers, so another spelling of the
  // same address is not caught here.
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
  // Zone 0 stands for an address split could not read, and also for a zone that wraps to 0, such
  // as 65536.
  if (s_a_zone == 0) {
    if (user_debug) console("TALVENS: Debug: Rejected (Zone = 0)");
    return;
  }
  // The spill comes before insert_record looks for a place, because it frees the entries that
  // place could point to.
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
  // The entry with the largest name below `who`, or a name equal to it.
  LIST_MEMBER* place = nullptr;
  // With Smith at the root and Stone to its right, "Snow" notes Smith, goes right, then left of
  // Stone to null; `place` stays Smith.
  for (LIST_MEMBER* at = bucket_index[list_num]; at != nullptr;) {
    int order = compare_blind(at->name, who);
    if (order == 0) {
      if (user_debug) console("TALVENS: Debug: Updating Entry");
      // The latest address wins, while the name keeps the spelling it was first stored with.
      at->zone = s_a_zone;
      at->net = s_a_net;
      at->node = s_a_node;
      at->point = s_a_point;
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
  // No name in the bucket sorts below `who`, so it becomes the head. The tail stays right because
  // insert_record calls this only for a bucket that has entries.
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
  bucket_index[list_num] = index_insert(bucket_index[list_num], newlink);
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
  // The name is copied because `who` may view a caller's local buffer, as it does when it comes
  // from add_to_list.
  std::memcpy(name, who.data(), who.size());
  name[who.size()] = '\0';
  *entry = LIST_MEMBER{nullptr, name, s_a_zone, s_a_net, s_a_node, s_a_point,
                       nullptr, nullptr, next_priority()};
  return entry;
}

}  // namespace talvens
