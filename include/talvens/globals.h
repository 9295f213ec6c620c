// The program's global switches and the user list buckets, declared once.
// Each is zero at start and defined in the module that owns it.
#pragma once

#include <cstdint>

namespace talvens {

// Console lines all begin with this.
inline constexpr const char* CONSOLE_PREFIX = "TALVENS: ";

// Switches (run control, src/run/).
extern std::uint16_t user_debug;   // debug tracing: 0 off, 0xFFFF on
extern std::uint16_t use_buffers;  // large stream buffers: 0 off, 0xFFFF on
extern std::int16_t use_temps;     // spills written so far (src/listfile/)

inline constexpr std::uint16_t SWITCH_ON = 0xFFFF;
inline constexpr std::uint16_t SWITCH_OFF = 0;

// One entry of the user list.  The first six fields are the record as the
// list file knows it; the rest are the ordered index kept beside each
// bucket's list, so that finding a name's place costs O(log n).
struct LIST_MEMBER {
  LIST_MEMBER* next;  // next entry of the same bucket; null in the last one
  char* name;         // surname-first name, as first sighted
  std::int16_t zone;
  std::int16_t net;
  std::int16_t node;
  std::int16_t point;  // 0: no point
  LIST_MEMBER* left;   // index: names that sort before this one
  LIST_MEMBER* right;  // index: names that sort after this one
  LIST_MEMBER* same_hash;  // index: next entry of the same hash slot
  std::uint64_t key;   // index: the name's first 8 bytes, upper case, in order
  std::uint32_t priority;
};

inline constexpr int BUCKETS = 26;

// Buckets and address globals (user list store, src/liststore/).
extern LIST_MEMBER* head[BUCKETS];
extern LIST_MEMBER* tail[BUCKETS];
extern LIST_MEMBER* bucket_index[BUCKETS];  // root of each bucket's index
extern std::int16_t s_a_zone;
extern std::int16_t s_a_net;
extern std::int16_t s_a_node;
extern std::int16_t s_a_point;

inline constexpr int SYSTEM_ADDRESS_MAX = 29;
extern char system_address[SYSTEM_ADDRESS_MAX + 1];

// The zone and net in force while nodelist entries are read (nodelist
// scanner, src/nodelist/): decimal texts of at most 9 characters.
inline constexpr int NL_NUMBER_MAX = 9;
extern char proc_nl_zone[NL_NUMBER_MAX + 1];
extern char proc_nl_net[NL_NUMBER_MAX + 1];

// Puts every switch, bucket and text back to what a run starts with.
void reset_run_state();

}  // namespace talvens
