// The nodelist scanner: choosing the file, positioning it at a zone, region
// or net, and turning its entries into sysop names and addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "platform/platform.h"

namespace talvens {

// The zone and net in force while nodelist entries are read: decimal texts
// of at most 9 characters.
inline constexpr int NL_NUMBER_MAX = 9;
extern char proc_nl_zone[NL_NUMBER_MAX + 1];
extern char proc_nl_net[NL_NUMBER_MAX + 1];

// Keeps `number` (at most NL_NUMBER_MAX characters) as a zone or net in
// force: a C string, so that a NUL in the number ends what is kept.
void set_tracked(char (&to)[NL_NUMBER_MAX + 1], std::string_view number);

// Clears the tracked zone and net, and where a pointlist stood.
void nodelist_reset();

// Longest token read from a nodelist, and the size of its buffer.
inline constexpr std::size_t NL_TOKEN_MAX = 254;
// Longest sysop field kept; a longer one drops the entry.
inline constexpr std::size_t NL_SYSOP_MAX = 36;

// How a section of a nodelist is cut into the pieces read on several cores:
// `bytes` are handed to a core at a time (a piece ends at the first line end
// after them; 0: the section is read token by token on this thread), and a
// piece grows to at most `max` bytes while no line end comes, after which the
// rest of the section is read token by token.  A run cuts it in NL_PIECE_BYTES
// and NL_PIECE_MAX; tests and fuzz targets pass small sizes.
inline constexpr std::size_t NL_PIECE_BYTES = 64 * 1024;
inline constexpr std::size_t NL_PIECE_MAX = 1024 * 1024;
struct NL_PIECING {
  std::size_t bytes = NL_PIECE_BYTES;
  std::size_t max = NL_PIECE_MAX;
};

// Carries out one `nodelist` line: picks the file among the matches of
// `filespec` (the only one, or the one last modified of those whose names
// end in three digits), positions it at `zone`, `region` and `net` (0: none
// asked for) or at its start, and hands every token of that section to
// process_nl_line.  A file without any Zone entry (a segment) lies in the
// zone asked for.  A file or section that cannot be found is reported and
// the call returns; failures of memory and file handling end the run.
void process_nodelist(std::string_view filespec, std::int16_t zone, std::int16_t region,
                      std::int16_t net, const NL_PIECING& piecing = {});

// Turns one token into at most one candidate for the store, and keeps
// proc_nl_zone and proc_nl_net up to date as Zone, Region and Host entries
// go by.
void process_nl_line(std::string_view line);

// Reads every file that matches `filespec`, in search order, as a
// pointlist: each token of a file goes to process_pl_line, the file's
// comment lines passed over.  Of a week's lists of one name but for their
// last three characters only the newest is read (newest_weekly_lists); a
// search that finds nothing is reported.  A file the search listed that is
// gone when it is opened is reported and passed over; other failures of
// memory and file handling end the run.
void process_pointlist(std::string_view filespec);

// Forgets the zone, net, node and boss of the last pointlist file read.
void pl_start_file();

// Turns one token of a pointlist into at most one point for the store: a
// point of the boss in force (a Boss entry, or a Host entry naming the real
// boss of a fake net), or a Point entry of the last node entry read.
void process_pl_line(std::string_view line);

// The number (field 2, as written) and the sysop name (field 5, each '_'
// turned into a blank) of an entry token.
struct NL_FIELDS {
  std::string_view number;  // a part of the token read
  char sysop[NL_SYSOP_MAX];
  std::size_t sysop_length = 0;
  std::string_view sysop_text() const { return {sysop, sysop_length}; }
};
// Reads the fields of an entry token; false when field 5 is not ended by a
// ',' inside the token, or the number has more than NL_NUMBER_MAX
// characters or the sysop name more than NL_SYSOP_MAX: such an entry is
// passed over.
bool read_nl_fields(std::string_view line, NL_FIELDS& fields);

// The entries that list a sysop: nodes (Hub, Pvt, Hold and Down among
// them), hosts, regions and zones.
enum class NL_KIND { node, host, region, zone };
struct NL_ENTRY {
  NL_KIND kind;
  NL_FIELDS fields;
};
// Whether the token is such an entry (its keyword compared case-sensitively)
// with readable fields.
bool read_nl_entry(std::string_view line, NL_ENTRY& entry);

// Room for an address of three numbers of NL_NUMBER_MAX characters.
inline constexpr std::size_t NL_ADDRESS_ROOM = 3 * NL_NUMBER_MAX + 2 + 1;
// The address of an entry of `kind` numbered `number` in the zone and net
// in force, into `out`: its length.  A zone is addressed by its own number.
std::size_t nl_address(char (&out)[NL_ADDRESS_ROOM], NL_KIND kind, std::string_view zone,
                       std::string_view net, std::string_view number);

// The console line of a zone, region or host entry ("TALVENS: Processing
// Net: 250"); nodes have none.
void show_nl_entry(NL_KIND kind, std::string_view number);

// ---- The input of the nodelist and pointlist readers ----------------------
// A list as the readers see it, read through a window of bytes as a text
// stream's (every CR dropped, the input ended at a Ctrl-Z): a plain file
// (a text stream), the member of a ZIP or ARC archive, or a list with a
// chain of nodediffs applied to it.
enum class NL_SOURCE { plain, member, diffed };
struct NL_STAGE;

// What a reader prints and ends the run with when its file cannot be had.
struct NL_READER {
  const char* spill_notice;  // before a spill that makes room for a buffer
  const char* alloc_line;
  EXIT_CODE alloc_code;
  TEXT_FORMAT open_line;  // of the path
  EXIT_CODE open_code;
  const char* attach_line;
  EXIT_CODE attach_code;
  TEXT_FORMAT close_line;  // of the path
  EXIT_CODE close_code;    // a read error's, met wherever the file is read
};
extern const NL_READER NODELIST_READER;
// A stream buffer (STREAM_BUFFER_SIZE bytes) for `reader`, after a spill
// when memory is short; when there is none the run ends with its alloc line.
char* nl_buffer(const NL_READER& reader);

struct NL_INPUT {
  // The bytes read ahead and not yet taken.  nl_refill hands on the first
  // byte of a new window and leaves `next` just after it, in the same bytes.
  const char* next = nullptr;
  const char* end = nullptr;
  NL_SOURCE source = NL_SOURCE::plain;
  std::string path;  // as the console names it
  const NL_READER* reader = nullptr;
  STREAM* stream = nullptr;  // plain
  // member: the archive, its decoder, and the window's buffer.
  HANDLE* archive = nullptr;
  std::unique_ptr<struct ARCHIVE_MEMBER> member;
  char* buffer = nullptr;
  std::size_t buffer_size = 0;
  bool own_buffer = false;  // allocated for this input, freed at its close
  bool ended = false;       // member: a Ctrl-Z or its end was met
  bool member_ended = false;  // member: its end was read, its CRC checked
  int failure = 0;          // member: an ARCHIVE_STATUS the reading met
  NL_STAGE* stage = nullptr;  // diffed: the last diff applied
};

// The next byte of the input, with the window after it; EOF at its end.
int nl_refill(NL_INPUT& input);
// Starts the input over at its first byte.  False on failure, which leaves
// it at its end.
bool nl_rewind(NL_INPUT& input);

// Opens `path` for `reader`: a text stream (with `buffer` of
// STREAM_BUFFER_SIZE bytes attached when buffering is on; with buffering on
// and no buffer given, one of its own), or, told by its first bytes, an
// archive's member (its line printed when `show_member`).  False, after the
// vanished-file warning, when the file is gone; every other failure ends
// the run.
bool nl_open(NL_INPUT& input, const std::string& path, const NL_READER& reader, char* buffer,
             bool show_member = true);
// Ends the run with the failure line of the archive the input (or one
// beneath it) could not be read from, if any; a file beneath it that met a
// read error ends it as that file's failed close does, with its reader's
// close code.
void nl_check(NL_INPUT& input);
// The same once an archive's member has been read to its end, so that its
// CRC is checked; the input has ended then.
void nl_finish(NL_INPUT& input);
// Closes the input, after nl_finish when `read_to_end`; a failed close ends
// the run with `close_code`.  A buffer of its own is freed.
void nl_close(NL_INPUT& input, EXIT_CODE close_code, bool read_to_end = true);

// Hands every token of the section that follows the input's position to
// process_nl_line, until the end of the input or a token that `ends` tells
// ends the section.  Outside debug mode the tokens are read on several cores
// and stored here in the order they come, the section cut as `piecing` says.
void process_nl_section(NL_INPUT& nodelist,
                        bool (*ends)(std::string_view token, const void* context),
                        const void* context, const NL_PIECING& piecing);

// Reads the next whitespace-delimited token of `nodelist` into `line`.
// Returns its length (1 to NL_TOKEN_MAX), or -1 once the input has ended
// (end of file, Ctrl-Z or a read error).  A longer run of non-blanks keeps
// its first NL_TOKEN_MAX characters; the rest of the run is passed over.
// A token that begins with ';' opens a comment: it and the rest of its line
// are passed over.
int read_nl_token(NL_INPUT& nodelist, char (&line)[NL_TOKEN_MAX + 1]);
// Bytes of a nodelist in memory, and the input that reads on after them
// (null: the text ends with them).
struct NL_TEXT {
  const char* next;
  const char* end;
  NL_INPUT* then = nullptr;
};
// The same of a text: it ends where its bytes end (then null) or its input
// does.  A text without an input touches nothing shared.
int read_nl_token(NL_TEXT& nodelist, char (&line)[NL_TOKEN_MAX + 1]);

// ---- Nodediffs ---------------------------------------------------------------
// The `nodediff` setting: the file specification of the diffs applied to the
// nodelists read after it (empty: none).
extern std::string nodediff_spec;
void set_nodediff(std::string_view filespec);

// nl_refill, nl_rewind and nl_check of a list with a diff applied.
int stage_refill(NL_INPUT& input);
bool stage_rewind(NL_INPUT& input);
void stage_check(const NL_INPUT& input);

// The diffs applied over a nodelist, owned while it is read.
struct NL_CHAIN {
  std::vector<std::unique_ptr<NL_STAGE>> stages;
  NL_CHAIN();
  ~NL_CHAIN();
};
// Applies to `base` (just opened) the chain of diffs of nodediff_spec that
// verify, one after the other, each matched by its first line, and returns
// the input to read: `base` itself when none applies.  Prints the Applied
// and Passed Over lines.
NL_INPUT& apply_nodediffs(NL_INPUT& base, NL_CHAIN& chain);
// Closes the diffs of the chain, last first.
void close_nodediffs(NL_CHAIN& chain);

// Whether a file's or a member's name ends in three digits (NODELIST.362):
// a week's list.
bool name_ends_in_three_digits(std::string_view name);

// Of a search's matches (in search order) that are a week's list (a name
// ending in three digits, or in a letter and two digits when the file is
// an archive: NODELIST.Z62), in the directory `parts.dir`: those that are
// read, the one last modified of each kind (on equal times the first in
// search order), last week's list left beside this week's being passed
// over.  Two lists are of one kind when `kind` gives them the same key.
// For each match the index of the week's list read in its place, or
// NOT_WEEKLY when it is none.
inline constexpr std::size_t NOT_WEEKLY = static_cast<std::size_t>(-1);
std::vector<std::size_t> newest_weekly_lists(const PATH_PARTS& parts,
                                             const std::vector<FIND_DATA::MATCH>& matches,
                                             std::string (*kind)(std::string_view name));

// ---- Archives ----------------------------------------------------------------
// What a file's first bytes say it is: a plain file, a ZIP or ARC archive read
// here, or an archive of another kind (`what`: "ARJ", "LHA", "RAR", "7-Zip").
enum class ARCHIVE_KIND { plain, zip, arc, unsupported };
struct ARCHIVE_SNIFF { ARCHIVE_KIND kind; std::string_view what; };
inline constexpr std::size_t ARCHIVE_SNIFF_BYTES = 8;   // how many first bytes it needs (fewer at a short file)
ARCHIVE_SNIFF sniff_archive(std::string_view first_bytes);

enum class ARCHIVE_STATUS { ok, unsupported, damaged, no_memory };
// A member of an archive being decoded.  Its state lives in counted memory
// (taken as the nodelist's buffer is, so that a short memory spills the list
// first), zlib's included: every allocation is made by archive_open, none
// by archive_read, and the 512 KiB build reads archives inside its ceiling.
struct ARCHIVE_MEMBER {
  std::string name;          // the member's name as stored, control bytes shown as '?'
  std::string what;          // unsupported: what it is ("ZIP Method 12", "Encrypted ZIP Member", "ARC Method 5", ...)
  struct ARCHIVE_STATE* state = nullptr;
};
// Picks the member to read in the archive open as `archive` (the first whose
// name ends in three digits, case-blind, else the first member; a ZIP's
// folder entries are no members) and readies it.  A ZIP's members are those
// its central directory lists, so a ZIP cut anywhere is damaged.  damaged:
// no member, or a header cut short or impossible.  Until archive_close the member reads
// `archive` (through handle_peek alone, its bytes held between reads), so
// the caller reads that handle in no other way meanwhile.
ARCHIVE_STATUS archive_open(HANDLE* archive, ARCHIVE_KIND kind, ARCHIVE_MEMBER& member);
// Decodes up to `room` (more than 0) bytes of the member into `out`, their
// count in `count`; count 0 with ok means the member has ended and its size
// and CRC verified.  damaged: does not decode, ends early, CRC or size
// wrong, or the archive cannot be read where the member's bytes must be;
// once damaged, it stays so until rewound.  Reads of 32 KiB or more inflate
// fastest.
ARCHIVE_STATUS archive_read(ARCHIVE_MEMBER& member, char* out, std::size_t room, std::size_t& count);
// Starts the member over at its first byte.
ARCHIVE_STATUS archive_rewind(ARCHIVE_MEMBER& member);
// Frees the member's memory; the handle stays open (the caller closes it).
void archive_close(ARCHIVE_MEMBER& member);

}  // namespace talvens
