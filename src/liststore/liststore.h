// The user list store: the 26 buckets of LIST_MEMBER entries (declared in
// talvens/globals.h), address parsing, name normalisation, the acceptance
// rules and sorted insertion.
#pragma once

#include <cstdint>
#include <string_view>

#include "talvens/globals.h"

namespace talvens {

// Longest name the store keeps, and the address lengths it accepts.
inline constexpr std::size_t LIST_NAME_MAX = 35;
inline constexpr std::size_t ADDRESS_MIN = 5;
inline constexpr std::size_t ADDRESS_MAX = 18;
// Below this many free bytes the list is spilled before an insertion.
inline constexpr std::uint32_t LOW_WATER = 20480;

// Case-blind order: bytes as unsigned values, a-z mapped to A-Z; a text
// that ends first sorts first.
int compare_blind(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix`, compared case-blind over the prefix's
// length.
bool begins_blind(std::string_view text, std::string_view prefix);

// Reads an optionally signed decimal integer after any blanks, as "%d"
// does, advancing `text` past it.  A number outside the 16-bit range is
// taken modulo 65 536, as a cast to a 16-bit integer gives.
bool scan_int16(std::string_view& text, std::int16_t& value);

// Parses "zone:net/node[.point]"; all four are 0 unless at least three
// numbers were read.
void split(std::string_view s, std::int16_t& z, std::int16_t& net, std::int16_t& node,
           std::int16_t& p);

// A name written first name first ("John Smith").
void add_to_list(std::string_view name, std::string_view address);
// A name already surname first ("Smith, John").
void add_reversed(std::string_view namestring, std::string_view address);

// Releases the index once every entry has been written and freed.
void store_emptied();

void insert_record(std::string_view who);
void insert_link(std::string_view who, LIST_MEMBER* place, int list_num);
LIST_MEMBER* create_link(std::string_view who);

}  // namespace talvens
