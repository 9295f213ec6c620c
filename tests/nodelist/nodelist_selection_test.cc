// The nodelist keyword end to end: the choice of the file, positioning at a
// zone, region or net, the tokens read, and the failures that end the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

using NAMES = std::vector<std::pair<std::string, std::string>>;

// Each line ended by CR LF, then Ctrl-Z.
std::string nodelist_text(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + "\r\n";
  return text + "\x1a";
}

// The user list file holding `names` (surname first), in the list's
// case-blind order (the names here are plain ASCII).
std::string list_of(NAMES names) {
  auto blind = [](unsigned char x, unsigned char y) { return std::toupper(x) < std::toupper(y); };
  std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                        b.first.end(), blind);
  });
  std::string file;
  for (const auto& [name, address] : names) file += list_line(name, address);
  return file;
}

// The lines of the run driver and of the choice for one nodelist line.
std::vector<std::string> opening(const std::string& spec, const std::string& file,
                                 const std::string& numbers) {
  return {"TALVENS: Nodelist: " + spec, "TALVENS: Using " + numbers,
          "TALVENS: Nodelist Spec: " + spec, "TALVENS: Nodelist File Is: " + file};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The end of a successful run, with or without a list written.
std::string ending(bool written) {
  std::vector<std::string> end = {"TALVENS: Memory Left: #", "TALVENS: Writing File talvens.lst"};
  if (!written) end.push_back("TALVENS: Warning: Nothing Written To File talvens.lst, Deleting");
  end.push_back("TALVENS: Succesful Completion Of Program");
  end.push_back("TALVENS: Exiting with errorlevel 0");
  return lines(end);
}

RunResult run_config(const ScratchDir& dir, const std::string& config) {
  dir.write("talvens.cfg", config);
  return run_talvens(dir.path(), {"talvens.cfg"});
}

// Three zones, zone 10 before zone 1, and in zone 1 net 240 before net 24,
// so that a search for zone 1 or net 24 that matched only the beginning of
// a number would stop too early.
const std::string WORLD = nodelist_text({
    ";A Test Network Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000",
    ";S This list is made up for the tests, Region, and Host, in it are words",
    "Zone,10,Zone_Ten,Far_Away,Tia_Ten,-Unpublished-,300,CM",
    ",1,Ten_One,Far_Away,Udo_Ten,-Unpublished-,300,CM",
    "Zone,1,North,Somewhere,Nora_North,1-555-0100,9600,CM",
    ",1,North_One,Somewhere,Nils_North,1-555-0101,9600,CM",
    "Region,10,West,Somewhere,Rita_West,1-555-0110,9600,CM",
    "Host,240,Net_240,Town,Hugh_Forty,1-555-0240,9600,CM",
    ",1,Node_One,Town,Olga_Forty,1-555-0241,9600,CM",
    "Host,24,Net_24,Village,Hank_Four,1-555-0024,9600,CM",
    "Hub,100,Hub,Village,Hugo_Hub,1-555-0025,9600,CM",
    ",5,Node,Village,Pia_Five,1-555-0026,9600,CM",
    "Pvt,6,Private,Village,Paul_Private,-Unpublished-,9600,",
    "Hold,7,Held,Village,Hilda_Hold,1-555-0027,9600,CM",
    "Down,8,Down,Village,Dora_Down,1-555-0028,9600,CM",
    "hub,9,Lower,Village,Lou_Lower,1-555-0029,9600,CM",
    "Region,11,East,Somewhere,Eric_East,1-555-0111,9600,CM",
    "Host,24,Other_24,City,Otto_Other,1-555-1024,9600,CM",
    "Zone,2,Europe,Somewhere,Emma_Europe,-Unpublished-,300,CM",
    "Region,24,Germany,Somewhere,Gerd_Region,49-1-1,9600,CM",
    ",3,Regional,Somewhere,Rudi_Regional,49-1-3,9600,CM",
    "Host,2448,Net_2448,Town,Heinz_Host,49-2-1,9600,CM",
    ",21,Node_21,Town,Hans_Schmidt,49-2-21,9600,CM,XA,V32b, V42b",
    "Host,2449,Net_2449,Town,Karl_Next,49-3-1,9600,CM",
    "Region,25,Austria,Somewhere,Rolf_Next,43-1-1,9600,CM",
});

const NAMES ZONE_1_REGION_10_NET_24 = {
    {"Four, Hank", "1:24/0"},    {"Hub, Hugo", "1:24/100"},  {"Five, Pia", "1:24/5"},
    {"Private, Paul", "1:24/6"}, {"Hold, Hilda", "1:24/7"}, {"Down, Dora", "1:24/8"},
};
const NAMES ZONE_1_REST = {
    {"North, Nora", "1:1/0"},   {"North, Nils", "1:1/1"}, {"West, Rita", "1:10/0"},
    {"Forty, Hugh", "1:240/0"}, {"Forty, Olga", "1:240/1"}, {"East, Eric", "1:11/0"},
    {"Other, Otto", "1:24/0"},
};
const NAMES ZONE_2_REGION_24_NET_2448 = {{"Host, Heinz", "2:2448/0"},
                                         {"Schmidt, Hans", "2:2448/21"}};
const NAMES ZONE_2_REGION_24_REST = {{"Region, Gerd", "2:24/0"},
                                     {"Regional, Rudi", "2:24/3"},
                                     {"Next, Karl", "2:2449/0"}};
const NAMES ZONE_2_REST = {{"Europe, Emma", "2:2/0"}, {"Next, Rolf", "2:25/0"}};
const NAMES ZONE_10 = {{"Ten, Tia", "10:10/0"}, {"Ten, Udo", "10:10/1"}};

NAMES operator+(NAMES a, const NAMES& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The comment word "Region," shows no number.
const std::vector<std::string> SKIP_TO_ZONE_2 = {
    "TALVENS: Skipping Region: 0",  "TALVENS: Skipping Zone: 10",   "TALVENS: Skipping Zone: 1", "TALVENS: Skipping Region: 10",
    "TALVENS: Skipping Region: 11", "TALVENS: Found Zone: 2",
};

TEST(NodelistSelection, PositionsAtTheRequestedSectionAndGathersIt) {
  const NAMES zone_1 = ZONE_1_REGION_10_NET_24 + ZONE_1_REST;
  const NAMES zone_2 = ZONE_2_REGION_24_NET_2448 + ZONE_2_REGION_24_REST + ZONE_2_REST;
  static const struct {
    const char* numbers;
    bool buffers;
    std::vector<std::string> answer;  // after the opening lines
    NAMES names;
  } cases[] = {
      {"0 0 0", true,
       {"TALVENS: Processing Zone: 10", "TALVENS: Processing Zone: 1",
        "TALVENS: Processing Region: 10", "TALVENS: Processing Net: 240",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Region: 11",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Zone: 2",
        "TALVENS: Processing Region: 24", "TALVENS: Processing Net: 2448",
        "TALVENS: Processing Net: 2449", "TALVENS: Processing Region: 25"},
       ZONE_10 + zone_1 + zone_2},
      // Without a zone, region and net are not looked for.
      {"0 24 2448", false,
       {"TALVENS: Processing Zone: 10", "TALVENS: Processing Zone: 1",
        "TALVENS: Processing Region: 10", "TALVENS: Processing Net: 240",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Region: 11",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Zone: 2",
        "TALVENS: Processing Region: 24", "TALVENS: Processing Net: 2448",
        "TALVENS: Processing Net: 2449", "TALVENS: Processing Region: 25"},
       ZONE_10 + zone_1 + zone_2},
      // Zone 10 comes first and is not zone 1.
      {"1 0 0", false,
       {"TALVENS: Skipping Region: 0", "TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Processing Zone: 1",
        "TALVENS: Processing Region: 10", "TALVENS: Processing Net: 240",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Region: 11",
        "TALVENS: Processing Net: 24"},
       zone_1},
      // Net 240 comes first and is not net 24; Host entries passed print
      // nothing.
      {"1 10 24", true,
       {"TALVENS: Skipping Region: 0", "TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Found Region: 10",
        "TALVENS: Found Net: 24", "TALVENS: Processing Net: 24"},
       ZONE_1_REGION_10_NET_24},
      {"2 24 0", false,
       SKIP_TO_ZONE_2 + std::vector<std::string>{"TALVENS: Found Region: 24",
                                                 "TALVENS: Processing Region: 24",
                                                 "TALVENS: Processing Net: 2448",
                                                 "TALVENS: Processing Net: 2449"},
       ZONE_2_REGION_24_NET_2448 + ZONE_2_REGION_24_REST},
      {"2 24 2448", false,
       SKIP_TO_ZONE_2 + std::vector<std::string>{"TALVENS: Found Region: 24",
                                                 "TALVENS: Found Net: 2448",
                                                 "TALVENS: Processing Net: 2448"},
       ZONE_2_REGION_24_NET_2448},
      // A net without its region is ignored.
      {"2 0 250", false,
       SKIP_TO_ZONE_2 + std::vector<std::string>{"TALVENS: Processing Zone: 2",
                                                 "TALVENS: Processing Region: 24",
                                                 "TALVENS: Processing Net: 2448",
                                                 "TALVENS: Processing Net: 2449",
                                                 "TALVENS: Processing Region: 25"},
       zone_2},
      {"3 0 0", false,
       {"TALVENS: Skipping Region: 0", "TALVENS: Skipping Zone: 10", "TALVENS: Skipping Zone: 1",
        "TALVENS: Skipping Region: 10", "TALVENS: Skipping Region: 11",
        "TALVENS: Skipping Zone: 2", "TALVENS: Skipping Region: 24",
        "TALVENS: Skipping Region: 25", "TALVENS: Unable to find zone 3 in nodelist NODELIST.001"},
       {}},
      // Region 24 lies in zone 2 only: the search ends at the Zone entry.
      {"1 24 0", false,
       {"TALVENS: Skipping Region: 0", "TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Skipping Region: 10",
        "TALVENS: Skipping Region: 11",
        "TALVENS: Unable to find region 24 in zone 1 in nodelist NODELIST.001"},
       {}},
      // Net 240 lies in region 10 only; net 2448 in zone 2 only.
      {"1 11 240", false,
       {"TALVENS: Skipping Region: 0", "TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Skipping Region: 10",
        "TALVENS: Found Region: 11",
        "TALVENS: Unable to find net 240 in region 11 in zone 1 in nodelist NODELIST.001"},
       {}},
      {"1 10 2448", false,
       {"TALVENS: Skipping Region: 0", "TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Found Region: 10",
        "TALVENS: Unable to find net 2448 in region 10 in zone 1 in nodelist NODELIST.001"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numbers);
    ScratchDir dir;
    dir.write("NODELIST.001", WORLD);
    const std::string config =
        std::string(c.buffers ? "buffers on\r\n" : "") + "nodelist nodelist.* " + c.numbers + "\r\n";
    RunResult run = run_config(dir, config);
    EXPECT_EQ(run.status, 0);
    int z = 0, r = 0, n = 0;
    std::sscanf(c.numbers, "%d %d %d", &z, &r, &n);
    const std::string using_line =
        "Zone: " + std::to_string(z) + " Region: " + std::to_string(r) + " Net: " + std::to_string(n);
    EXPECT_EQ(mask(run.transcript),
              banner() +
                  lines((c.buffers ? std::vector<std::string>{"TALVENS: Buffering is ON"}
                                   : std::vector<std::string>{}) +
                        opening("nodelist.*", "NODELIST.001", using_line) + c.answer) +
                  ending(!c.names.empty()));
    std::map<std::string, std::string> files = {{"talvens.cfg", config}, {"NODELIST.001", WORLD}};
    if (!c.names.empty()) files["talvens.lst"] = list_of(c.names);
    EXPECT_EQ(dir.files(), files);
  }
}

}  // namespace
}  // namespace talvens::test
