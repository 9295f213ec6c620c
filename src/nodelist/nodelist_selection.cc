// Choosing the nodelist file, positioning it at the requested zone, region
// or net, and handing the tokens of that section to the entry parser.

#include <cstdio>
#include <map>

#include "base/base.h"
#include "nodelist/nodelist.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

// Whether `token` begins with the search text `start` ("Zone,2") and the
// number ends there: "Zone,2," and "Zone,2" match, "Zone,24" does not.
bool begins_with_number(std::string_view token, std::string_view start) {
  return begins_blind(token, start) &&
         (token.size() == start.size() || !is_digit(token[start.size()]));
}

// The integer after the keyword of `token`; 0 when none follows it.
std::int16_t number_after(std::string_view token, std::size_t keyword_length) {
  std::string_view text = token.substr(keyword_length);
  std::int16_t value = 0;
  if (!scan_int16(text, value)) value = 0;
  return value;
}

void set_decimal(char (&to)[NL_NUMBER_MAX + 1], std::int16_t value) {
  std::snprintf(to, sizeof to, "%d", value);
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether a match is a week's list: its name ends in three digits, or in a
// letter and two digits when it is an archive (NODELIST.Z62).
bool is_weekly_list(const PATH_PARTS& parts, std::string_view name) {
  if (name_ends_in_three_digits(name)) return true;
  if (name.size() < 3 || !is_letter(name[name.size() - 3]) || !is_digit(name[name.size() - 2]) ||
      !is_digit(name[name.size() - 1]))
    return false;
  char first[ARCHIVE_SNIFF_BYTES];
  const std::size_t length =
      file_first_bytes(parts.drive + parts.dir + std::string(name), first, sizeof first);
  return sniff_archive(std::string_view(first, length)).kind != ARCHIVE_KIND::plain;
}

// The only match of `filespec`, or among several the one last modified of
// the week's lists, all of one kind.  False (after its line) when there is
// none.
bool choose_nodelist(std::string_view filespec, const PATH_PARTS& parts, std::string& found) {
  FIND_DATA ffblk;
  if (!find_first(filespec, ffblk)) {
    console("TALVENS: Unable To Find %.*s", static_cast<int>(filespec.size()), filespec.data());
    return false;
  }
  if (ffblk.matches.size() == 1) {
    found = ffblk.name;
    return true;
  }
  for (std::size_t read : newest_weekly_lists(parts, ffblk.matches,
                                              [](std::string_view) { return std::string(); })) {
    if (read != NOT_WEEKLY) {
      found = ffblk.matches[read].name;
      return true;
    }
  }
  console("TALVENS: Unable To Find %s%s%s.nnn", parts.drive.c_str(), parts.dir.c_str(),
          parts.name.c_str());
  return false;
}

constexpr std::string_view ZONE = "Zone,", REGION = "Region,", HOST = "Host,";

// The token being looked at, read one after the other from the nodelist.
struct NL_TOKENS {
  NL_INPUT* nodelist;
  char line[NL_TOKEN_MAX + 1] = "";
  int length = 0;
  bool at_hand = false;  // a token was read since the start
  bool next() { return at_hand = (length = read_nl_token(*nodelist, line)) >= 0; }
  std::string_view token() const { return {line, static_cast<std::size_t>(length)}; }
  // Back to the file's start, with no token at hand.
  void start_over() {
    nl_rewind(*nodelist);
    at_hand = false;
  }
};

// The nodelist being read: the file, the diffs applied to it, and the
// buffer its stream reads through.
struct NL_OPEN {
  NL_INPUT base;
  NL_CHAIN chain;
  char* nl_buf = nullptr;
};

// The zone, region and net asked for, after a region without its zone and a
// net without its region have been dropped (0: not asked for).
struct NL_REQUEST {
  std::int16_t zone;
  std::int16_t region;
  std::int16_t net;
};

// One of the searches that position the nodelist, in the order they run:
// each goes on from the token at which the one before it stopped.
struct NL_SEARCH {
  std::int16_t NL_REQUEST::*number;  // what it looks for; 0 skips the search
  std::string_view keyword;          // the entry it looks for, before its number
  bool seeds_zone = false;           // the number also becomes the tracked zone
  bool ends_at_zone = false;         // a Zone entry on the way ends it unfound
  bool ends_at_region = false;       // and so does a Region entry
  bool shows_zones = false;          // Zone entries passed give Skipping lines
  bool shows_regions = false;        // and so do Region entries
  // Not finding it in a file without a single Zone entry (a net or region
  // segment) is no failure: the whole file is taken to lie in the zone.
  void (*in_segment)(std::int16_t number) = nullptr;
  void (*found)(std::int16_t shown);
  void (*not_found)(const NL_REQUEST& request, const char* nl_path);
  EXIT_CODE close_code;  // a failed close after it was not found
};

// Before a search reads on, its number becomes the tracked net (and for a
// zone the tracked zone as well): entries met before the section's first
// Zone, Region or Host entry is processed are addressed with the numbers
// asked for, the last search's net prevailing.
constexpr NL_SEARCH NL_SEARCHES[] = {
    {.number = &NL_REQUEST::zone,
     .keyword = ZONE,
     .seeds_zone = true,
     .shows_zones = true,
     .shows_regions = true,
     .in_segment =
         [](std::int16_t number) { console("TALVENS: No Zone Entries, Using Zone %d", number); },
     .found = [](std::int16_t shown) { console("TALVENS: Found Zone: %d", shown); },
     .not_found =
         [](const NL_REQUEST& request, const char* nl_path) {
           console("TALVENS: Unable to find zone %d in nodelist %s", request.zone, nl_path);
         },
     .close_code = EXIT_NODELIST_CLOSE_NO_ZONE},
    {.number = &NL_REQUEST::region,
     .keyword = REGION,
     .ends_at_zone = true,
     .shows_regions = true,
     .found = [](std::int16_t shown) { console("TALVENS: Found Region: %d", shown); },
     .not_found =
         [](const NL_REQUEST& request, const char* nl_path) {
           console("TALVENS: Unable to find region %d in zone %d in nodelist %s", request.region,
                   request.zone, nl_path);
         },
     .close_code = EXIT_NODELIST_CLOSE_NO_REGION},
    {.number = &NL_REQUEST::net,
     .keyword = HOST,
     .ends_at_zone = true,
     .ends_at_region = true,
     .found = [](std::int16_t shown) { console("TALVENS: Found Net: %d", shown); },
     .not_found =
         [](const NL_REQUEST& request, const char* nl_path) {
           console("TALVENS: Unable to find net %d in region %d in zone %d in nodelist %s",
                   request.net, request.region, request.zone, nl_path);
         },
     .close_code = EXIT_NODELIST_CLOSE_NO_NET},
};

// Reads on until a token begins with `start`; false at the end of the file
// or at an entry that closes the zone or region searched.  `met_zone` tells
// whether a Zone entry (in any case) was met on the way.
bool seek_section(NL_TOKENS& nl, std::string_view start, const NL_SEARCH& search, bool& met_zone) {
  while (nl.next()) {
    const std::string_view token = nl.token();
    if (begins_with_number(token, start)) return true;
    if (begins_blind(token, ZONE)) {
      met_zone = true;
      if (search.ends_at_zone) return false;
      if (search.shows_zones)
        console("TALVENS: Skipping Zone: %d", number_after(token, ZONE.size()));
    } else if (begins_blind(token, REGION)) {
      if (search.ends_at_region) return false;
      if (search.shows_regions)
        console("TALVENS: Skipping Region: %d", number_after(token, REGION.size()));
    }
  }
  return false;
}

void close_nodelist(NL_OPEN& open, EXIT_CODE code) {
  close_nodediffs(open.chain);
  nl_close(open.base, code);
  mem_free(open.nl_buf);
}

// Runs the searches that `request` calls for.  False when one finds
// nothing: its line is printed and the file closed.
bool position_nodelist(NL_TOKENS& nl, const NL_REQUEST& request, const std::string& nl_path,
                       NL_OPEN& open) {
  for (const NL_SEARCH& search : NL_SEARCHES) {
    const std::int16_t number = request.*search.number;
    if (number == 0) continue;
    char start[16];  // the search text, such as "Zone,2"
    std::snprintf(start, sizeof start, "%.*s%d", static_cast<int>(search.keyword.size()),
                  search.keyword.data(), number);
    if (search.seeds_zone) set_decimal(proc_nl_zone, number);
    set_decimal(proc_nl_net, number);
    bool met_zone = false;
    if (!seek_section(nl, start, search, met_zone)) {
      nl_check(*nl.nodelist);
      if (search.in_segment != nullptr && !met_zone) {
        search.in_segment(number);
        nl.start_over();
        continue;
      }
      search.not_found(request, nl_path.c_str());
      close_nodelist(open, search.close_code);
      return false;
    }
    search.found(number_after(nl.token(), search.keyword.size()));
  }
  return true;
}

// Whether `token` ends the section asked for: an entry of the kind of a
// search that ran.
bool ends_section(std::string_view token, const NL_REQUEST& request) {
  for (const NL_SEARCH& search : NL_SEARCHES)
    if (request.*search.number != 0 && begins_blind(token, search.keyword)) return true;
  return false;
}

}  // namespace

std::vector<std::size_t> newest_weekly_lists(const PATH_PARTS& parts,
                                             const std::vector<FIND_DATA::MATCH>& matches,
                                             std::string (*kind)(std::string_view name)) {
  std::vector<std::size_t> read(matches.size(), NOT_WEEKLY);
  std::vector<std::string> kinds(matches.size());
  std::map<std::string, std::size_t> newest;  // of each kind
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (!is_weekly_list(parts, matches[i].name)) continue;
    read[i] = i;
    kinds[i] = kind(matches[i].name);
    auto [at, first] = newest.try_emplace(kinds[i], i);
    if (!first && matches[i].modified > matches[at->second].modified) at->second = i;
  }
  for (std::size_t i = 0; i < matches.size(); ++i)
    if (read[i] != NOT_WEEKLY) read[i] = newest[kinds[i]];
  return read;
}

void process_nodelist(std::string_view filespec, std::int16_t zone, std::int16_t region,
                      std::int16_t net, const NL_PIECING& piecing) {
  const int spec_length = static_cast<int>(filespec.size());
  if (user_debug)
    console("TALVENS: Debug: process_nodelist (%.*s, %d, %d, %d)", spec_length, filespec.data(),
            zone, region, net);
  console("TALVENS: Nodelist Spec: %.*s", spec_length, filespec.data());

  PATH_PARTS parts;
  split_path(filespec, parts);
  std::string found;
  if (!choose_nodelist(filespec, parts, found)) return;
  const std::string nl_path = parts.drive + parts.dir + found;
  console("TALVENS: Nodelist File Is: %s", nl_path.c_str());

  NL_OPEN open;
  if (use_buffers) open.nl_buf = nl_buffer(NODELIST_READER);
  if (!nl_open(open.base, nl_path, NODELIST_READER, open.nl_buf)) {
    mem_free(open.nl_buf);
    return;
  }
  // The list as the diffs that verify make it.
  NL_INPUT& nodelist = apply_nodediffs(open.base, open.chain);

  NL_REQUEST request = {zone, region, net};
  if (request.zone == 0) request.region = 0;
  if (request.region == 0) request.net = 0;
  NL_TOKENS nl{&nodelist};
  if (!position_nodelist(nl, request, nl_path, open)) return;

  // The Zone, Region or Host entry at which the search stopped opens the
  // section, so its coordinator or host is gathered too.  A segment read as
  // a whole zone starts again at its first token.
  if (request.zone != 0 && nl.at_hand) process_nl_line(nl.token());
  process_nl_section(
      nodelist,
      [](std::string_view token, const void* context) {
        return ends_section(token, *static_cast<const NL_REQUEST*>(context));
      },
      &request, piecing);
  nl_check(nodelist);
  close_nodelist(open, EXIT_NODELIST_CLOSE);
}

}  // namespace talvens
