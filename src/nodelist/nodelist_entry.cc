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
}

namespace {

enum class NL_KIND { node, host, region, zone };

struct NL_KEYWORD {
  std::string_view text;  // compared case-sensitively, comma included
  NL_KIND kind;
};

constexpr NL_KEYWORD NL_KEYWORDS[] = {
    {",", NL_KIND::node},         {"Hub,", NL_KIND::node},  {"Pvt,", NL_KIND::node},
    {"Hold,", NL_KIND::node},     {"Down,", NL_KIND::node}, {"Host,", NL_KIND::host},
    {"Region,", NL_KIND::region}, {"Zone,", NL_KIND::zone},
};

void set_text(char (&to)[NL_NUMBER_MAX + 1], std::string_view from) {
  std::memcpy(to, from.data(), from.size());
  to[from.size()] = '\0';
}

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

void process_nl_line(std::string_view line) {
  if (user_debug)
    console("TALVENS: Debug: process_nl_line (%.*s)", static_cast<int>(line.size()), line.data());
  const NL_KEYWORD* keyword = nullptr;
  for (const NL_KEYWORD& k : NL_KEYWORDS) {
    if (line.starts_with(k.text)) {
      keyword = &k;
      break;
    }
  }
  if (keyword == nullptr) return;

  NL_FIELDS fields;
  if (!read_nl_fields(line, fields)) return;
  const std::string_view proc_nl_number = fields.number;
  const std::string_view sysop = fields.sysop_text();

  // Three numbers of up to NL_NUMBER_MAX characters and two separators.  An
  // address longer than the store accepts goes to it whole, to be refused
  // there, rather than cut into another address.
  char nodenumstr[3 * NL_NUMBER_MAX + 2 + 1];
  std::size_t length = 0;
  const int shown = static_cast<int>(proc_nl_number.size());
  switch (keyword->kind) {
    case NL_KIND::zone:
      length = join(nodenumstr, {proc_nl_number, ":", proc_nl_number, "/0"});
      set_text(proc_nl_zone, proc_nl_number);
      set_text(proc_nl_net, proc_nl_number);
      console("TALVENS: Processing Zone: %.*s", shown, proc_nl_number.data());
      break;
    case NL_KIND::region:
      length = join(nodenumstr, {proc_nl_zone, ":", proc_nl_number, "/0"});
      set_text(proc_nl_net, proc_nl_number);
      console("TALVENS: Processing Region: %.*s", shown, proc_nl_number.data());
      break;
    case NL_KIND::host:
      length = join(nodenumstr, {proc_nl_zone, ":", proc_nl_number, "/0"});
      set_text(proc_nl_net, proc_nl_number);
      console("TALVENS: Processing Net: %.*s", shown, proc_nl_number.data());
      break;
    case NL_KIND::node:
      length = join(nodenumstr, {proc_nl_zone, ":", proc_nl_net, "/", proc_nl_number});
      break;
  }
  add_to_list(sysop, std::string_view(nodenumstr, length));
}

}  // namespace talvens
