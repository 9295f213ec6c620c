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

// The frame header held in `bytes`.
void frame_info(const unsigned char* bytes, SQUISH_FRAME_INFO& frame_inf) {
  frame_inf.squishid = read_u32(bytes + SQUISHID_AT);
  frame_inf.next_frame = read_s32(bytes + NEXT_FRAME_AT);
  frame_inf.prev_frame = read_s32(bytes + PREV_FRAME_AT);
  frame_inf.frame_length = read_s32(bytes + FRAME_LENGTH_AT);
  frame_inf.msg_length = read_s32(bytes + MSG_LENGTH_AT);
  frame_inf.control_len = read_s32(bytes + CONTROL_LEN_AT);
  frame_inf.frame_type = read_u16(bytes + FRAME_TYPE_AT);
}

// False when no whole frame header stands at the position.
bool read_frame_info(HANDLE* file_handle, SQUISH_FRAME_INFO& frame_inf) {
  unsigned char bytes[SQUISH_FRAME_INFO_SIZE];
  if (handle_read(file_handle, bytes, sizeof bytes) != sizeof bytes) return false;
  frame_info(bytes, frame_inf);
  return true;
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

// The walk: the base is read once, a stretch of its bytes at a time, on
// helpers, each through a handle of its own onto the base; a helper also
// finds the frames whose headers stand in its stretch, following their
// chain forward from the first frame header it meets, and makes their
// senders ready.  This thread then follows the chain itself, stretch after
// stretch: where the chain reaches a frame that the helper found, it takes
// what the helper saw of it (the same bytes) and stores its sender, so it
// never reads the bytes of a frame twice; a frame that no helper found (a
// chain that goes back, damage, a base walked alone) it reads itself
// through the base's own handle, as a small base, or any in debug mode, is
// walked whole: frame by frame on this thread, debug mode reading each
// message as it hands it on, since reading it shows lines of its own.  So
// every effect comes where it would come were the frames walked one by
// one.

// Where the walk of a base stands; this thread.
struct CHAIN {
  HANDLE* base;
  std::uint64_t next_at;  // the next frame header
  SQUISH_FRAME_INFO frame;
  FRAME_WALK walk;
  DAMAGE_LINES* damage;
  MESSAGE_BUFFER* msgtext;
  bool more() const { return walk.more(frame) && base->read_error == 0; }
};

// The verdict of the frame header whose bytes are `header` (a whole one
// when there are enough), into `frame`; a short one is unreadable and
// leaves `frame` empty.
FRAME_VERDICT judge_header(std::string_view header, SQUISH_FRAME_INFO& frame) {
  frame = SQUISH_FRAME_INFO{};
  if (header.size() < SQUISH_FRAME_INFO_SIZE) return FRAME_VERDICT::unreadable;
  frame_info(reinterpret_cast<const unsigned char*>(header.data()), frame);
  return judge_frame(frame);
}

// Where the chain goes after the frame whose header ends at `after`.  A
// negative offset lies beyond the end of any file: the next frame header
// is then sought at the end, where nothing can be read.
std::uint64_t chain_next(const HANDLE* base, FRAME_VERDICT verdict,
                         const SQUISH_FRAME_INFO& frame, std::uint64_t after) {
  if (!seeks_next(verdict) || frame.next_frame == 0) return after;
  return frame.next_frame < 0 ? base->size : static_cast<std::uint64_t>(frame.next_frame);
}

// One frame at the chain's place, read through the base's own handle; this
// thread.  A read that fails ends the walk before the frame shows anything.
void walk_frame(CHAIN& chain) {
  HANDLE* base = chain.base;
  handle_seek(base, chain.next_at);
  FRAME_VERDICT verdict = FRAME_VERDICT::unreadable;
  if (read_frame_info(base, chain.frame))
    verdict = judge_frame(chain.frame);
  else
    chain.frame = SQUISH_FRAME_INFO{};
  ++chain.walk.done;
  if (base->read_error != 0) return;
  chain.next_at = chain_next(base, verdict, chain.frame, base->position);
  if (user_debug) console("TALVENS: Debug: do_frame");
  if (verdict == FRAME_VERDICT::message) {
    READY_NAME ready;
    const bool listed =
        read_sender(*chain.msgtext, base, static_cast<std::uint16_t>(chain.frame.msg_length), ready);
    if (listed && base->read_error == 0) add_ready_batch(std::span(&ready, 1));
  } else if (damage_line(verdict) != nullptr) {
    show_damage(*chain.damage, damage_line(verdict));
  }
}

// A frame a helper found: its header, what it says, and the sender made
// ready if the list takes one.
struct FRAME_FOUND {
  std::uint64_t at;  // its header
  SQUISH_FRAME_INFO frame;
  FRAME_VERDICT verdict;
  bool listed = false;
  std::uint32_t name = 0;
};

struct STRETCH {
  std::uint64_t at = 0;   // the first byte of the stretch
  std::uint64_t end = 0;  // frame headers standing in [at, end) are its own
  std::vector<FRAME_FOUND> found;  // in the order of the file
  std::vector<READY_NAME> names;   // the senders the list takes, in order
  HANDLE own_base;                 // the stretch's own handle onto the base
  std::vector<char> own_buffer;
  MESSAGE_BUFFER msgtext;
};

// The sender of the message of `size` bytes whose `text` was read (fewer
// bytes at the end of the file), made ready: false when the list does not
// take it.  What is missing reads as zeros, through `msgtext`.
bool ready_sender(MESSAGE_BUFFER& msgtext, std::string_view text, std::uint16_t size,
                  READY_NAME& ready) {
  const std::size_t reach = std::max<std::size_t>(size, FROM_AT + FROM_SIZE);
  const char* message = text.data();
  if (text.size() < reach) {
    const std::size_t count = std::min<std::size_t>(text.size(), size);
    std::copy_n(text.data(), count, msgtext.bytes);
    message_buffer_settle(msgtext, count, reach);
    message = msgtext.bytes;
  }
  if (!ready_name(name_field(message + FROM_AT, FROM_SIZE), ready)) return false;
  char nodenum[NODENUM_SIZE];
  address_from_msgtext(message + SQUISH_MSG_HDR_SIZE, nodenum,
                       static_cast<std::int16_t>(size - static_cast<int>(SQUISH_MSG_HDR_SIZE)));
  return ready_address(nodenum, ready);
}

constexpr std::string_view SIGNATURE("SD\xAE\xAF", 4);  // VALID_SQUISH_ID as it is stored

// The first place from `from` on, before `end`, where a frame header's
// signature stands; `end` when there is none.
std::uint64_t seek_signature(HANDLE* handle, std::uint64_t from, std::uint64_t end) {
  constexpr std::size_t LOOK = 4096;
  while (from < end) {
    const std::string_view held = handle_peek(
        handle, from, static_cast<std::size_t>(std::min<std::uint64_t>(end - from + 3, LOOK)));
    const std::size_t found = held.find(SIGNATURE);
    if (found != std::string_view::npos) return std::min(end, from + found);
    if (held.size() < LOOK) break;  // the end of the stretch or the file
    from += held.size() - (SIGNATURE.size() - 1);
  }
  return end;
}

// A helper's part: the stretch read, the chain followed forward through it
// from each frame header that it meets, and the senders made ready.  A
// header is sought by its signature; whatever is found is used only where
// this thread's walk reaches the same place, so a signature inside a
// message costs time alone.  Every step moves forward, so the stretch is
// read once, a window at a time.
void read_stretch(STRETCH& piece) {
  piece.found.clear();
  piece.names.clear();
  if (piece.msgtext.bytes == nullptr) {
    piece.own_buffer.resize(MSGTEXT_SIZE);
    piece.msgtext = {piece.own_buffer.data(), 0};
  }
  HANDLE* own = &piece.own_base;
  std::uint64_t at = seek_signature(own, piece.at, piece.end);
  while (at < piece.end && own->read_error == 0) {
    const std::string_view header = handle_peek(own, at, SQUISH_FRAME_INFO_SIZE);
    if (header.size() < SQUISH_FRAME_INFO_SIZE) break;  // the end of the file
    if (!header.starts_with(SIGNATURE)) {
      at = seek_signature(own, at, piece.end);
      continue;
    }
    FRAME_FOUND& found = piece.found.emplace_back();
    found.at = at;
    found.verdict = judge_header(header, found.frame);
    const SQUISH_FRAME_INFO frame = found.frame;
    if (found.verdict == FRAME_VERDICT::message) {
      const auto size = static_cast<std::uint16_t>(frame.msg_length);
      found.name = static_cast<std::uint32_t>(piece.names.size());
      found.listed =
          ready_sender(piece.msgtext,
                       handle_peek(own, at + SQUISH_FRAME_INFO_SIZE,
                                   std::max<std::size_t>(size, FROM_AT + FROM_SIZE)),
                       size, piece.names.emplace_back());
      if (!found.listed) piece.names.pop_back();
    }
    const std::uint64_t next =
        chain_next(own, found.verdict, frame, at + SQUISH_FRAME_INFO_SIZE);
    // A chain that goes back or ends here: the next header is sought.
    at = next > at ? next : seek_signature(own, at + 1, piece.end);
  }
}

// The stretches of a base and the walk over them.
struct SQUISH_WALK {
  CHAIN chain;
  std::uint64_t stretch_at;  // where the next stretch begins
  std::size_t stretch_bytes;
  STRETCH pieces[PARTS_AHEAD];
};

// This thread's part: the chain followed through the stretch, in order,
// each sender stored where the chain meets it.  False when the walk ends
// (the chain's end, or a read that failed).
bool take_stretch(CHAIN& chain, STRETCH& piece) {
  // A stretch that could not be read ends the walk; the base's close
  // reports the failure.
  if (handle_take_failure(chain.base, piece.own_base)) return false;
  const std::span<const READY_NAME> names = piece.names;
  std::size_t run_from = 0, run_to = 0;  // senders of the helper's to be stored next
  const auto store_run = [&] {
    add_ready_batch(names.subspan(run_from, run_to - run_from));
    run_from = run_to;
  };
  std::size_t next_found = 0;
  while (chain.more() && chain.next_at < piece.end) {
    const std::uint64_t at = chain.next_at;
    while (next_found < piece.found.size() && piece.found[next_found].at < at) ++next_found;
    if (next_found == piece.found.size() || piece.found[next_found].at != at) {
      store_run();
      walk_frame(chain);
      continue;
    }
    const FRAME_FOUND& found = piece.found[next_found];
    chain.frame = found.frame;
    ++chain.walk.done;
    chain.next_at = chain_next(chain.base, found.verdict, found.frame, at + SQUISH_FRAME_INFO_SIZE);
    if (found.verdict == FRAME_VERDICT::message) {
      if (!found.listed) continue;
      if (found.name != run_to) store_run();
      if (run_from == run_to) run_from = run_to = found.name;
      ++run_to;
    } else if (damage_line(found.verdict) != nullptr) {
      store_run();
      show_damage(*chain.damage, damage_line(found.verdict));
    }
  }
  store_run();
  return chain.more();
}

// The walk of a base.  The stretches, with their buffers, serve every base
// of a filespec in turn.
void walk_frames(HANDLE* file_handle, const SQUISH_FILE_HDR& sqheader, MESSAGE_BUFFER& msgtext,
                 DAMAGE_LINES& damage, std::unique_ptr<SQUISH_WALK>& pieces,
                 std::size_t piece_bytes) {
  CHAIN chain{file_handle, sqheader.firstfrm, {}, frame_walk(file_handle, sqheader), &damage,
              &msgtext};
  // A base of one stretch or less gains nothing from being shared out.
  const bool alone = user_debug || piece_bytes == 0 || sqheader.firstfrm >= file_handle->size ||
                     file_handle->size - sqheader.firstfrm <= piece_bytes;
  if (!alone) {
    if (pieces == nullptr) pieces = std::make_unique<SQUISH_WALK>();
    SQUISH_WALK* walk = pieces.get();
    walk->chain = chain;
    walk->stretch_at = sqheader.firstfrm;
    walk->stretch_bytes = piece_bytes;
    for (STRETCH& piece : walk->pieces) handle_share(file_handle, piece.own_base);
    if (!make_pieces_in_order(
            std::min(cores(), SQUISH_THREADS), std::span(walk->pieces),
            [walk](STRETCH& piece) {
              const std::uint64_t size = walk->chain.base->size;
              if (walk->stretch_at >= size) return false;
              piece.at = walk->stretch_at;
              piece.end = piece.at + std::min<std::uint64_t>(walk->stretch_bytes, size - piece.at);
              walk->stretch_at = piece.end;
              return true;
            },
            read_stretch, [walk](STRETCH& piece) { return take_stretch(walk->chain, piece); }))
      exit_out_of_memory();
    chain = walk->chain;
  }
  // What the stretches left: the whole walk of a base walked alone.
  while (chain.more()) walk_frame(chain);
}

}  // namespace

void process_squish(std::string_view filespec, std::size_t piece_bytes) {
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
                 walk_frames(file_handle, sqheader, msgtext, damage, pieces, piece_bytes);
               }
             });
}

}  // namespace talvens
