// Pointlists: every file of a specification read in turn, and its entries
// turned into points of the boss in force.  Four layouts are met: a Boss
// entry followed by entries with an empty keyword, or by Point entries;
// Point entries right after their node in a nodelist; and a fake net, whose
// Host entry names the real boss in its system-name field.

#include <cstdio>

#include "base/base.h"
#include "nodelist/nodelist.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// Numbers of pointlist entries are decimal digits only, 0 to 32767; any
// other text leaves the number unknown.
constexpr std::int16_t UNKNOWN = -1;

std::int16_t read_pl_number(std::string_view text) {
  if (text.empty()) return UNKNOWN;
  int value = 0;
  for (char c : text) {
    if (!is_digit(c)) return UNKNOWN;
    value = value * 10 + (c - '0');
    if (value > 32767) return UNKNOWN;
  }
  return static_cast<std::int16_t>(value);
}

// Field `n` of `token` (1: the keyword), up to the next ',' or the token's
// end; empty when the token has fewer fields.
std::string_view field_of(std::string_view token, int n) {
  for (int i = 1; i < n; ++i) {
    const std::size_t comma = token.find(',');
    if (comma == std::string_view::npos) return {};
    token.remove_prefix(comma + 1);
  }
  return token.substr(0, token.find(','));
}

struct PL_NODE {
  std::int16_t zone = UNKNOWN;
  std::int16_t net = UNKNOWN;
  std::int16_t node = UNKNOWN;
};

// A Boss entry's address, "zone:net/node" with a zone of at least 1.  After
// the node a point part ".0" and a domain ("@fidonet") may follow, either or
// both; anything else makes the address unreadable.
bool read_boss(std::string_view text, PL_NODE& boss) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::size_t slash = text.find('/', colon);
  if (slash == std::string_view::npos) return false;
  std::string_view node = text.substr(slash + 1);
  std::size_t digits = 0;
  while (digits < node.size() && is_digit(node[digits])) ++digits;
  std::string_view tail = node.substr(digits);
  if (tail.starts_with(".0")) tail.remove_prefix(2);
  if (!tail.empty() && tail.front() != '@') return false;
  boss.zone = read_pl_number(text.substr(0, colon));
  boss.net = read_pl_number(text.substr(colon + 1, slash - colon - 1));
  boss.node = read_pl_number(node.substr(0, digits));
  return boss.zone >= 1 && boss.net != UNKNOWN && boss.node != UNKNOWN;
}

// A fake net's Host entry names its boss as "net/node" in its third field.
bool read_net_node(std::string_view text, PL_NODE& boss) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  boss.net = read_pl_number(text.substr(0, slash));
  boss.node = read_pl_number(text.substr(slash + 1));
  return boss.net != UNKNOWN && boss.node != UNKNOWN;
}

// Where the file being read stands.
struct PL_STATE {
  std::int16_t zone = UNKNOWN;  // of the last Zone entry
  std::int16_t net = UNKNOWN;   // of the last Zone, Region or Host entry
  std::int16_t node = UNKNOWN;  // of the last node entry, whose points may follow
  bool has_boss = false;
  PL_NODE boss;
  // After an unreadable boss its points are passed over, up to the next
  // Boss, Zone, Region or Host entry.
  bool passing_over = false;
};
PL_STATE pl;

void take_boss(const PL_NODE& boss) {
  pl.has_boss = true;
  pl.boss = boss;
  pl.passing_over = false;
  console("TALVENS: Processing Boss: %d:%d/%d", boss.zone, boss.net, boss.node);
}

void unreadable_boss(std::string_view field) {
  pl.has_boss = false;
  pl.passing_over = true;
  console("TALVENS: Unreadable Boss: %.*s", static_cast<int>(field.size()), field.data());
}

// The zone of a fake net's boss: that of the file's last Zone entry, or
// failing it (or when it is 0) this system's own.
std::int16_t fake_net_zone() {
  if (pl.zone != UNKNOWN && pl.zone != 0) return pl.zone;
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  split(system_address, zone, net, node, point);
  return zone >= 1 ? zone : UNKNOWN;
}

// A Zone, Region or Host entry opens a new part of the list: no node and no
// boss are in force after it.
void open_part(std::int16_t zone, std::int16_t net) {
  pl.zone = zone;
  pl.net = net;
  pl.node = UNKNOWN;
  pl.has_boss = false;
  pl.passing_over = false;
}

void add_point(std::string_view sysop, const PL_NODE& node, std::int16_t point) {
  char address[32];
  const int length =
      std::snprintf(address, sizeof address, "%d:%d/%d.%d", node.zone, node.net, node.node, point);
  add_to_list(sysop, std::string_view(address, static_cast<std::size_t>(length)));
}

// Entries that list a system, compared case-sensitively as in nodelists.
constexpr std::string_view PL_ENTRIES[] = {",", "Hub,", "Pvt,", "Hold,", "Down,", "Point,"};
constexpr std::string_view POINT = "Point,";

constexpr NL_READER POINTLIST_READER = {
    .spill_notice = "TALVENS: Not Enough Free Memory, Writing Temp File",
    .alloc_line = "TALVENS: Error: Unable To Allocate Buffer Memory In Process Pointlist",
    .alloc_code = EXIT_POINTLIST_ALLOC,
    .open_line = "TALVENS: Error: Unable To Open Pointlist %.*s In Process Pointlist",
    .open_code = EXIT_POINTLIST_OPEN,
    .attach_line = "TALVENS: Error: Unable To Attach Buffer To Pointlist In Process Pointlist",
    .attach_code = EXIT_POINTLIST_ATTACH,
    .close_line = "TALVENS: Error: Unable To Close Pointlist %.*s In Process Pointlist",
    .close_code = EXIT_POINTLIST_CLOSE,
};

}  // namespace

void pl_start_file() { pl = PL_STATE{}; }

void process_pl_line(std::string_view line) {
  if (user_debug)
    console("TALVENS: Debug: process_pl_line (%.*s)", static_cast<int>(line.size()), line.data());
  if (begins_blind(line, "Boss,")) {
    const std::string_view field = field_of(line, 2);
    PL_NODE boss;
    if (read_boss(field, boss))
      take_boss(boss);
    else
      unreadable_boss(field);
    return;
  }
  if (line.starts_with("Zone,")) {
    const std::int16_t zone = read_pl_number(field_of(line, 2));
    open_part(zone, zone);
    return;
  }
  if (line.starts_with("Region,")) {
    open_part(pl.zone, read_pl_number(field_of(line, 2)));
    return;
  }
  if (line.starts_with("Host,")) {
    open_part(pl.zone, read_pl_number(field_of(line, 2)));
    const std::string_view system = field_of(line, 3);
    PL_NODE boss;
    if (read_net_node(system, boss)) {
      boss.zone = fake_net_zone();
      if (boss.zone != UNKNOWN)
        take_boss(boss);
      else
        unreadable_boss(system);
    }
    return;
  }

  bool entry = false;
  for (std::string_view keyword : PL_ENTRIES) entry = entry || line.starts_with(keyword);
  NL_FIELDS fields;
  if (!entry || pl.passing_over || !read_nl_fields(line, fields)) return;
  const std::int16_t number = read_pl_number(fields.number);
  if (pl.has_boss) {
    if (number >= 1) add_point(fields.sysop_text(), pl.boss, number);
  } else if (line.starts_with(POINT)) {
    if (number >= 1 && pl.zone != UNKNOWN && pl.net != UNKNOWN && pl.node != UNKNOWN)
      add_point(fields.sysop_text(), {pl.zone, pl.net, pl.node}, number);
  } else {
    pl.node = number;
  }
}

namespace {

// The key under which a week's pointlists compete: the name less its last
// three characters, case-blind.
std::string week_kind(std::string_view name) {
  std::string kind(name.substr(0, name.size() - 3));
  for (char& c : kind) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
  return kind;
}

}  // namespace

void process_pointlist(std::string_view filespec) {
  if (user_debug) console_text("TALVENS: Debug: process_pointlist (%.*s)", filespec);
  console_text("TALVENS: Processing Filespec %.*s", filespec);

  char* pl_buf = use_buffers ? nl_buffer(POINTLIST_READER) : nullptr;

  // The found names are opened from the directory the search covered.
  PATH_PARTS parts;
  split_path(filespec, parts);
  char line[NL_TOKEN_MAX + 1];
  // Of a week's lists of one name but for their last three characters
  // (POINTS.362 and POINTS.003) only the newest is read.
  std::vector<std::size_t> weekly;
  std::size_t matches = 0;
  const auto read_pointlist = [&](const std::string& path, const FIND_DATA& found) {
    if (matches == 0) weekly = newest_weekly_lists(parts, found.matches, week_kind);
    const std::size_t match = matches++;
    if (weekly[match] != NOT_WEEKLY && weekly[match] != match) return;
    console("TALVENS: Pointlist File %s", path.c_str());
    NL_INPUT pointlist;
    if (!nl_open(pointlist, path, POINTLIST_READER, pl_buf)) return;
    pl_start_file();
    for (int length; (length = read_nl_token(pointlist, line)) >= 0;)
      process_pl_line(std::string_view(line, static_cast<std::size_t>(length)));
    nl_close(pointlist, EXIT_POINTLIST_CLOSE);
  };
  walk_matches(filespec, parts.drive + parts.dir, read_pointlist);
  mem_free(pl_buf);
}

}  // namespace talvens
