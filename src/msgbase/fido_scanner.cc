// The Fido message directory scanner: every *.MSG file of a directory hands
// its sender to the list.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/base.h"
#include "msgbase/msgbase.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// The files of a directory are read on helpers in batches of this many;
// this thread takes them in the order of the search.
constexpr std::size_t FIDO_BATCH = 64;

// A file of the directory and, once a helper read it, its sender.
struct FIDO_FILE {
  std::string path;
  std::size_t size = 0;  // as the search found it
  WHOLE_READ read;
  char username[FROMUSERNAME_SIZE];
  std::size_t username_length = 0;
  char nodenum[NODENUM_SIZE];
};

// The sender of a message of `size` bytes read into `bytes`, of which the
// bytes past `count` up to what the readers look at are zero.
void sender_of(const char* bytes, std::size_t size, FIDO_FILE& file) {
  const std::string_view username = name_field(bytes + FROMUSERNAME_AT, FROMUSERNAME_SIZE);
  std::memcpy(file.username, username.data(), username.size());
  file.username_length = username.size();
  address_from_msgtext(bytes + FIDO_MSG_DATA_SIZE, file.nodenum,
                       static_cast<std::int16_t>(static_cast<int>(size) -
                                                 static_cast<int>(FIDO_MSG_DATA_SIZE)));
}

// Reads the batch's files on helpers, each into a buffer of its thread's
// own; any a helper could not read whole is left to this thread.
bool read_on_helpers(std::span<FIDO_FILE> batch) {
  std::atomic<std::size_t> next{0};
  return share_out(std::min(cores(), MSGBASE_THREADS), [&] {
    std::vector<char> bytes(MSGTEXT_SIZE);
    for (std::size_t i; (i = next++) < batch.size();) {
      FIDO_FILE& file = batch[i];
      const std::size_t size = file.size;
      file_read_whole(file.path, bytes.data(), size, file.read);
      if (!file.read.read) continue;
      // As the one buffer a file at a time reads into: zero past what was read.
      const std::size_t reach = std::max<std::size_t>(size, FROMUSERNAME_AT + FROMUSERNAME_SIZE);
      std::memset(bytes.data() + file.read.count, 0, reach - file.read.count);
      sender_of(bytes.data(), size, file);
    }
  });
}

}  // namespace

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
  // A file read here, as a helper could not read it or a fault is set to
  // come, which counts the calls one by one.
  const auto read_msg_file = [&](FIDO_FILE& file) {
    const std::string& path = file.path;
    STREAM* msg_file = stream_open(path, STREAM_MODE::read_binary);
    if (msg_file == nullptr) {
      report_vanished(path, EXIT_FIDO_OPEN,
                      "TALVENS: Error: Unable To Open MSG File %.*s In Process Fido");
      return false;
    }
    // The size the search reported is read; a file that changed since reads
    // short (the rest stays zero) or is cut there.
    const std::size_t size = file.size;
    message_buffer_settle(fido_msg, stream_read(msg_file, fido_msg.bytes, size),
                          std::max<std::size_t>(size, FROMUSERNAME_AT + FROMUSERNAME_SIZE));
    if (!stream_close(msg_file)) {
      exit_after(EXIT_FIDO_CLOSE, "TALVENS: Error: Unable To Close MSG File %s In Process Fido",
                 path.c_str());
    }
    sender_of(fido_msg.bytes, size, file);
    return true;
  };
  std::vector<FIDO_FILE> files(FIDO_BATCH);
  std::size_t held = 0;
  const auto take_batch = [&] {
    const std::span<FIDO_FILE> batch(files.data(), held);
    held = 0;
    if (!user_debug && !file_faults_set() && batch.size() > 1 && !read_on_helpers(batch))
      exit_out_of_memory();
    for (FIDO_FILE& file : batch) {
      if (file.read.read) {
        whole_read_taken(file.read, file.path);
      } else if (!read_msg_file(file)) {
        continue;
      }
      add_to_list(std::string_view(file.username, file.username_length), file.nodenum);
    }
  };
  walk_matches(filespec, dirspec, [&](const std::string& path, const FIND_DATA& found) {
    if (found.size >= MSG_SIZE_LIMIT) return;
    FIDO_FILE& file = files[held++];
    file.path = path;
    file.size = found.size;
    file.read = WHOLE_READ{};
    if (held == FIDO_BATCH) take_batch();
  }, nullptr, NOTHING_FOUND::warned, take_batch);
  message_buffer_free(fido_msg);
}

}  // namespace talvens
