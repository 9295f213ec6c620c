// The Squish base scanner: walks each base's chain of frames and hands the
// sender of every message to the list.

#include <algorithm>
#include <memory>
#include <vector>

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

// Reads the `size` bytes of the message at the handle's position: the
// sender's name is returned.  A message cut short by the end of the file
// keeps its size; what is missing reads as zero bytes.
std::string_view read_message(MESSAGE_BUFFER& msgtext, HANDLE* file_handle, std::uint16_t size) {
  message_buffer_settle(msgtext, handle_read(file_handle, msgtext.bytes, size),
                        std::max<std::size_t>(size, FROM_AT + FROM_SIZE));
  return name_field(msgtext.bytes + FROM_AT, FROM_SIZE);
}

// The sender's address, from the text of the message read.
void message_address(const MESSAGE_BUFFER& msgtext, std::uint16_t size,
                     std::span<char, NODENUM_SIZE> nodenum) {
  address_from_msgtext(msgtext.bytes + SQUISH_MSG_HDR_SIZE, nodenum,
                       static_cast<std::int16_t>(size - static_cast<int>(SQUISH_MSG_HDR_SIZE)));
}

// Reads the message of `size` bytes at the handle's position.  In debug
// mode its sender goes to the list at once, with a line for each step;
// outside it, it is made ready into `ready` (on any thread): false when the
// list does not take it.  A name the list drops whatever its address needs
// none.
bool read_sender(MESSAGE_BUFFER& msgtext, HANDLE* file_handle, std::uint16_t size,
                 READY_NAME& ready) {
  const std::string_view from = read_message(msgtext, file_handle, size);
  const bool debug = user_debug;
  if (debug)
    console("TALVENS: Debug: Username: %.*s", static_cast<int>(from.size()), from.data());
  else if (!ready_name(from, ready))
    return false;
  char nodenum[NODENUM_SIZE];
  message_address(msgtext, size, nodenum);
  if (!debug) return ready_address(nodenum, ready);
  console("TALVENS: Debug: Address: %s", nodenum);
  add_to_list(from, nodenum);
  return false;
}

// What a frame header says of its frame, and the damage line of each kind of
// damage.
// (`unreadable`: no whole frame header stands there.)
enum class FRAME_VERDICT { message, too_long, free_frame, unexpected_type, error, unreadable };
FRAME_VERDICT judge_frame(const SQUISH_FRAME_INFO& frame_inf) {
  // Only the low 16 bits count: 70 000 is seen as 4 464.
  const auto size = static_cast<std::uint16_t>(frame_inf.msg_length);
  if (size < MSG_SIZE_LIMIT && frame_inf.frame_type == FRAME_TYPE_MESSAGE &&
      frame_inf.squishid == VALID_SQUISH_ID)
    return FRAME_VERDICT::message;
  if (size >= MSG_SIZE_LIMIT) return FRAME_VERDICT::too_long;
  if (frame_inf.frame_type == FRAME_TYPE_FREE) return FRAME_VERDICT::free_frame;
  if (frame_inf.frame_type != FRAME_TYPE_MESSAGE) return FRAME_VERDICT::unexpected_type;
  return FRAME_VERDICT::error;
}

// Whether the walk goes to the frame's next_frame after it.  A frame of the
// wrong type or signature gives no seek: the next header is read right
// after it.
bool seeks_next(FRAME_VERDICT verdict) {
  return verdict == FRAME_VERDICT::message || verdict == FRAME_VERDICT::too_long ||
         verdict == FRAME_VERDICT::free_frame;
}

const char* damage_line(FRAME_VERDICT verdict) {
  switch (verdict) {
    case FRAME_VERDICT::free_frame: return "TALVENS: Empty Frame, Run SQPACK";
    case FRAME_VERDICT::unexpected_type: return "TALVENS: Unexpected Frame Type, Run SQFIX";
    case FRAME_VERDICT::error: return "TALVENS: Error In Squish File, Run SQFIX";
    default: return nullptr;
  }
}

// Whether the walk goes on to the next frame header.  The walk follows the
// chain from firstfrm until a next_frame of 0, visiting at most num_msg + 1
// frames.  A damaged header may claim more messages than the file can hold;
// a chain that loops would then be walked billions of times, so the count
// is held to the frame headers that fit in the file after the base header.
// An intact base never claims more, so nothing changes for it.
struct FRAME_WALK {
  std::uint64_t num_msg = 0;
  std::uint64_t done = 0;  // frames visited
  bool more(const SQUISH_FRAME_INFO& last) const {
    return done == 0 || (last.next_frame != 0 && (done == 1 || done <= num_msg));
  }
};

FRAME_WALK frame_walk(const HANDLE* file_handle, const SQUISH_FILE_HDR& sqheader) {
  const std::uint64_t room = file_handle->size > SQUISH_FILE_HDR_SIZE
                                 ? (file_handle->size - SQUISH_FILE_HDR_SIZE) / SQUISH_FRAME_INFO_SIZE
                                 : 0;
  return {std::min<std::uint64_t>(sqheader.num_msg, room)};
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

// The walk: this thread follows the chain, a piece of frame headers at a
// time, and notes what each frame is; the messages of a piece are read and
// their senders made ready for the list; this thread then shows each
// piece's damage lines and stores its senders, piece after piece in the
// order of the chain.  So every effect comes where it would come were the
// frames walked one by one.  A large base's pieces are read on helpers,
// through handles of their own onto the base; a small base, or any in
// debug mode, is walked on this thread a frame to a piece, through the
// base's own handle, and debug mode reads each message as it hands it on,
// since reading it shows lines of its own.

// A frame of a piece: a message (where it stands, its size, and whether
// the list takes its sender), or damage.
struct FRAME_SEEN {
  FRAME_VERDICT verdict;
  std::uint16_t size;
  std::uint64_t at;
  bool listed = false;
};

struct FRAME_PIECE {
  std::vector<FRAME_SEEN> frames;
  std::vector<READY_NAME> names;  // the senders the list takes, in order
  HANDLE own_base;                // on a helper: the piece's own, onto the base
  HANDLE* base = nullptr;         // what the messages are read through
  std::vector<char> own_buffer;
  MESSAGE_BUFFER own_msgtext;
  MESSAGE_BUFFER* msgtext = nullptr;
};

struct SQUISH_WALK {
  HANDLE* base;
  std::size_t frames;     // a piece's
  std::uint64_t next_at;  // where the chain goes on
  SQUISH_FRAME_INFO frame;
  FRAME_WALK walk;
  DAMAGE_LINES* damage;
  std::uint32_t damage_noted;  // damaged frames of the base noted in pieces
  FRAME_PIECE pieces[PARTS_AHEAD];
};

// Whether taking a piece shows something of a frame: a message, or damage
// that the base's damage lines still show (the last of them says that no
// more are shown); in debug mode every frame, which has a line of its own.
bool worth_noting(SQUISH_WALK& walk, FRAME_VERDICT verdict) {
  if (verdict == FRAME_VERDICT::message || user_debug) return true;
  if (damage_line(verdict) == nullptr || walk.damage_noted > DAMAGE_LINES_SHOWN) return false;
  ++walk.damage_noted;
  return true;
}

// The next frames of the chain that the taking shows something of; false
// when the walk has ended.  Damage past what a base's damage lines show is
// not noted: a damaged chain that loops through millions of frames then
// costs no more pieces than it shows lines.
bool follow_chain(SQUISH_WALK& walk, FRAME_PIECE& piece) {
  piece.frames.clear();
  HANDLE* base = walk.base;
  // The messages of pieces before may have been read through this handle.
  handle_seek(base, walk.next_at);
  for (; piece.frames.size() < walk.frames && walk.walk.more(walk.frame); ++walk.walk.done) {
    FRAME_VERDICT verdict = FRAME_VERDICT::unreadable;
    if (read_frame_info(base, walk.frame))
      verdict = judge_frame(walk.frame);
    else
      walk.frame = SQUISH_FRAME_INFO{};
    if (worth_noting(walk, verdict))
      piece.frames.push_back(
          {verdict, static_cast<std::uint16_t>(walk.frame.msg_length), base->position});
    if (seeks_next(verdict)) seek_next_frame(base, walk.frame.next_frame);
  }
  walk.next_at = base->position;
  return !piece.frames.empty() || walk.walk.more(walk.frame);
}

// The senders of a piece's messages made ready; any thread.
void read_senders(FRAME_PIECE& piece) {
  if (user_debug) return;
  piece.names.clear();
  if (piece.msgtext == nullptr) {
    piece.own_buffer.resize(MSGTEXT_SIZE);
    piece.own_msgtext = {piece.own_buffer.data(), MSGTEXT_SIZE};
    piece.msgtext = &piece.own_msgtext;
  }
  for (FRAME_SEEN& frame : piece.frames) {
    if (frame.verdict != FRAME_VERDICT::message) continue;
    handle_seek(piece.base, frame.at);
    frame.listed = read_sender(*piece.msgtext, piece.base, frame.size, piece.names.emplace_back());
    if (!frame.listed) piece.names.pop_back();
  }
}

// Shows a piece's damage lines and stores its senders, in the order of its
// frames; this thread.
void hand_on(SQUISH_WALK& walk, const FRAME_PIECE& piece) {
  const std::span<const READY_NAME> names = piece.names;
  std::size_t stored = 0, listed = 0;
  for (const FRAME_SEEN& frame : piece.frames) {
    if (user_debug) console("TALVENS: Debug: do_frame");
    if (frame.verdict == FRAME_VERDICT::message) {
      if (user_debug) {
        READY_NAME unused;
        handle_seek(piece.base, frame.at);
        read_sender(*piece.msgtext, piece.base, frame.size, unused);
      }
      listed += frame.listed;
      continue;
    }
    if (damage_line(frame.verdict) == nullptr) continue;
    add_ready_batch(names.subspan(stored, listed - stored));
    stored = listed;
    show_damage(*walk.damage, damage_line(frame.verdict));
  }
  add_ready_batch(names.subspan(stored));
}

// The walk of a base.  The pieces, with their buffers, serve every base of
// a filespec in turn.
void walk_frames(HANDLE* file_handle, const SQUISH_FILE_HDR& sqheader, MESSAGE_BUFFER& msgtext,
                 DAMAGE_LINES& damage, std::unique_ptr<SQUISH_WALK>& pieces,
                 std::size_t piece_frames) {
  // A base of one piece or less gains nothing from being shared out.
  const bool alone =
      user_debug || piece_frames == 0 || sqheader.num_msg <= piece_frames;
  if (pieces == nullptr) pieces = std::make_unique<SQUISH_WALK>();
  SQUISH_WALK* walk = pieces.get();
  walk->base = file_handle;
  walk->frames = alone ? 1 : piece_frames;
  walk->next_at = sqheader.firstfrm;
  walk->frame = SQUISH_FRAME_INFO{};
  walk->walk = frame_walk(file_handle, sqheader);
  walk->damage = &damage;
  walk->damage_noted = 0;
  for (FRAME_PIECE& piece : walk->pieces) {
    if (alone) {
      piece.base = file_handle;
      piece.msgtext = &msgtext;
      continue;
    }
    handle_share(file_handle, piece.own_base);
    piece.base = &piece.own_base;
    if (piece.msgtext == &msgtext) piece.msgtext = nullptr;
  }
  if (!make_pieces_in_order(
      alone ? 1 : std::min(cores(), MSGBASE_THREADS), std::span(walk->pieces),
      [walk](FRAME_PIECE& piece) { return follow_chain(*walk, piece); }, read_senders,
      [walk](const FRAME_PIECE& piece) {
        // A piece whose messages could not all be read ends the walk; the
        // base's close reports the failure.
        if (handle_take_failure(walk->base, *piece.base)) return false;
        hand_on(*walk, piece);
        return true;
      }))
    exit_out_of_memory();
}

}  // namespace

void process_squish(std::string_view filespec, std::size_t piece_frames) {
  static constexpr BASE_KIND SQUISH = {
      "TALVENS: Debug: process_squish (%.*s)",
      "TALVENS: Error: Unable To Allocate Message Text Memory In Process Squish",
      EXIT_SQUISH_ALLOC,
      "TALVENS: Error: Unable To Open SQD File %.*s In Process Squish",
      EXIT_SQUISH_OPEN,
      "TALVENS: Squish File %.*s",
      "TALVENS: Error: Unable To Close SQD File %.*s In Process Squish",
      EXIT_SQUISH_CLOSE,
      nullptr,
      {".sqi", ".sql", ""},
  };
  std::unique_ptr<SQUISH_WALK> pieces;
  walk_bases(SQUISH, filespec,
             [&](HANDLE* file_handle, const std::string& path, MESSAGE_BUFFER& msgtext) {
               SQUISH_FILE_HDR sqheader;
               if (read_file_hdr(file_handle, sqheader) &&
                   sqheader.sq_hdr_size == SQUISH_FILE_HDR_SIZE && sqheader.num_msg != 0) {
                 DAMAGE_LINES damage{path};
                 walk_frames(file_handle, sqheader, msgtext, damage, pieces, piece_frames);
               }
             });
}

}  // namespace talvens
