// The walk over the files a source's search matches, and what it did not
// find: a search that found nothing, and files it listed that are gone when
// opened.

#include <cerrno>

#include "base/base.h"

namespace talvens {

void walk_matches(std::string_view filespec, std::string_view dir,
                  const std::function<void(const std::string& path, const FIND_DATA& found)>& visit,
                  bool (*wanted)(std::string_view name), NOTHING_FOUND nothing_found,
                  const std::function<void()>& at_end) {
  std::string path(dir);  // reused for every match
  FIND_DATA ffblk;
  bool any = false;
  for (bool found = find_first(filespec, ffblk); found; found = find_next(ffblk)) {
    if (wanted == nullptr || wanted(ffblk.name)) {
      any = true;
      path.resize(dir.size());
      path += ffblk.name;
      visit(path, ffblk);
    }
    if (at_end && !find_has_more(ffblk)) at_end();
  }
  if (!any && nothing_found == NOTHING_FOUND::warned)
    console_text("TALVENS: Warning: Nothing Found For %.*s", filespec);
}

void report_vanished(std::string_view path, std::int16_t open_code, TEXT_FORMAT open_line) {
  if (last_error != ENOENT) exit_after_text(open_code, open_line, path);
  console_text("TALVENS: Warning: %.*s Vanished Before It Could Be Read", path);
}

}  // namespace talvens
