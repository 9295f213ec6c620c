// The private list and old list readers.
#pragma once

#include <string_view>

namespace talvens {

// A hand-kept list of "First Last!zone:net/node" lines.
void process_pvtlist(std::string_view filespec);
// A user list written by an earlier run.
void process_fidolist(std::string_view filespec);

}  // namespace talvens
