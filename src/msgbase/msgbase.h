// The message-base scanners: Squish bases, directories of *.MSG files, and
// the origin address in a message's text.
#pragma once

#include <string_view>

namespace talvens {

void process_squish(std::string_view filespec);
void process_fido(std::string_view dirspec);

}  // namespace talvens
