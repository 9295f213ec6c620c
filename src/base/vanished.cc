// What a source's directory search did not find: files it listed that are
// gone when opened, and a search that found nothing.

#include <cerrno>

#include "base/base.h"

namespace talvens {

bool report_vanished(std::string_view path) {
  if (last_error != ENOENT) return false;
  console("TALVENS: Warning: %.*s Vanished Before It Could Be Read", static_cast<int>(path.size()),
          path.data());
  return true;
}

void report_nothing_found(std::string_view filespec) {
  console_text("TALVENS: Warning: Nothing Found For %.*s", filespec);
}

}  // namespace talvens
