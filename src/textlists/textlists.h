// The private list, old list and exclude list readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvens {

// The private and old lists are read in pieces of about `piece_bytes`
// bytes, cut at line ends, whose names are made ready on helpers (0: line
// by line on this thread, as in debug mode).  A run reads them in
// text_piece_bytes(): TEXT_PIECE_BYTES, small, as the pieces in hand, with
// their names made ready, come out of the room left beyond the counted
// memory, and a list is often read when the store is nearly full; or,
// where the memory ceiling is TEXT_LARGE_PIECES_FROM or more (the room
// beyond it then an eighth of the whole and more), TEXT_PIECE_BYTES_LARGE,
// which hands the helpers a quarter as many pieces.  Tests and fuzz
// targets pass small sizes.
inline constexpr std::size_t TEXT_PIECE_BYTES = 8 * 1024;
inline constexpr std::size_t TEXT_PIECE_BYTES_LARGE = 32 * 1024;
inline constexpr std::uint64_t TEXT_LARGE_PIECES_FROM = std::uint64_t{256} << 20;
std::size_t text_piece_bytes();
// A hand-kept list of "First Last!zone:net/node" lines.
void process_pvtlist(std::string_view filespec, std::size_t piece_bytes = text_piece_bytes());
// A user list written by an earlier run.
void process_fidolist(std::string_view filespec, std::size_t piece_bytes = text_piece_bytes());
// An exclude list: names and address masks, one a line, that the output
// list leaves out whichever source brings them.  Lines it cannot read as
// either are warned of and passed over.
void process_exclude(std::string_view filespec);

}  // namespace talvens
