// The user list: the 26 buckets of entries in memory, address parsing, name
// normalisation, the acceptance rules and insertion; the user list file
// writer, the spill files written when memory runs short, and their merge
// into the output file.
//
// A user list file holds one line per entry: the surname-first name
// left-justified in 40 columns, the address right-justified in the next 20,
// CR LF.  Lines ascend in case-blind order of the names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace talvens {

// ---- The store -------------------------------------------------------------
// One entry of the user list.  Each bucket is a list of entries in arrival
// order until sort_buckets puts it in ascending case-blind order of names.
struct LIST_MEMBER {
  LIST_MEMBER* next;  // next entry of the same bucket; null in the last one
  char* name;         // surname-first name, as first sighted
  std::int16_t zone;  // 0 only once the output is to leave the entry out
  std::int16_t net;
  std::int16_t node;
  std::int16_t point;  // 0: no point
};

inline constexpr int BUCKETS = 26;
extern LIST_MEMBER* head[BUCKETS];
extern LIST_MEMBER* tail[BUCKETS];

// This system's own address, set by the `address` line: entries at it (both
// read as split reads them) are left out.
inline constexpr int SYSTEM_ADDRESS_MAX = 29;
extern char system_address[SYSTEM_ADDRESS_MAX + 1];
// Sets it, cut to what it holds, and reads it once for the rule that leaves
// out entries at it.
void set_system_address(std::string_view address);

// Spills written so far.
extern std::int16_t use_temps;

// Longest name the store keeps, and the address lengths it accepts.
inline constexpr std::size_t LIST_NAME_MAX = 35;
inline constexpr std::size_t ADDRESS_MIN = 5;
inline constexpr std::size_t ADDRESS_MAX = 18;
// Below this many free bytes the list is spilled before an insertion.
inline constexpr std::uint32_t LOW_WATER = 20480;

// Parses "zone:net/node[.point]"; all four are 0 unless at least three
// numbers were read and every number read lies in 0 to 32767.
void split(std::string_view s, std::int16_t& z, std::int16_t& net, std::int16_t& node,
           std::int16_t& p);
// The same without split's debug line.
void read_address(std::string_view s, std::int16_t& z, std::int16_t& net, std::int16_t& node,
                  std::int16_t& p);

// A name written first name first ("John Smith"), stored at once.
void add_to_list(std::string_view name, std::string_view address);
// A name already surname first ("Smith, John"), stored at once.
void add_reversed(std::string_view namestring, std::string_view address);

// A name as the store's table sees it: its words upper case and its hash.
struct NAME_KEY {
  std::uint64_t words[LIST_NAME_MAX / sizeof(std::uint64_t) + 1];
  std::size_t count;  // words holding the name and its terminator
  std::uint32_t tag;
};

// A name made ready for the store as add_to_list makes it: surname first,
// checked, its key taken and its address split.  Making one touches nothing
// the store holds, so a reader may do it on any thread; add_ready_batch, on
// the thread that runs the store, stores it.
struct READY_NAME {
  NAME_KEY key;
  std::int16_t zone, net, node, point;
  std::uint8_t length;
  // The name in whole words of the key, zero past its length, so that the
  // store copies it a word at a time.
  alignas(std::uint64_t) char name[sizeof NAME_KEY{}.words];
  std::string_view text() const { return {name, length}; }
};
// The name's part: false when add_to_list would drop or refuse the name
// whatever its address.
bool ready_name(std::string_view name, READY_NAME& ready);
// The same for a name already surname first, as add_reversed takes it.
bool ready_reversed(std::string_view namestring, READY_NAME& ready);
// The address's part, split into `ready`: false when it would be refused.
bool ready_address(std::string_view address, READY_NAME& ready);
// Stores names made ready, in order, as add_to_list stores accepted ones
// (spilling first where memory is short); meanwhile it fetches the memory
// that the names a few behind will need, which the table's misses would
// otherwise wait for.
void add_ready_batch(std::span<const READY_NAME> names);
void add_ready_batch(std::span<const READY_NAME* const> names);
// A long batch is stored on several threads where no name of it could
// bring memory down to a spill; this is how many names were, so far in the
// process.
std::uint64_t names_stored_in_shards();

// The names a reader has accepted and not yet stored.  In debug mode each
// is stored at once, with its debug lines; outside it they wait here and
// are stored a batch at a time.  Storing may spill (a console line, files
// written, memory counted), so a reader flushes its batch before its own
// next console line, allocation, open or close: every effect then comes
// where it would come had each name been stored as it was read.
class NAME_BATCH {
 public:
  NAME_BATCH() = default;
  NAME_BATCH(const NAME_BATCH&) = delete;
  NAME_BATCH& operator=(const NAME_BATCH&) = delete;
  // As add_to_list and add_reversed.
  void add(std::string_view name, std::string_view address);
  void add_reversed(std::string_view namestring, std::string_view address);
  void flush();

 private:
  static constexpr std::size_t NAMES = 128;
  READY_NAME names_[NAMES];
  std::size_t count_ = 0;
};

// A name of an exclude list as the list would show it: one holding a comma
// ("Smith, John") as it stands, any other ("John Smith") turned surname
// first as add_to_list turns it; blanks mended either way as the store
// mends them.  False when no entry of the list could bear it (no blank
// between words, longer than the store keeps, not a letter first, or not
// plain characters).
bool listed_name(std::string_view name, NAME_KEY& key);
// The key of a name the store keeps (at most LIST_NAME_MAX characters).
NAME_KEY name_key(std::string_view name);
// The entry of a name, found by its key; null when the store holds none.
LIST_MEMBER* stored_entry(const NAME_KEY& key);

// The name of an entry of the store, measured a word at a time: the store
// keeps names zero-padded to whole 8-byte words.
std::string_view stored_name(const LIST_MEMBER& entry);

// Puts every bucket in ascending case-blind order of its names: head, tail
// and next follow that order afterwards.  Returns every entry in the order
// the list is written, bucket A first, until the store next changes.
std::span<LIST_MEMBER* const> sort_buckets();
// The memory of the store's table past that order, free for the writer's
// use until the store next changes (8-byte aligned; empty before a sort).
std::span<std::byte> room_after_order();
// Frees every entry, its name and the index: every bucket is empty after.
void store_release();
// An empty store that expects about `entries` names makes its table that
// large at once, where memory is plentiful, instead of doubling it on the
// way (each doubling faults in a table and places every slot again).  The
// table is counted as it fills, as before: the figure and the spills are
// what they would be.
void store_expect(std::uint64_t entries);

// Empties the store and clears this system's address and the spill count.
void userlist_reset();

// ---- List files --------------------------------------------------------------
// Length of a list line without its line end, of its name columns (the
// address fills the rest), and of the merge key.
inline constexpr std::size_t LIST_LINE_LENGTH = 60;
inline constexpr std::size_t LIST_NAME_COLUMNS = 40;
inline constexpr std::size_t MERGE_KEY_LENGTH = 36;
inline constexpr std::size_t STREAM_BUFFER_SIZE = 16384;

// Ends the run with code 54 when `output` is a file the run has read (an
// old list excepted), before anything is written to it.
void refuse_input_as_output(std::string_view output);

// List lines gathered and handed to their stream a chunk at a time, for
// the writer and the merge.
class LIST_CHUNK {
 public:
  explicit LIST_CHUNK(STREAM* file) : file_(file) {}
  // Where a line of at most `length` bytes goes; the lines gathered so far
  // are handed on first when it would not fit.
  char* room(std::size_t length) {
    if (sizeof bytes_ - used_ < length) flush();
    return bytes_ + used_;
  }
  // The line put at room() ends at `end`.
  void took(const char* end) { used_ = static_cast<std::size_t>(end - bytes_); }
  void flush() {
    if (used_ != 0) stream_write(file_, std::string_view(bytes_, used_));
    used_ = 0;
  }

 private:
  STREAM* file_;
  char bytes_[32768];
  std::size_t used_ = 0;
};

// The same for lines put with their CR LFs into a binary stream, in large
// chunks: fewer and larger writes.  In debug mode, whose lines may go to
// the file the list goes to, the chunks are those, CRs and all, that the
// same lines ending in LF alone make in a LIST_CHUNK handed to a text
// stream (which writes each LF as CR LF), so that the file gets its bytes
// at the same lines among the debug lines.  `length` counts a line with
// its LF alone.  The chunks' memory is one for the run: one chunk is in use
// at a time (a list is written, or two lists merged).
class LIST_CHUNK_CRLF {
 public:
  explicit LIST_CHUNK_CRLF(STREAM* file);
  LIST_CHUNK_CRLF(const LIST_CHUNK_CRLF&) = delete;
  LIST_CHUNK_CRLF& operator=(const LIST_CHUNK_CRLF&) = delete;
  char* room(std::size_t length) {
    // The second test only keeps the chunk safe: every list line is longer
    // than the CRs its chunk can hold beyond chunk_.
    if (chunk_ - (used_ - lines_) < length || size_ - used_ < length + 1) flush();
    return bytes_ + used_;
  }
  // The line put at room() ends at `end`, its CR LF included.
  void took(const char* end) {
    used_ = static_cast<std::size_t>(end - bytes_);
    ++lines_;
  }
  // Lines laid end to end at `text`, their lengths (CR LF included) in
  // `lengths`, each put as room() and took() would put it, so the file gets
  // the same chunks; a length of 0 is a line left out.  Returns how many
  // were left out.
  std::size_t put_lines(const char* text, std::span<const std::uint8_t> lengths,
                        std::size_t longest);
  void flush() {
    if (used_ != 0) stream_write(file_, std::string_view(bytes_, used_));
    used_ = 0;
    lines_ = 0;
  }

 private:
  STREAM* file_;
  char* bytes_;
  std::size_t chunk_;  // the bytes of its lines counted with LF alone
  std::size_t size_;
  std::size_t used_ = 0;
  std::size_t lines_ = 0;
};

// What a list file is for.  The output leaves out what the exclusions
// hold; a spill keeps every entry, since a later sighting may yet give a
// name another address, and so do the merges between spills.
enum class LIST_FILE { output, spill };

// Writes the whole list to `filename` and empties the store.  False when
// the list was empty and no file was left.
bool write_file(std::string_view filename, LIST_FILE kind = LIST_FILE::output);
// After a list file is closed: when nothing was written to it, warns and
// removes it (unless it went straight to a device).  False when it did so.
bool drop_if_empty(std::string_view filename, std::uint64_t length, bool direct);

// The spill files of the run that wait for the merge, by number, oldest
// first: the merge takes these and no others, and refuses to write a list
// when the directory does not show every one of them.
extern std::vector<int> spill_files;
// The number of the newest spill file the run has left (a spill or a merge
// between spills), or -1: the next is above it even when the directory
// cannot be listed.
extern int highest_spill;
// Spills the list to the next spill file; a run that fails removes it.
void write_temp();
// The next spill name, "$talven$.%03X" of one above the highest in use.
void make_temp_filename(std::string& filename);
// The name of spill file `number`, "$talven$.%03X": the one name under which
// it is created, opened and removed.
std::string spill_name(int number);
// The number in a spill file name's extension, or -1 when it has none.
int spill_number(std::string_view name);

// Allocates a reader's work buffer.  When that fails, prints `notice`,
// spills the list to free its memory and tries once more; null when the
// second attempt fails too.
void* alloc_after_spill(std::size_t size, const char* notice);

// Merges every spill file into `filename` and removes them.
void merge_temps(std::string_view filename);
void combine_files(std::string_view filenm_1, std::string_view filenm_2,
                   std::string_view filenm_out, LIST_FILE kind = LIST_FILE::spill);
// A byte-for-byte copy; as the output, with exclusions held, the copy of
// its 60-column lines that the exclusions leave.
void copyfile(std::string_view file_in, std::string_view file_out,
              LIST_FILE kind = LIST_FILE::spill);

// ---- Exclusions --------------------------------------------------------------
// Names and address masks of the exclude lists.  The output list leaves out
// every entry whose name is held or whose address a mask covers, whichever
// source brought it and whenever; nothing else consults them.  They are
// held in counted memory: names in a table found by their hash, masks in
// another by their places.

// An address mask: zone:net/node or zone:net/node.point, any number of
// which may be `*`, which stands for every value of its place and of every
// place after it.  `places` numbers are fixed, from the zone on; a mask
// without a star fixes all four (its point 0 when none is written).
struct ADDRESS_MASK {
  std::uint8_t places;
  std::int16_t number[4];  // zone, net, node, point; 0 past `places`
};
// The mask a text spells, with nothing around it; false when it spells
// none: a place not a number of 0 to 32767 or `*`, a number after a star,
// fewer than three places without a star, or anything more (a domain).
bool parse_mask(std::string_view text, ADDRESS_MASK& mask);

// Add a name (its key from listed_name) or a mask to the exclusions; one
// held already is held once.  When memory cannot be had they spill the
// list and try again; false when that fails too.
bool exclude_name(const NAME_KEY& key);
bool exclude_mask(const ADDRESS_MASK& mask);

// Whether anything is excluded at all.
bool excluding();
// Gives each entry of the store whose name is held zone 0, which no entry
// has otherwise: a lookup per name held instead of one per entry.
void mark_named_entries();
// Whether a mask covers the address.
bool address_covered(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point);
// Whether the output leaves out an entry of this name at this address.
bool excluded(std::string_view name, std::int16_t zone, std::int16_t net, std::int16_t node,
              std::int16_t point);
// The same for a list line of LIST_LINE_LENGTH characters: its name before
// the blanks that fill the name columns, its address as written.
bool line_excluded(const char* line);

// Exclude lists read in this run, and the entries the output left out.
extern std::uint16_t exclude_lists;
extern unsigned long excluded_entries;

// Forgets every exclusion and frees their memory; the counts become 0.
void exclusions_reset();

}  // namespace talvens
