// The Squish base scanner: walks each base's chain of frames and hands the
// sender of every message to the list.

#include <algorithm>

#include "base/base.h"
#include "msgbase/msgbase.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

std::int32_t read_s32(const unsigned char* at) { return static_cast<std::int32_t>(read_u32(at)); }

// False when the file is too short to hold the header.
bool read_file_hdr(HANDLE* file_handle, SQUISH_FILE_HDR& sqheader) {
  unsigned char bytes[SQUISH_FILE_HDR_SIZE];
  handle_seek(file_handle, 0);
  if (handle_read(file_handle, bytes, sizeof bytes) != sizeof bytes) return false;
  sqheader.sq_hdr_size = read_u16(bytes + SQ_HDR_SIZE_AT);
  sqheader.num_msg = read_u32(bytes + NUM_MSG_AT);
  sqheader.firstfrm = read_u32(bytes + FIRSTFRM_AT);
  return true;
}

// False when no whole frame header stands at the position.
bool read_frame_info(HANDLE* file_handle, SQUISH_FRAME_INFO& frame_inf) {
  unsigned char bytes[SQUISH_FRAME_INFO_SIZE];
  if (handle_read(file_handle, bytes, sizeof bytes) != sizeof bytes) return false;
  frame_inf.squishid = read_u32(bytes + SQUISHID_AT);
  frame_inf.next_frame = read_s32(bytes + NEXT_FRAME_AT);
  frame_inf.prev_frame = read_s32(bytes + PREV_FRAME_AT);
  frame_inf.frame_length = read_s32(bytes + FRAME_LENGTH_AT);
  frame_inf.msg_length = read_s32(bytes + MSG_LENGTH_AT);
  frame_inf.control_len = read_s32(bytes + CONTROL_LEN_AT);
  frame_inf.frame_type = read_u16(bytes + FRAME_TYPE_AT);
  return true;
}

// A negative offset lies beyond the end of any file: the next frame header
// is then sought at the end, where nothing can be read.
void seek_next_frame(HANDLE* file_handle, std::int32_t next_frame) {
  if (next_frame == 0) return;
  handle_seek(file_handle,
              next_frame < 0 ? file_handle->size : static_cast<std::uint64_t>(next_frame));
}

// Reads the message that follows the frame header and hands its sender on.
// A message cut short by the end of the file keeps its size; what is
// missing reads as zero bytes.
void process_message(MESSAGE_BUFFER& msgtext, HANDLE* file_handle, std::uint16_t size) {
  message_buffer_settle(msgtext, handle_read(file_handle, msgtext.bytes, size),
                        std::max<std::size_t>(size, FROM_AT + FROM_SIZE));
  std::string_view from = name_field(msgtext.bytes + FROM_AT, FROM_SIZE);
  if (user_debug)
    console("TALVENS: Debug: Username: %.*s", static_cast<int>(from.size()), from.data());
  char nodenum[NODENUM_SIZE];
  address_from_msgtext(msgtext.bytes + SQUISH_MSG_HDR_SIZE, nodenum,
                       static_cast<std::int16_t>(size - static_cast<int>(SQUISH_MSG_HDR_SIZE)));
  if (user_debug) console("TALVENS: Debug: Address: %s", nodenum);
  add_to_list(from, nodenum);
}

// Follows the chain from firstfrm until a next_frame of 0, visiting at most
// num_msg + 1 frames.  A damaged header may claim more messages than the file
// can hold; a chain that loops would then be walked billions of times, so the
// count is held to the frame headers that fit in the file after the base
// header.  An intact base never claims more, so nothing changes for it.
void walk_frames(MESSAGE_BUFFER& msgtext, HANDLE* file_handle, const SQUISH_FILE_HDR& sqheader,
                 SQUISH_FRAME_INFO& squish_frame_info, DAMAGE_LINES& damage) {
  const std::uint64_t room = file_handle->size > SQUISH_FILE_HDR_SIZE
                                 ? (file_handle->size - SQUISH_FILE_HDR_SIZE) / SQUISH_FRAME_INFO_SIZE
                                 : 0;
  const std::uint64_t num_msg = std::min<std::uint64_t>(sqheader.num_msg, room);
  handle_seek(file_handle, sqheader.firstfrm);
  do_frame(msgtext, file_handle, squish_frame_info, damage);
  std::uint64_t msgdun = 1;
  while (squish_frame_info.next_frame != 0) {
    do_frame(msgtext, file_handle, squish_frame_info, damage);
    ++msgdun;
    if (msgdun > num_msg) break;
  }
}

// A damage line of the base, or in place of the first one past the bound
// the line that says the rest are not shown: a base whose free frame
// points at itself would otherwise print a line for every frame header the
// file can hold.
void show_damage(DAMAGE_LINES& damage, const char* line) {
  if (damage.shown < DAMAGE_LINES_SHOWN) {
    console("%s", line);
    ++damage.shown;
  } else if (damage.shown == DAMAGE_LINES_SHOWN) {
    console("TALVENS: Further Damage In %.*s Not Shown", static_cast<int>(damage.path.size()),
            damage.path.data());
    ++damage.shown;
  }
}

}  // namespace

void do_frame(MESSAGE_BUFFER& msgtext, HANDLE* file_handle, SQUISH_FRAME_INFO& frame_inf,
              DAMAGE_LINES& damage) {
  if (user_debug) console("TALVENS: Debug: do_frame");
  if (!read_frame_info(file_handle, frame_inf)) {
    frame_inf = SQUISH_FRAME_INFO{};
    return;
  }
  // Only the low 16 bits count: 70 000 is seen as 4 464.
  const auto size = static_cast<std::uint16_t>(frame_inf.msg_length);
  if (size < MSG_SIZE_LIMIT && frame_inf.frame_type == FRAME_TYPE_MESSAGE &&
      frame_inf.squishid == VALID_SQUISH_ID) {
    process_message(msgtext, file_handle, size);
    seek_next_frame(file_handle, frame_inf.next_frame);
  } else if (size >= MSG_SIZE_LIMIT) {
    seek_next_frame(file_handle, frame_inf.next_frame);
  } else if (frame_inf.frame_type == FRAME_TYPE_FREE) {
    show_damage(damage, "TALVENS: Empty Frame, Run SQPACK");
    seek_next_frame(file_handle, frame_inf.next_frame);
  } else if (frame_inf.frame_type != FRAME_TYPE_MESSAGE) {
    show_damage(damage, "TALVENS: Unexpected Frame Type, Run SQFIX");
  } else {
    show_damage(damage, "TALVENS: Error In Squish File, Run SQFIX");
  }
}

void process_squish(std::string_view filespec) {
  const int spec_length = static_cast<int>(filespec.size());
  if (user_debug) console("TALVENS: Debug: process_squish (%.*s)", spec_length, filespec.data());
  console("TALVENS: Processing Filespec %.*s", spec_length, filespec.data());

  MESSAGE_BUFFER msgtext;
  if (!message_buffer_alloc(msgtext)) {
    console("TALVENS: Error: Unable To Allocate Message Text Memory In Process Squish");
    myexit(EXIT_SQUISH_ALLOC);
  }

  // The found names are opened from the directory the search covered.
  PATH_PARTS parts;
  split_path(filespec, parts);
  std::string path = parts.dir;  // reused for every base
  SQUISH_FRAME_INFO squish_frame_info;
  FIND_DATA ffblk;
  for (bool found = find_first(filespec, ffblk); found; found = find_next(ffblk)) {
    path.resize(parts.dir.size());
    path += ffblk.name;
    HANDLE* file_handle = handle_open(path);
    if (file_handle == nullptr) {
      if (report_vanished(path)) continue;
      console("TALVENS: Error: Unable To Open SQD File %s In Process Squish", path.c_str());
      myexit(EXIT_SQUISH_OPEN);
    }
    console("TALVENS: Squish File %s", path.c_str());
    SQUISH_FILE_HDR sqheader;
    if (read_file_hdr(file_handle, sqheader) && sqheader.sq_hdr_size == SQUISH_FILE_HDR_SIZE &&
        sqheader.num_msg != 0) {
      DAMAGE_LINES damage{path};
      walk_frames(msgtext, file_handle, sqheader, squish_frame_info, damage);
    }
    if (!handle_close(file_handle)) {
      console("TALVENS: Error: Unable To Close SQD File %s In Process Squish", path.c_str());
      myexit(EXIT_SQUISH_CLOSE);
    }
  }
  message_buffer_free(msgtext);
}

}  // namespace talvens
