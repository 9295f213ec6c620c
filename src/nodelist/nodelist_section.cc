// Reading a section of the nodelist on several cores.
//
// The section is cut into pieces at line ends, which no token or comment
// runs past.  A helper reads the entries of a piece into names made ready
// for the store, knowing nothing of the zone and net in force where the
// piece begins, and fills in the addresses its own lines place; a file's
// helpers read their pieces from it themselves, a stretch each.  This
// thread readies the pieces and takes them in the order of the file: it
// passes on from each piece what is in force after it, fills in the
// addresses of the entries before the next piece's first zone or net line
// (no helper waits for the piece before its own), prints the Processing
// lines and stores the names.  Every effect of the section so comes where
// it comes when the section is read token by token, as it is in debug mode.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "nodelist/nodelist.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// This thread and five helpers.  Storing the names is this thread's
// part, reading the pieces the helpers'; once storing took fewer steps a
// name, one helper no longer kept ahead of it (measured side by side on a
// virtual machine of 15 cores, a nodelist of 505 000 entries, medians of 31
// rounds: 0.245 s with one helper, 0.213 s with two, 0.208 s with three),
// and once the helpers read the file themselves, three no longer did
// (medians of 21: 0.122 s with three, 0.114 s with five).
constexpr unsigned NL_THREADS = 6;

// The zone and net in force, kept as proc_nl_zone and proc_nl_net keep
// them.
struct NL_TRACKED {
  bool zone_set = false, net_set = false;  // by an entry of the piece itself
  char zone[NL_NUMBER_MAX + 1] = "";
  char net[NL_NUMBER_MAX + 1] = "";
};

// What an entry of a piece gives: its Processing line, and its name unless
// refused.
struct NL_GIVEN {
  NL_KIND kind;
  bool named;   // the sysop's name was taken
  bool listed;  // a name for the store, as far as is known
  // The entry came before the piece's first Zone entry, or its first Zone,
  // Region or Host entry: its address wants the zone, or the zone and net,
  // in force where the piece begins.
  bool wants_zone;
  bool wants_net;
  std::uint8_t number_length;
  char number[NL_NUMBER_MAX];
  char zone[NL_NUMBER_MAX + 1];  // the zone and net in force unless wanted
  char net[NL_NUMBER_MAX + 1];
  READY_NAME ready;
  std::string_view number_text() const { return {number, number_length}; }
};

struct NL_PIECE {
  std::size_t number = 0;  // in the section
  std::vector<char> bytes;
  std::vector<NL_GIVEN> given;
  bool ends_section = false;  // a token that ends the section was met
  NL_TRACKED before, after;   // what is in force where it begins and after
  // The zone in force where it begins as far as its helper knows: that
  // after the pieces taken when it was readied, or the last that a piece
  // read since gives.  A zone changes seldom, so its entries' addresses are
  // filled in by its helper with this zone, and again only if it was not
  // the zone.
  char zone_guess[NL_NUMBER_MAX + 1];
  std::size_t taken_before = 0;  // pieces taken when it was readied
  // Read by its helper from the file itself: the lines that begin in the
  // stretch [from, to) of it, the first at the first line start at or
  // after `from` (the first piece: the window the input held, and the
  // rest of its last line).
  HANDLE file;                 // its helper's reads
  std::uint64_t from = 0, to = 0;
  std::uint64_t begins_at = 0;  // where its first line begins
  bool ends_input = false;      // a Ctrl-Z was met in it
  bool cut_short = false;       // no line end came within piecing.max bytes
};

// The last zone a piece's own entries set, told by its helper to the
// helpers of the pieces after it.
struct NL_ZONE_HINT {
  std::size_t piece = SIZE_MAX;
  bool zone_set = false;
  char zone[NL_NUMBER_MAX + 1] = "";
};

struct NL_SECTION {
  NL_INPUT* nodelist;
  bool (*ends)(std::string_view token, const void* context);
  const void* context;

  NL_PIECE pieces[PARTS_AHEAD];
  std::vector<char> carry;  // a line too long for a piece, and the window after it
  bool input_ended = false;
  bool rest_alone = false;  // a line too long for a piece: carry and the
                            // input hold the rest, to be read token by token

  // The helpers read the file themselves, from where the window the input
  // held at the start of the section ends, in stretches of
  // max(piecing.bytes, NL_STRETCH_MIN) bytes.
  bool own_reads = false;
  HANDLE file;
  std::uint64_t after_window = 0, stretch = 0;
  bool alone_from_file = false;  // rest_alone: from alone_at in the file
  std::uint64_t alone_at = 0;

  std::size_t readied = 0;  // pieces
  std::size_t taken = 0;
  // What is in force after the last piece taken.
  NL_TRACKED chain;
  // Of the pieces read lately, by number modulo PARTS_AHEAD.
  LOCK hint_lock;
  NL_ZONE_HINT hints[PARTS_AHEAD] GUARDED_BY(hint_lock);
};

// Tells the pieces after `piece` the zone it sets, and takes as its guess
// the zone set by the last piece before it that tells one, after the
// pieces taken when it was readied (any not read yet are passed over: a
// wrong guess costs a second filling in, not a wrong address).
void guess_zone(NL_SECTION& section, NL_PIECE& piece) {
  HOLD hold(section.hint_lock);
  NL_ZONE_HINT& own = section.hints[piece.number % PARTS_AHEAD];
  own.piece = piece.number;
  own.zone_set = piece.after.zone_set;
  std::memcpy(own.zone, piece.after.zone, sizeof own.zone);
  for (std::size_t before = piece.number; before-- > piece.taken_before;) {
    const NL_ZONE_HINT& hint = section.hints[before % PARTS_AHEAD];
    if (hint.piece != before || !hint.zone_set) continue;
    std::memcpy(piece.zone_guess, hint.zone, sizeof piece.zone_guess);
    return;
  }
}

// Reads the entries of a piece; any thread.
void read_piece(NL_SECTION& section, NL_PIECE& piece) {
  NL_TEXT text{piece.bytes.data(), piece.bytes.data() + piece.bytes.size()};
  char line[NL_TOKEN_MAX + 1];
  piece.given.clear();
  piece.ends_section = false;
  NL_TRACKED& own = piece.after;  // as far as the piece's own entries tell
  own = NL_TRACKED{};
  for (int length; (length = read_nl_token(text, line)) >= 0;) {
    const std::string_view token(line, static_cast<std::size_t>(length));
    if (section.ends(token, section.context)) {
      piece.ends_section = true;
      break;
    }
    NL_ENTRY entry;
    if (!read_nl_entry(token, entry)) continue;
    const std::string_view number_text = entry.fields.number;
    NL_GIVEN& given = piece.given.emplace_back();
    given.kind = entry.kind;
    given.named = given.listed = ready_name(entry.fields.sysop_text(), given.ready);
    given.wants_zone = entry.kind != NL_KIND::zone && !own.zone_set;
    given.wants_net = entry.kind == NL_KIND::node && !own.net_set;
    std::memcpy(given.number, number_text.data(), number_text.size());
    given.number_length = static_cast<std::uint8_t>(number_text.size());
    std::memcpy(given.zone, own.zone, sizeof given.zone);
    std::memcpy(given.net, own.net, sizeof given.net);
    if (entry.kind == NL_KIND::zone) {
      set_tracked(own.zone, number_text);
      own.zone_set = true;
    }
    if (entry.kind != NL_KIND::node) {
      set_tracked(own.net, number_text);
      own.net_set = true;
    }
  }
}

// What is in force where the piece begins, from the pieces before it, and
// after it; this thread, taking the pieces in order.
void link_piece(NL_SECTION& section, NL_PIECE& piece) {
  piece.before = section.chain;
  NL_TRACKED& own = piece.after;
  if (own.zone_set) std::memcpy(section.chain.zone, own.zone, sizeof own.zone);
  if (own.net_set) std::memcpy(section.chain.net, own.net, sizeof own.net);
  piece.after = section.chain;
}

// Fills in the addresses of the piece's entries that `picked` says, and
// checks them: `zone` for those that want the zone in force where the
// piece begins, the net in force there (once the piece is linked) for
// those that want it.
template <typename PICK>
void address_piece(NL_PIECE& piece, const char* zone, const PICK& picked) {
  for (NL_GIVEN& given : piece.given) {
    if (!given.named || !picked(given)) continue;
    char address[NL_ADDRESS_ROOM];
    const std::size_t size =
        nl_address(address, given.kind, given.wants_zone ? zone : given.zone,
                   given.wants_net ? piece.before.net : given.net, given.number_text());
    given.listed = ready_address(std::string_view(address, size), given.ready);
  }
}

// Prints and stores what a piece gives.
void hand_on(const NL_PIECE& piece) {
  // The names between two Processing lines are stored together.
  const READY_NAME* names[256];
  std::size_t count = 0;
  for (const NL_GIVEN& given : piece.given) {
    if (given.kind != NL_KIND::node || count == std::size(names)) {
      add_ready_batch(std::span(names, count));
      count = 0;
    }
    show_nl_entry(given.kind, given.number_text());
    if (given.listed) names[count++] = &given.ready;
  }
  add_ready_batch(std::span(names, count));
  std::memcpy(proc_nl_zone, piece.after.zone, sizeof proc_nl_zone);
  std::memcpy(proc_nl_net, piece.after.net, sizeof proc_nl_net);
}

// The next piece of the file into `piece`: the bytes of the input, from
// those it holds read ahead, up to the first line end once piecing.bytes
// are held, or to the end of the input; what follows stays in the input's
// window for the next piece.  False when there is nothing more to read in
// pieces: the input has ended, or no line end comes before piecing.max
// bytes (they are then carried with the rest of the window, to be read
// alone).
bool fill_piece(NL_SECTION& section, NL_PIECE& piece, const NL_PIECING& piecing) {
  std::vector<char>& bytes = piece.bytes;
  bytes.clear();
  NL_INPUT* nodelist = section.nodelist;
  for (;;) {
    if (section.input_ended) return !bytes.empty();
    if (nodelist->next == nodelist->end) {
      if (nl_refill(*nodelist) == EOF) {
        section.input_ended = true;
        continue;
      }
      --nodelist->next;  // the byte refill returned is the one before next
    }
    const char* from = nodelist->next;
    const std::size_t held = bytes.size();
    const std::size_t count =
        std::min(static_cast<std::size_t>(nodelist->end - from), piecing.max - held);
    // No line end is wanted before the piecing.bytes-th byte.
    const std::size_t unsought = held + 1 < piecing.bytes ? piecing.bytes - 1 - held : 0;
    if (unsought < count) {
      const auto* line_end =
          static_cast<const char*>(std::memchr(from + unsought, '\n', count - unsought));
      if (line_end != nullptr) {
        bytes.insert(bytes.end(), from, line_end + 1);
        nodelist->next = line_end + 1;
        return true;
      }
    }
    bytes.insert(bytes.end(), from, from + count);
    nodelist->next = from + count;
    if (bytes.size() == piecing.max) {
      bytes.insert(bytes.end(), nodelist->next, nodelist->end);
      nodelist->next = nodelist->end;
      section.carry.swap(bytes);
      section.input_ended = section.rest_alone = true;
      return false;
    }
  }
}

// The stretch a piece read by its helper begins with: the pieces of a run
// cut into pieces of a line each in tests would cost a few reads a byte.
constexpr std::size_t NL_STRETCH_MIN = 512;

// No line begins within the bytes looked at.
constexpr std::uint64_t NO_LINE_START = ~std::uint64_t{0};

// The first offset at or after `at` where a line of the file begins (its
// first byte, or one just after a line end), or its end (also when a read
// fails, kept in `file`); NO_LINE_START when no line end comes within `max`
// bytes.
std::uint64_t line_start(HANDLE& file, std::uint64_t at, std::uint64_t size, std::size_t max) {
  if (at == 0 || at >= size) return std::min(at, size);
  char look[4096];
  for (std::uint64_t from = at - 1; from < size;) {
    if (from - (at - 1) >= max) return NO_LINE_START;
    const std::size_t count =
        handle_pread(&file, look, std::min<std::uint64_t>(sizeof look, size - from), from);
    if (count == 0) break;
    if (const void* line_end = std::memchr(look, '\n', count))
      return from + static_cast<std::uint64_t>(static_cast<const char*>(line_end) - look) + 1;
    from += count;
  }
  return size;
}

// Reads the piece's lines from the file onto what it holds, with the rules
// of text reading; any thread.
void read_stretch(const NL_SECTION& section, NL_PIECE& piece, std::size_t max) {
  const std::uint64_t size = section.file.size;
  const std::uint64_t begin =
      piece.number == 0 ? piece.from : line_start(piece.file, piece.from, size, max);
  const std::uint64_t end =
      begin == NO_LINE_START ? NO_LINE_START : line_start(piece.file, piece.to, size, max);
  piece.begins_at = begin;
  if (end == NO_LINE_START) {
    piece.cut_short = true;
    return;
  }
  if (end == begin) return;
  std::vector<char>& bytes = piece.bytes;
  const std::size_t held = bytes.size();
  bytes.resize(held + (end - begin));
  char* const raw = bytes.data() + held;
  const std::size_t count = handle_pread(&piece.file, raw, end - begin, begin);
  const char* const stop = apply_text_rules(raw, raw + count, piece.ends_input);
  bytes.resize(static_cast<std::size_t>(stop - bytes.data()));
}

// Hands each token of `text` to process_nl_line until one ends the section.
void read_alone(NL_TEXT& text, bool (*ends)(std::string_view token, const void* context),
                const void* context) {
  char line[NL_TOKEN_MAX + 1];
  for (int length; (length = read_nl_token(text, line)) >= 0;) {
    const std::string_view token(line, static_cast<std::size_t>(length));
    if (ends(token, context)) return;
    process_nl_line(token);
  }
}

}  // namespace

void process_nl_section(NL_INPUT& input, bool (*ends)(std::string_view token, const void* context),
                        const void* context, const NL_PIECING& piecing) {
  NL_INPUT* const nodelist = &input;
  if (user_debug || piecing.bytes == 0) {
    NL_TEXT text{nodelist->next, nodelist->end, nodelist};
    read_alone(text, ends, context);
    return;
  }
  // Large: the pieces' buffers.
  auto section = std::make_unique<NL_SECTION>();
  section->nodelist = nodelist;
  section->ends = ends;
  section->context = context;
  NL_TRACKED& chain = section->chain;
  std::memcpy(chain.zone, proc_nl_zone, sizeof chain.zone);
  std::memcpy(chain.net, proc_nl_net, sizeof chain.net);
  // A file is read by the helpers themselves, so that this thread only
  // stores; an archive's member or a list a diff made is read here.
  section->own_reads = nodelist->source == NL_SOURCE::plain &&
                       stream_share(nodelist->stream, section->file, section->after_window);
  if (section->own_reads) section->stretch = std::max(piecing.bytes, NL_STRETCH_MIN);
  if (!make_pieces_in_order(
      std::min(cores(), NL_THREADS), std::span(section->pieces),
      [&section, &piecing](NL_PIECE& piece) {
        NL_SECTION& s = *section;
        piece.number = s.readied++;
        piece.taken_before = s.taken;
        std::memcpy(piece.zone_guess, s.chain.zone, sizeof piece.zone_guess);
        if (!s.own_reads) return fill_piece(s, piece, piecing);
        handle_share(&s.file, piece.file);
        piece.ends_input = piece.cut_short = false;
        if (piece.number == 0) {
          NL_INPUT& input = *s.nodelist;
          piece.bytes.assign(input.next, input.end);
          input.next = input.end;
          piece.from = piece.to = s.after_window;
          return true;
        }
        piece.from = s.after_window + (piece.number - 1) * s.stretch;
        piece.to = piece.from + s.stretch;
        piece.bytes.clear();
        return piece.from < s.file.size;
      },
      [&section, &piecing](NL_PIECE& piece) {
        if (section->own_reads) {
          read_stretch(*section, piece, piecing.max);
          if (piece.cut_short) return;
        }
        read_piece(*section, piece);
        guess_zone(*section, piece);
        address_piece(piece, piece.zone_guess,
                      [](const NL_GIVEN& given) { return !given.wants_net; });
      },
      [&section](NL_PIECE& piece) {
        NL_SECTION& s = *section;
        if (s.own_reads) {
          if (stream_take_failure(s.nodelist->stream, piece.file)) return false;
          if (piece.cut_short) {
            // Its last line is read token by token, and all after it.
            s.rest_alone = true;
            if (piece.number == 0) {
              s.carry.swap(piece.bytes);
            } else {
              s.alone_from_file = true;
              s.alone_at = piece.begins_at;
            }
            return false;
          }
        }
        ++s.taken;
        link_piece(s, piece);
        const bool guessed = std::strcmp(piece.before.zone, piece.zone_guess) == 0;
        address_piece(piece, piece.before.zone, [guessed](const NL_GIVEN& given) {
          return given.wants_net || (given.wants_zone && !guessed);
        });
        hand_on(piece);
        // The rest, after the end of the section, is not read.
        if (piece.ends_section) s.rest_alone = false;
        return !piece.ends_section && !piece.ends_input;
      }))
    exit_out_of_memory();
  if (section->rest_alone) {
    if (section->alone_from_file) {
      stream_seek(nodelist->stream, section->alone_at);
      nodelist->next = nodelist->end = nullptr;
    }
    NL_TEXT text{section->carry.data(), section->carry.data() + section->carry.size(), nodelist};
    read_alone(text, ends, context);
  }
}

}  // namespace talvens
