// The private list, old list and exclude list readers.
#pragma once

#include <string_view>

namespace talvens {

// A hand-kept list of "First Last!zone:net/node" lines.
void process_pvtlist(std::string_view filespec);
// A user list written by an earlier run.
void process_fidolist(std::string_view filespec);
// An exclude list: names and address masks, one a line, that the output
// list leaves out whichever source brings them.  Lines it cannot read as
// either are warned of and passed over.
void process_exclude(std::string_view filespec);

}  // namespace talvens
