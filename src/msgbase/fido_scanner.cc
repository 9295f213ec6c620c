// The Fido message directory scanner: every *.MSG file of a directory hands
// its sender to the list.

#include <algorithm>

#include "base/base.h"
#include "msgbase/msgbase.h"
#include "userlist/userlist.h"

namespace talvens {

void process_fido(std::string_view dirspec) {
  if (user_debug)
    console("TALVENS: Debug: process_fido (%.*s)", static_cast<int>(dirspec.size()),
            dirspec.data());

  MESSAGE_BUFFER fido_msg;
  if (!message_buffer_alloc(fido_msg)) {
    exit_after(EXIT_FIDO_ALLOC,
               "TALVENS: Error: Unable To Allocate Message Text Memory In Process Fido");
  }

  // The directory is joined as given, with no separator added.
  const std::string filespec = std::string(dirspec) + "*.msg";
  console("TALVENS: Processing Fido Files %s", filespec.c_str());
  std::string file_2_open(dirspec);  // reused for every file
  FIND_DATA ffblk;
  bool found = find_first(filespec, ffblk);
  if (!found) report_nothing_found(filespec);
  for (; found; found = find_next(ffblk)) {
    if (ffblk.size >= MSG_SIZE_LIMIT) continue;
    file_2_open.resize(dirspec.size());
    file_2_open += ffblk.name;
    STREAM* msg_file = stream_open(file_2_open, STREAM_MODE::read_binary);
    if (msg_file == nullptr) {
      if (report_vanished(file_2_open)) continue;
      exit_after(EXIT_FIDO_OPEN, "TALVENS: Error: Unable To Open MSG File %s In Process Fido",
                 file_2_open.c_str());
    }
    // The size the search reported is read; a file that changed since reads
    // short (the rest stays zero) or is cut there.
    message_buffer_settle(fido_msg, stream_read(msg_file, fido_msg.bytes, ffblk.size),
                          std::max<std::size_t>(ffblk.size, FROMUSERNAME_AT + FROMUSERNAME_SIZE));
    if (!stream_close(msg_file)) {
      exit_after(EXIT_FIDO_CLOSE, "TALVENS: Error: Unable To Close MSG File %s In Process Fido",
                 file_2_open.c_str());
    }
    std::string_view username =
        name_field(fido_msg.bytes + FROMUSERNAME_AT, FROMUSERNAME_SIZE);
    char nodenum[NODENUM_SIZE];
    address_from_msgtext(
        fido_msg.bytes + FIDO_MSG_DATA_SIZE, nodenum,
        static_cast<std::int16_t>(static_cast<int>(ffblk.size) - static_cast<int>(FIDO_MSG_DATA_SIZE)));
    add_to_list(username, nodenum);
  }
  message_buffer_free(fido_msg);
}

}  // namespace talvens
