// Nodelist entries: the keyword, the number and the sysop name of one token,
// the address built from the zone and net in force, and the tracking of
// that zone and net as Zone, Region and Host entries go by.

#include <cstring>

#include "nodelist/nodelist.h"
#include "userlist/userlist.h"

namespace talvens {

char proc_nl_zone[NL_NUMBER_MAX + 1];
char proc_nl_net[NL_NUMBER_MAX + 1];

void nodelist_reset() {
  proc_nl_zone[0] = proc_nl_net[0] = '\0';
  pl_start_file();
  nodediff_spec.clear();
}

namespace {

struct NL_KEYWORD {
  std::string_view text;  // compared case-sensitively, comma included
  NL_KIND kind;
};

constexpr NL_KEYWORD NL_KEYWORDS[] = {
    {",", NL_KIND::node},         {"Hub,", NL_KIND::node},  {"Pvt,", NL_KIND::node},
    {"Hold,", NL_KIND::node},     {"Down,", NL_KIND::node}, {"Host,", NL_KIND::host},
    {"Region,", NL_KIND::region}, {"Zone,", NL_KIND::zone},
};

// Joins the parts into `out`; `out` holds every join of three numbers of
// NL_NUMBER_MAX characters.
std::size_t join(char* out, std::initializer_list<std::string_view> parts) {
  std::size_t length = 0;
  for (std::string_view part : parts) {
    std::memcpy(out + length, part.data(), part.size());
    length += part.size();
  }
  return length;
}

}  // namespace

bool read_nl_fields(std::string_view line, NL_FIELDS& fields) {
  // Fields 1 to 5, each ended by a ','.  A token in which field 5 is not
  // ended (a stray word such as "Zone,") is no entry and is passed over.
  std::string_view field[5];
  std::string_view rest = line;
  for (std::string_view& f : field) {
    std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return false;
    f = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
  }
  if (field[1].size() > NL_NUMBER_MAX || field[4].size() > NL_SYSOP_MAX) return false;
  fields.number = field[1];
  for (std::size_t i = 0; i < field[4].size(); ++i)
    fields.sysop[i] = field[4][i] == '_' ? ' ' : field[4][i];
  fields.sysop_length = field[4].size();
  return true;
}

void set_tracked(char (&to)[NL_NUMBER_MAX + 1], std::string_view number) {
  std::memcpy(to, number.data(), number.size());
  to[number.size()] = '\0';
}

bool read_nl_entry(std::string_view line, NL_ENTRY& entry) {
  for (const NL_KEYWORD& k : NL_KEYWORDS) {
    if (line.starts_with(k.text)) {
      entry.kind = k.kind;
      return read_nl_fields(line, entry.fields);
    }
  }
  return false;
}

std::size_t nl_address(char (&out)[NL_ADDRESS_ROOM], NL_KIND kind, std::string_view zone,
                       std::string_view net, std::string_view number) {
  // An address longer than the store accepts goes to it whole, to be
  // refused there, rather than cut into another address.
  switch (kind) {
    case NL_KIND::zone:
      return join(out, {number, ":", number, "/0"});
    case NL_KIND::region:
    case NL_KIND::host:
      return join(out, {zone, ":", number, "/0"});
    case NL_KIND::node:
      break;
  }
  return join(out, {zone, ":", net, "/", number});
}

void show_nl_entry(NL_KIND kind, std::string_view number) {
  const char* what = kind == NL_KIND::zone ? "Zone" : kind == NL_KIND::region ? "Region" : "Net";
  if (kind != NL_KIND::node)
    console("TALVENS: Processing %s: %.*s", what, static_cast<int>(number.size()), number.data());
}

void process_nl_line(std::string_view line) {
  if (user_debug)
    console("TALVENS: Debug: process_nl_line (%.*s)", static_cast<int>(line.size()), line.data());
  NL_ENTRY entry;
  if (!read_nl_entry(line, entry)) return;
  const std::string_view number = entry.fields.number;
  char address[NL_ADDRESS_ROOM];
  const std::size_t length = nl_address(address, entry.kind, proc_nl_zone, proc_nl_net, number);
  if (entry.kind == NL_KIND::zone) set_tracked(proc_nl_zone, number);
  if (entry.kind != NL_KIND::node) set_tracked(proc_nl_net, number);
  show_nl_entry(entry.kind, number);
  add_to_list(entry.fields.sysop_text(), std::string_view(address, length));
}

}  // namespace talvens
