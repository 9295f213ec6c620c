// Files that a directory search listed but that are gone when opened.

#include <cerrno>

#include "base/base.h"

namespace talvens {

bool report_vanished(std::string_view path) {
  if (last_error != ENOENT) return false;
  console("TALVENS: Warning: %.*s Vanished Before It Could Be Read", static_cast<int>(path.size()),
          path.data());
  return true;
}

}  // namespace talvens
