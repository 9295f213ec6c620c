// The walk over the bases a filespec matches, the same for Squish bases and
// JAM areas: search, open (a base that vanished since the search is passed
// over), note the files beside it as inputs, announce, walk, close.

#include "base/base.h"
#include "msgbase/msgbase.h"

namespace talvens {

void walk_bases(const BASE_KIND& kind, std::string_view filespec, const BASE_WALK& walk) {
  if (user_debug) console_text(kind.debug_line, filespec);
  console_text("TALVENS: Processing Filespec %.*s", filespec);

  MESSAGE_BUFFER msgtext;
  if (!message_buffer_alloc(msgtext)) {
    exit_after(kind.alloc_code, "%s", kind.alloc_error);
  }

  // The found names are opened from the directory the search covered.
  PATH_PARTS parts;
  split_path(filespec, parts);
  const auto open_and_walk = [&](const std::string& path, const FIND_DATA&) {
    HANDLE* file = handle_open(path);
    if (file == nullptr) {
      report_vanished(path, kind.open_code, kind.open_error);
      return;
    }
    PATH_PARTS base;
    split_path(path, base);
    for (std::string_view extension : kind.side_files)
      if (!extension.empty()) note_side_file(base.dir + base.name + std::string(extension));
    console_text(kind.announce, path);
    walk(file, path, msgtext);
    if (!handle_close(file)) {
      exit_after_text(kind.close_code, kind.close_error, path);
    }
  };
  walk_matches(filespec, parts.dir, open_and_walk, kind.wanted);
  message_buffer_free(msgtext);
}

}  // namespace talvens
