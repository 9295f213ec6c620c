// The Fido message directory scanner: every *.MSG file of a directory hands
// its sender to the list.

#include <algorithm>

#include "base/base.h"
#include "msgbase/msgbase.h"
#include "userlist/userlist.h"

namespace talvens {

void process_fido(std::string_view dirspec) {
  if (user_debug) console_text("TALVENS: Debug: process_fido (%.*s)", dirspec);

  MESSAGE_BUFFER fido_msg;
  if (!message_buffer_alloc(fido_msg)) {
    exit_after(EXIT_FIDO_ALLOC,
               "TALVENS: Error: Unable To Allocate Message Text Memory In Process Fido");
  }

  // The directory is joined as given, with no separator added.
  const std::string filespec = std::string(dirspec) + "*.msg";
  console("TALVENS: Processing Fido Files %s", filespec.c_str());
  const auto read_msg_file = [&](const std::string& path, const FIND_DATA& found) {
    if (found.size >= MSG_SIZE_LIMIT) return;
    STREAM* msg_file = stream_open(path, STREAM_MODE::read_binary);
    if (msg_file == nullptr) {
      report_vanished(path, EXIT_FIDO_OPEN,
                      "TALVENS: Error: Unable To Open MSG File %.*s In Process Fido");
      return;
    }
    // The size the search reported is read; a file that changed since reads
    // short (the rest stays zero) or is cut there.
    message_buffer_settle(fido_msg, stream_read(msg_file, fido_msg.bytes, found.size),
                          std::max<std::size_t>(found.size, FROMUSERNAME_AT + FROMUSERNAME_SIZE));
    if (!stream_close(msg_file)) {
      exit_after(EXIT_FIDO_CLOSE, "TALVENS: Error: Unable To Close MSG File %s In Process Fido",
                 path.c_str());
    }
    std::string_view username =
        name_field(fido_msg.bytes + FROMUSERNAME_AT, FROMUSERNAME_SIZE);
    char nodenum[NODENUM_SIZE];
    address_from_msgtext(fido_msg.bytes + FIDO_MSG_DATA_SIZE, nodenum,
                         static_cast<std::int16_t>(static_cast<int>(found.size) -
                                                   static_cast<int>(FIDO_MSG_DATA_SIZE)));
    add_to_list(username, nodenum);
  };
  walk_matches(filespec, dirspec, read_msg_file);
  message_buffer_free(fido_msg);
}

}  // namespace talvens
