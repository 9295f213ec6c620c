// Nodediffs: the weekly changes a network hands out, applied to the list
// they were made from while it is read.
//
// A diff's first line is a copy of the first line of the list it applies
// to; each further line is a command, An (the next n lines of the diff are
// lines of the new list), Cn (copy the next n lines of the old list) or Dn
// (skip the next n lines of the old list), or a line an A copies.  The new
// list's first line states its CRC, so a diff is tried in one pass (its
// result made and the CRC computed, nothing kept) and, once it verifies,
// read in another.  Nothing holds a list whole: a diff applied is a stage
// over the list beneath it, handing on windows of the old list's or the
// diff's own bytes, and a chain of diffs is a stage over a stage.

#include <algorithm>
#include <array>
#include <cstring>

#include "nodelist/nodelist.h"

namespace talvens {

std::string nodediff_spec;

void set_nodediff(std::string_view filespec) { nodediff_spec = filespec; }

namespace {

constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    table[byte] = static_cast<std::uint16_t>(crc);
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> CRC_TABLE = make_crc_table();

// One byte more of a nodelist's CRC-16 (polynomial 0x1021, initial value
// 0, no reflection).
inline std::uint16_t crc_step(std::uint16_t crc, unsigned char byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ CRC_TABLE[((crc >> 8) ^ byte) & 0xFF]);
}

}  // namespace

// A diff applied to the list beneath it.
struct NL_STAGE {
  NL_INPUT* old = nullptr;  // the list the diff applies to
  NL_INPUT diff;            // the diff, read after its first line
  NL_INPUT out;             // the new list
  char command = 0;         // the command in force: 'A', 'C' or 'D'
  unsigned lines = 0;       // its lines still to go
  bool mid_line = false;    // a line of the command has begun
  bool done = false;        // the commands have ended
  bool damaged = false;     // a command is no command or runs past an end
};

namespace {

// A line end for a last line that has none.
constexpr char LINE_END[] = "\n";

// Longest first line kept; a longer one matches no other.
constexpr std::size_t FIRST_LINE_MAX = 1024;
struct FIRST_LINE {
  std::string text;
  bool whole = false;  // a line was read, and not cut
  bool operator==(const FIRST_LINE& other) const {
    return whole && other.whole && text == other.text;
  }
};

// The next window of `input`: its bytes from `next` on, after a refill
// when none are left.  False at its end.
bool window(NL_INPUT& input) {
  if (input.next != input.end) return true;
  if (nl_refill(input) == EOF) return false;
  --input.next;  // the byte handed back lies just before next
  return true;
}

// Reads the input's first line (its line end taken, not kept).
FIRST_LINE read_first_line(NL_INPUT& input) {
  FIRST_LINE line;
  bool any = false, cut = false;
  while (window(input)) {
    any = true;
    const std::size_t left = static_cast<std::size_t>(input.end - input.next);
    const auto* at = static_cast<const char*>(std::memchr(input.next, '\n', left));
    const std::size_t length = at != nullptr ? static_cast<std::size_t>(at - input.next) : left;
    const std::size_t room = FIRST_LINE_MAX - line.text.size();
    line.text.append(input.next, std::min(length, room));
    cut = cut || length > room;
    input.next += length;
    if (at != nullptr) {
      ++input.next;
      break;
    }
  }
  line.whole = any && !cut;
  return line;
}

// The CRC a first line states: the number after its last ':', five digits
// with leading zeros.  False when there is none.
bool stated_crc(const FIRST_LINE& line, std::uint16_t& crc) {
  const std::size_t colon = line.text.rfind(':');
  if (!line.whole || colon == std::string::npos) return false;
  std::string_view text = std::string_view(line.text).substr(colon + 1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFF) return false;
  crc = static_cast<std::uint16_t>(value);
  return true;
}

// Reads the diff's next command; false once the commands have ended (the
// diff's end, a Ctrl-Z or an empty line) or when the line is no command.
bool next_command(NL_STAGE& stage) {
  NL_INPUT& diff = stage.diff;
  char text[8];
  std::size_t length = 0;
  bool any = false, too_long = false;
  while (window(diff)) {
    any = true;
    const char c = *diff.next++;
    if (c == '\n') break;
    if (length < sizeof text)
      text[length++] = c;
    else if (c != ' ' && c != '\t')
      too_long = true;  // blanks after a command are passed over
  }
  stage.done = true;
  if (!any || length == 0) return false;
  while (length > 1 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
  unsigned value = 0;
  bool number = length >= 2 && length <= 6 && !too_long;
  for (std::size_t i = 1; number && i < length; ++i) {
    number = is_digit(text[i]);
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (!number || value < 1 || value > 32767 ||
      (text[0] != 'A' && text[0] != 'C' && text[0] != 'D')) {
    stage.damaged = true;
    return false;
  }
  stage.done = false;
  stage.command = text[0];
  stage.lines = value;
  return true;
}

void start_stage(NL_STAGE& stage) {
  stage.command = 0;
  stage.lines = 0;
  stage.mid_line = stage.done = stage.damaged = false;
}

}  // namespace

int stage_refill(NL_INPUT& input) {
  NL_STAGE& stage = *input.stage;
  input.next = input.end;
  for (;;) {
    if (stage.done) return EOF;
    if (stage.lines == 0) {
      next_command(stage);
      continue;
    }
    NL_INPUT& from = stage.command == 'A' ? stage.diff : *stage.old;
    if (!window(from)) {
      // The end of a last line without a line end; else the command runs
      // past the end of its file.
      if (!stage.mid_line) {
        stage.damaged = stage.done = true;
        return EOF;
      }
      stage.mid_line = false;
      --stage.lines;
      if (stage.command == 'D') continue;
      input.next = input.end = LINE_END + 1;
      return '\n';
    }
    const char* const start = from.next;
    const char* at = start;
    while (at != from.end && stage.lines != 0) {
      const auto* line_end =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(from.end - at)));
      if (line_end == nullptr) {
        at = from.end;
        stage.mid_line = true;
        break;
      }
      at = line_end + 1;
      stage.mid_line = false;
      --stage.lines;
    }
    from.next = at;
    if (stage.command == 'D') continue;
    input.next = start + 1;
    input.end = at;
    return static_cast<unsigned char>(*start);
  }
}

bool stage_rewind(NL_INPUT& input) {
  NL_STAGE& stage = *input.stage;
  start_stage(stage);
  const bool old_ok = nl_rewind(*stage.old);
  const bool diff_ok = nl_rewind(stage.diff);
  if (old_ok && diff_ok) {
    read_first_line(stage.diff);
    return true;
  }
  stage.done = true;
  return false;
}

void stage_check(const NL_INPUT& input) {
  nl_check(*input.stage->old);
  nl_check(input.stage->diff);
}

NL_CHAIN::NL_CHAIN() = default;
NL_CHAIN::~NL_CHAIN() = default;

namespace {

// A match of the nodediff specification.
struct NL_DIFF_FILE {
  std::string path;
  std::int64_t modified;
  FIRST_LINE first;
  bool tried = false;
};

enum class VERDICT { verifies, does_not_verify, damaged };

// Makes the stage's new list from its start to its end: whether the CRC its
// first line states is that of the rest, as if every line ended in CR LF.
VERDICT try_stage(NL_STAGE& stage, FIRST_LINE& first) {
  NL_INPUT& out = stage.out;
  std::uint16_t crc = 0;
  first = read_first_line(out);
  while (window(out)) {
    for (const char* at = out.next; at != out.end; ++at) {
      const auto c = static_cast<unsigned char>(*at);
      if (c == '\n') crc = crc_step(crc, '\r');
      crc = crc_step(crc, c);
    }
    out.next = out.end;
  }
  nl_finish(stage.diff);
  nl_check(out);
  if (stage.damaged) return VERDICT::damaged;
  std::uint16_t stated = 0;
  return stated_crc(first, stated) && stated == crc ? VERDICT::verifies
                                                    : VERDICT::does_not_verify;
}

// The matches of the specification but the list itself, each with its
// first line, last modified first (ties in search order).
std::vector<NL_DIFF_FILE> find_diffs(const std::string& list_path) {
  std::vector<NL_DIFF_FILE> diffs;
  PATH_PARTS parts;
  split_path(nodediff_spec, parts);
  const auto probe_diff = [&](const std::string& path, const FIND_DATA& found) {
    if (resolve_path(path) == resolve_path(list_path)) return;
    NL_INPUT probe;
    if (!nl_open(probe, path, NODELIST_READER, nullptr, false)) return;
    FIRST_LINE first = read_first_line(probe);
    nl_check(probe);
    nl_close(probe, EXIT_NODELIST_CLOSE, false);
    diffs.push_back({path, found.modified, std::move(first)});
  };
  walk_matches(nodediff_spec, parts.drive + parts.dir, probe_diff, nullptr, NOTHING_FOUND::quiet);
  std::stable_sort(diffs.begin(), diffs.end(), [](const NL_DIFF_FILE& a, const NL_DIFF_FILE& b) {
    return a.modified > b.modified;
  });
  return diffs;
}

void show_member(const NL_INPUT& input) {
  if (input.source == NL_SOURCE::member)
    console("TALVENS: Archive Member: %s", input.member->name.c_str());
}

}  // namespace

NL_INPUT& apply_nodediffs(NL_INPUT& base, NL_CHAIN& chain) {
  if (nodediff_spec.empty()) return base;
  if (user_debug) console("TALVENS: Debug: apply_nodediffs (%s)", nodediff_spec.c_str());
  FIRST_LINE current = read_first_line(base);
  nl_check(base);
  nl_rewind(base);
  if (!current.whole) return base;
  std::vector<NL_DIFF_FILE> diffs = find_diffs(base.path);
  NL_INPUT* top = &base;
  for (bool applied = true; applied;) {
    applied = false;
    for (NL_DIFF_FILE& file : diffs) {
      if (file.tried || !(file.first == current)) continue;
      file.tried = true;
      auto stage = std::make_unique<NL_STAGE>();
      if (!nl_open(stage->diff, file.path, NODELIST_READER, nullptr, false)) continue;
      read_first_line(stage->diff);
      stage->old = top;
      stage->out.source = NL_SOURCE::diffed;
      stage->out.stage = stage.get();
      stage->out.path = top->path;
      stage->out.reader = &NODELIST_READER;
      nl_rewind(*top);
      FIRST_LINE first;
      switch (try_stage(*stage, first)) {
        case VERDICT::verifies:
          console("TALVENS: Applied Nodediff %s", file.path.c_str());
          show_member(stage->diff);
          stage_rewind(stage->out);
          top = &stage->out;
          current = std::move(first);
          chain.stages.push_back(std::move(stage));
          applied = true;
          break;
        case VERDICT::does_not_verify:
          console("TALVENS: Warning: Nodediff %s Does Not Verify, Passed Over", file.path.c_str());
          show_member(stage->diff);
          nl_close(stage->diff, EXIT_NODELIST_CLOSE, false);
          break;
        case VERDICT::damaged:
          console("TALVENS: Warning: Nodediff %s Is Damaged, Passed Over", file.path.c_str());
          show_member(stage->diff);
          nl_close(stage->diff, EXIT_NODELIST_CLOSE, false);
          break;
      }
      if (applied) break;
    }
  }
  nl_rewind(*top);
  return *top;
}

void close_nodediffs(NL_CHAIN& chain) {
  while (!chain.stages.empty()) {
    nl_close(chain.stages.back()->diff, EXIT_NODELIST_CLOSE);
    chain.stages.pop_back();
  }
}

}  // namespace talvens
