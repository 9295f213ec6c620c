// The Fido message directory scanner: every *.MSG file of a directory hands
// its sender to the list.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "msgbase/msgbase.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// The files of a directory are read on helpers, pieces of this many; this
// thread takes the pieces in the order of the search.
constexpr std::size_t FIDO_PIECE_FILES = 32;

// A file of the directory and, once a helper read it, its sender.
struct FIDO_FILE {
  const std::string* path = nullptr;
  std::size_t size = 0;  // as the search found it
  WHOLE_READ read;
  char username[FROMUSERNAME_SIZE];
  std::size_t username_length = 0;
  char nodenum[NODENUM_SIZE];
};

struct FIDO_PIECE {
  FIDO_FILE files[FIDO_PIECE_FILES];
  std::size_t count = 0;
};

// The sender of a message of `size` bytes read into `bytes`, of which the
// bytes past what was read, up to what the readers look at, are zero.
void sender_of(const char* bytes, std::size_t size, FIDO_FILE& file) {
  const std::string_view username = name_field(bytes + FROMUSERNAME_AT, FROMUSERNAME_SIZE);
  std::memcpy(file.username, username.data(), username.size());
  file.username_length = username.size();
  address_from_msgtext(bytes + FIDO_MSG_DATA_SIZE, file.nodenum,
                       static_cast<std::int16_t>(static_cast<int>(size) -
                                                 static_cast<int>(FIDO_MSG_DATA_SIZE)));
}

// Reads the piece's files, on any thread; any that could not be read whole
// is left to this thread.
void read_piece(FIDO_PIECE& piece) {
  // On the stack: a helper allocates nothing (short of memory, it could
  // not spill, only end the run).
  char bytes[MSGTEXT_SIZE];
  for (std::size_t i = 0; i < piece.count; ++i) {
    FIDO_FILE& file = piece.files[i];
    file_read_whole(*file.path, bytes, file.size, file.read);
    if (!file.read.read) continue;
    // As the one buffer a file at a time reads into: zero past what was read.
    const std::size_t reach = std::max<std::size_t>(file.size, FROMUSERNAME_AT + FROMUSERNAME_SIZE);
    std::memset(bytes + file.read.count, 0, reach - file.read.count);
    sender_of(bytes, file.size, file);
  }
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
  // A file read here: one a helper could not read whole, or every file
  // while a fault is set to come (which counts the calls one by one) and in
  // debug mode.
  const auto read_msg_file = [&](FIDO_FILE& file) {
    const std::string& path = *file.path;
    STREAM* msg_file = stream_open(path, STREAM_MODE::read_binary);
    if (msg_file == nullptr) {
      report_vanished(path, EXIT_FIDO_OPEN,
                      "TALVENS: Error: Unable To Open MSG File %.*s In Process Fido");
      return false;
    }
    // The size the search reported is read; a file that changed since reads
    // short (the rest stays zero) or is cut there.
    message_buffer_settle(fido_msg, stream_read(msg_file, fido_msg.bytes, file.size),
                          std::max<std::size_t>(file.size, FROMUSERNAME_AT + FROMUSERNAME_SIZE));
    if (!stream_close(msg_file)) {
      exit_after(EXIT_FIDO_CLOSE, "TALVENS: Error: Unable To Close MSG File %s In Process Fido",
                 path.c_str());
    }
    sender_of(fido_msg.bytes, file.size, file);
    return true;
  };
  // The files are gathered as the search hands them on, as many as the
  // pieces in hand hold, and read then, and once it has handed on the last,
  // while it still stands.
  constexpr std::size_t FILES_GATHERED = PARTS_AHEAD * FIDO_PIECE_FILES;
  std::vector<std::pair<std::string, std::size_t>> found_files;
  found_files.reserve(FILES_GATHERED);
  auto pieces = std::make_unique<std::array<FIDO_PIECE, PARTS_AHEAD>>();
  const auto read_files = [&] {
    const bool on_helpers = !user_debug && !file_faults_set() && found_files.size() > 1;
    std::size_t next = 0;
    if (!make_pieces_in_order(
            on_helpers ? std::min(cores(), MSGBASE_THREADS) : 1, std::span(*pieces),
            [&](FIDO_PIECE& piece) {
              piece.count = 0;
              for (; next < found_files.size() && piece.count < FIDO_PIECE_FILES; ++next) {
                FIDO_FILE& file = piece.files[piece.count++];
                file.path = &found_files[next].first;
                file.size = found_files[next].second;
                file.read = WHOLE_READ{};
              }
              return piece.count != 0;
            },
            [on_helpers](FIDO_PIECE& piece) {
              if (on_helpers) read_piece(piece);
            },
            [&](FIDO_PIECE& piece) {
              for (std::size_t i = 0; i < piece.count; ++i) {
                FIDO_FILE& file = piece.files[i];
                if (file.read.read) {
                  whole_read_taken(file.read, *file.path);
                } else if (!read_msg_file(file)) {
                  continue;
                }
                add_to_list(std::string_view(file.username, file.username_length), file.nodenum);
              }
              return true;
            }))
      exit_out_of_memory();
    found_files.clear();
  };
  walk_matches(
      filespec, dirspec,
      [&](const std::string& path, const FIND_DATA& found) {
        if (found.size >= MSG_SIZE_LIMIT) return;
        found_files.emplace_back(path, found.size);
        if (found_files.size() == FILES_GATHERED) read_files();
      },
      nullptr, NOTHING_FOUND::warned, read_files);
  message_buffer_free(fido_msg);
}

}  // namespace talvens
