// The private list, old list and exclude list readers.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvens {

// The private and old lists are read in pieces of about `piece_bytes`
// bytes, cut at line ends, whose names are made ready on helpers (0: line
// by line on this thread, as in debug mode).  A run reads them in
// TEXT_PIECE_BYTES, small: the pieces in hand, with their names made ready,
// come out of the room left beyond the counted memory, and a list is often
// read when the store is nearly full; tests and fuzz targets pass small
// sizes.
inline constexpr std::size_t TEXT_PIECE_BYTES = 8 * 1024;
// A hand-kept list of "First Last!zone:net/node" lines.
void process_pvtlist(std::string_view filespec, std::size_t piece_bytes = TEXT_PIECE_BYTES);
// A user list written by an earlier run.
void process_fidolist(std::string_view filespec, std::size_t piece_bytes = TEXT_PIECE_BYTES);
// An exclude list: names and address masks, one a line, that the output
// list leaves out whichever source brings them.  Lines it cannot read as
// either are warned of and passed over.
void process_exclude(std::string_view filespec);

}  // namespace talvens
