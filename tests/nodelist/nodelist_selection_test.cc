// The nodelist keyword end to end: the choice of the file, positioning at a
// zone, region or net, the tokens read, and the failures that end the run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/base.h"
#include "nodelist/nodelist.h"
#include "nodelist/nodelist_fixtures.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

// The lines of the run driver and of the choice for one nodelist line;
// `numbers` are zone, region and net as the configuration line gives them.
std::vector<std::string> opening(const std::string& filespec, const std::string& file,
                                 const char* numbers) {
  int zone = 0, region = 0, net = 0;
  std::sscanf(numbers, "%d %d %d", &zone, &region, &net);
  char using_line[80];
  std::snprintf(using_line, sizeof using_line, "TALVENS: Using Zone: %d Region: %d Net: %d", zone,
                region, net);
  return {"TALVENS: Nodelist: " + filespec, using_line, "TALVENS: Nodelist Spec: " + filespec,
          "TALVENS: Nodelist File Is: " + file};
}

// How a section is cut into the pieces read on several cores: as a run
// cuts it, a piece for each line, pieces that give up on lines over 40
// bytes (the rest is read token by token), and token by token throughout.
const struct {
  const char* what;
  std::size_t bytes, max;
} PIECINGS[] = {
    {"pieces as a run cuts them", 0, 0},
    {"a piece for each line", 1, 1 << 20},
    {"no piece over 40 bytes", 1, 40},
    {"token by token", 0, 1},
};

// Runs `nodelist <filespec> <numbers>`, after "buffers on" when `buffers`, over
// `text` written as NODELIST.001, and checks the whole transcript (`answer`
// after the opening lines) and every file left, the section cut in each of
// the PIECINGS.
void check_run(const std::string& text, const std::string& filespec, const char* numbers,
               bool buffers, const std::vector<std::string>& answer, const NAMES& names) {
  for (const auto& piecing : PIECINGS) {
    SCOPED_TRACE(piecing.what);
    ScratchDir dir;
    dir.write("NODELIST.001", text);
    const std::string config = std::string(buffers ? "buffers on\r\n" : "") + "nodelist " +
                               filespec + " " + numbers + "\r\n";
    dir.write("talvens.cfg", config);
    RunResult run = piecing.max == 0 ? run_talvens(dir.path(), {"talvens.cfg"})
                                     : run_in_child(dir.path(), {"talvens.cfg"}, {},
                                                    {piecing.bytes, piecing.max});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(mask(run.transcript),
              banner() +
                  lines((buffers ? std::vector<std::string>{"TALVENS: Buffering is ON"}
                                 : std::vector<std::string>{}) +
                        opening(filespec, "NODELIST.001", numbers) + answer) +
                  ending(!names.empty()));
    std::map<std::string, std::string> files = {{"talvens.cfg", config}, {"NODELIST.001", text}};
    if (!names.empty()) files["talvens.lst"] = list_of(names);
    EXPECT_EQ(dir.files(), files);
  }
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
    {"Four, Hank", "1:24/0"},    {"Hub, Hugo", "1:24/100"}, {"Five, Pia", "1:24/5"},
    {"Private, Paul", "1:24/6"}, {"Hold, Hilda", "1:24/7"}, {"Down, Dora", "1:24/8"},
};
const NAMES ZONE_1_REST = {
    {"North, Nora", "1:1/0"},   {"North, Nils", "1:1/1"},   {"West, Rita", "1:10/0"},
    {"Forty, Hugh", "1:240/0"}, {"Forty, Olga", "1:240/1"}, {"East, Eric", "1:11/0"},
    {"Other, Otto", "1:24/0"},
};
const NAMES ZONE_2_REGION_24_NET_2448 = {{"Host, Heinz", "2:2448/0"},
                                         {"Schmidt, Hans", "2:2448/21"}};
const NAMES ZONE_2_REGION_24_REST = {
    {"Region, Gerd", "2:24/0"}, {"Regional, Rudi", "2:24/3"}, {"Next, Karl", "2:2449/0"}};
const NAMES ZONE_2_REST = {{"Europe, Emma", "2:2/0"}, {"Next, Rolf", "2:25/0"}};
const NAMES ZONE_10 = {{"Ten, Tia", "10:10/0"}, {"Ten, Udo", "10:10/1"}};

// The words "Region," and "Host," of the comment line are passed over.
const std::vector<std::string> SKIP_TO_ZONE_2 = {
    "TALVENS: Skipping Zone: 10",   "TALVENS: Skipping Zone: 1", "TALVENS: Skipping Region: 10",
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
      {"0 0 0",
       true,
       {"TALVENS: Processing Zone: 10", "TALVENS: Processing Zone: 1",
        "TALVENS: Processing Region: 10", "TALVENS: Processing Net: 240",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Region: 11",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Zone: 2",
        "TALVENS: Processing Region: 24", "TALVENS: Processing Net: 2448",
        "TALVENS: Processing Net: 2449", "TALVENS: Processing Region: 25"},
       ZONE_10 + zone_1 + zone_2},
      // Without a zone, region and net are not looked for.
      {"0 24 2448",
       false,
       {"TALVENS: Processing Zone: 10", "TALVENS: Processing Zone: 1",
        "TALVENS: Processing Region: 10", "TALVENS: Processing Net: 240",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Region: 11",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Zone: 2",
        "TALVENS: Processing Region: 24", "TALVENS: Processing Net: 2448",
        "TALVENS: Processing Net: 2449", "TALVENS: Processing Region: 25"},
       ZONE_10 + zone_1 + zone_2},
      // Zone 10 comes first and is not zone 1.
      {"1 0 0",
       false,
       {"TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Processing Zone: 1",
        "TALVENS: Processing Region: 10", "TALVENS: Processing Net: 240",
        "TALVENS: Processing Net: 24", "TALVENS: Processing Region: 11",
        "TALVENS: Processing Net: 24"},
       zone_1},
      // Net 240 comes first and is not net 24; Host entries passed print
      // nothing.
      {"1 10 24",
       true,
       {"TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Found Region: 10",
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
      {"3 0 0",
       false,
       {"TALVENS: Skipping Zone: 10", "TALVENS: Skipping Zone: 1", "TALVENS: Skipping Region: 10",
        "TALVENS: Skipping Region: 11", "TALVENS: Skipping Zone: 2", "TALVENS: Skipping Region: 24",
        "TALVENS: Skipping Region: 25", "TALVENS: Unable to find zone 3 in nodelist NODELIST.001"},
       {}},
      // Region 24 lies in zone 2 only: the search ends at the Zone entry.
      {"1 24 0",
       false,
       {"TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Skipping Region: 10",
        "TALVENS: Skipping Region: 11",
        "TALVENS: Unable to find region 24 in zone 1 in nodelist NODELIST.001"},
       {}},
      // Net 240 lies in region 10 only; net 2448 in zone 2 only.
      {"1 11 240",
       false,
       {"TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Skipping Region: 10",
        "TALVENS: Found Region: 11",
        "TALVENS: Unable to find net 240 in region 11 in zone 1 in nodelist NODELIST.001"},
       {}},
      {"1 10 2448",
       false,
       {"TALVENS: Skipping Zone: 10", "TALVENS: Found Zone: 1", "TALVENS: Found Region: 10",
        "TALVENS: Unable to find net 2448 in region 10 in zone 1 in nodelist NODELIST.001"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numbers);
    check_run(WORLD, "nodelist.*", c.numbers, c.buffers, c.answer, c.names);
  }
}

TEST(NodelistSelection, ChoosesTheOnlyMatchOrTheNewestEndingInThreeDigits) {
  static const struct {
    const char* filespec;
    std::vector<std::string> files;   // each file's Zone entry tells which was read
    std::vector<std::string> answer;  // after the Nodelist Spec line
    std::vector<int> hours_old = {};  // of each file; none given: all of one time
  } cases[] = {
      {"NODELIST.*",
       {"NODELIST.ZIP"},
       {"TALVENS: Nodelist File Is: NODELIST.ZIP", "TALVENS: Processing Zone: 1"}},
      {"NODELIST.*",
       {"NODELIST.ABC", "NODELIST.123"},
       {"TALVENS: Nodelist File Is: NODELIST.123", "TALVENS: Processing Zone: 2"}},
      // The number's value does not count; on equal times the first in
      // directory order wins, and a newer name without digits is no match.
      {"nodelist.*",
       {"nodelist.200", "NODELIST.100", "NODELIST.ZIP"},
       {"TALVENS: Nodelist File Is: NODELIST.100", "TALVENS: Processing Zone: 2"},
       {5, 5, 0}},
      // Last week's list beside this week's, and the other way round.
      {"NODELIST.*",
       {"NODELIST.355", "NODELIST.362"},
       {"TALVENS: Nodelist File Is: NODELIST.362", "TALVENS: Processing Zone: 2"},
       {7 * 24, 0}},
      {"NODELIST.*",
       {"NODELIST.362", "NODELIST.355"},
       {"TALVENS: Nodelist File Is: NODELIST.355", "TALVENS: Processing Zone: 2"},
       {7 * 24, 0}},
      {"NODELIST.*",
       {"NODELIST.004", "NODELIST.123", "NODELIST.ABC", "NODELIST.045"},
       {"TALVENS: Nodelist File Is: NODELIST.123", "TALVENS: Processing Zone: 2"},
       {3, 2, 0, 3}},
      {"NODELIST.*", {"NODELIST.ABC", "NODELIST.DEF"}, {"TALVENS: Unable To Find NODELIST.nnn"}},
      {"NODELIST.*", {}, {"TALVENS: Unable To Find NODELIST.*"}},
      {"NODELIST.*", {"OTHER.123"}, {"TALVENS: Unable To Find NODELIST.*"}},
      {"nl\\NODELIST.*",
       {"nl/NODELIST.AB1", "nl/nodelist.x12"},
       {"TALVENS: Unable To Find nl\\NODELIST.nnn"}},
      {"nl\\NODELIST.*",
       {"nl/NODELIST.AB1", "nl/nodelist.312"},
       {"TALVENS: Nodelist File Is: nl\\nodelist.312", "TALVENS: Processing Zone: 2"}},
      // A name of fewer than three characters does not end in three digits.
      {"d/*", {"d/12", "d/4"}, {"TALVENS: Unable To Find d/*.nnn"}},
      {"d/*",
       {"d/12", "d/NL007"},
       {"TALVENS: Nodelist File Is: d/NL007", "TALVENS: Processing Zone: 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filespec + (" " + std::to_string(c.files.size())));
    ScratchDir dir;
    std::map<std::string, std::string> files;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      files[c.files[i]] = "Zone," + std::to_string(i + 1) + ",S,L,Nobody,-,300,\r\n";
      dir.write(c.files[i], files[c.files[i]]);
      const int hours = c.hours_old.empty() ? 1 : c.hours_old[i];
      std::filesystem::last_write_time(dir.at(c.files[i]), now - std::chrono::hours(hours));
    }
    const std::string config = "nodelist " + std::string(c.filespec) + " 0 0 0\r\n";
    files["talvens.cfg"] = config;
    RunResult run = run_config(dir, config);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        mask(run.transcript),
        banner() +
            lines(std::vector<std::string>{"TALVENS: Nodelist: " + std::string(c.filespec),
                                           "TALVENS: Using Zone: 0 Region: 0 Net: 0",
                                           "TALVENS: Nodelist Spec: " + std::string(c.filespec)} +
                  c.answer) +
            ending(false));
    EXPECT_EQ(dir.files(), files);
  }
}

// The zone and net in force carry over from one nodelist line to the next;
// at the start of the program they are empty, which the store refuses.
TEST(NodelistSelection, TrackedZoneAndNetSurviveFromLineToLine) {
  ScratchDir dir;
  dir.write("NODELIST.001", WORLD);
  const std::string segment = nodelist_text({
      ";A Net 5020 segment: no Zone entry",
      "Host,5020,Moscow,Moscow,Ivan_Host,7-1,9600,CM",
      ",1,Node,Moscow,Olga_Node,7-2,9600,CM",
  });
  dir.write("NET5020.NDL", segment);
  const std::string config =
      "nodelist NET5020.NDL 0 0 0\r\nnodelist NODELIST.* 2 24 2448\r\nnodelist net5020.ndl 0 0 "
      "0\r\n";
  RunResult run = run_config(dir, config);
  EXPECT_EQ(run.status, 0);
  const auto first = opening("NET5020.NDL", "NET5020.NDL", "0 0 0");
  const auto again = opening("net5020.ndl", "NET5020.NDL", "0 0 0");
  EXPECT_EQ(
      mask(run.transcript),
      banner() +
          lines(first + std::vector<std::string>{"TALVENS: Processing Net: 5020"} +
                opening("NODELIST.*", "NODELIST.001", "2 24 2448") + SKIP_TO_ZONE_2 +
                std::vector<std::string>{"TALVENS: Found Region: 24", "TALVENS: Found Net: 2448",
                                         "TALVENS: Processing Net: 2448"} +
                again + std::vector<std::string>{"TALVENS: Processing Net: 5020"}) +
          ending(true));
  EXPECT_EQ(
      dir.files(),
      (std::map<std::string, std::string>{
          {"talvens.cfg", config},
          {"NODELIST.001", WORLD},
          {"NET5020.NDL", segment},
          {"talvens.lst", list_of(ZONE_2_REGION_24_NET_2448 +
                                  NAMES{{"Host, Ivan", "2:5020/0"}, {"Node, Olga", "2:5020/1"}})},
      }));
}

// A net or region segment holds no Zone entry: asked for a zone, it is read
// as lying in that zone, from its first token.  A file with Zone entries,
// if only one in lower case, still lacks the zone it does not hold.
TEST(NodelistSelection, SegmentsWithoutZoneEntriesLieInTheZoneAskedFor) {
  const std::string net_segment = nodelist_text({
      ";A Net 5020 segment: no Zone, entry here, and Zone,2 in a comment does not count",
      "Host,5020,Moscow,Moscow,Ivan_Host,7-1,9600,CM",
      ",1,Node,Moscow,Olga_Node,7-2,9600,CM",
      "Hub,100,Hub,Moscow,Pavel_Hub,7-3,9600,CM",
      "Pvt,3,Private,Moscow,Nina_Pvt,-Unpublished-,9600,",
  });
  const std::string region_segment = nodelist_text({
      ",9,Early,Town,Early_Bird,49-0-9,9600,CM",
      "Region,24,Germany,Somewhere,Gerd_Region,49-1-1,9600,CM",
      "Host,2448,Net_2448,Town,Heinz_Host,49-2-1,9600,CM",
      ",21,Node_21,Town,Hans_Schmidt,49-2-21,9600,CM",
      "Host,2449,Net_2449,Town,Karl_Next,49-3-1,9600,CM",
      "Region,25,Austria,Somewhere,Rolf_Next,43-1-1,9600,CM",
  });
  const std::string lower_zone = nodelist_text({
      "zone,3,Z,L,Zed_Lower,-,300,",
      "Host,5020,Moscow,Moscow,Ivan_Host,7-1,9600,CM",
  });
  const NAMES net_5020 = {{"Host, Ivan", "2:5020/0"},
                          {"Node, Olga", "2:5020/1"},
                          {"Hub, Pavel", "2:5020/100"},
                          {"Pvt, Nina", "2:5020/3"}};
  const std::vector<std::string> regions = {"TALVENS: Skipping Region: 24",
                                            "TALVENS: Skipping Region: 25",
                                            "TALVENS: No Zone Entries, Using Zone 2"};
  const struct {
    const std::string& text;
    const char* numbers;
    bool buffers;
    std::vector<std::string> answer;  // after the opening lines
    NAMES names;
  } cases[] = {
      {net_segment,
       "2 0 0",
       false,
       {"TALVENS: No Zone Entries, Using Zone 2", "TALVENS: Processing Net: 5020"},
       net_5020},
      // A net without its region is not looked for.
      {net_segment,
       "2 0 5020",
       true,
       {"TALVENS: No Zone Entries, Using Zone 2", "TALVENS: Processing Net: 5020"},
       net_5020},
      {net_segment,
       "2 5020 0",
       true,
       {"TALVENS: No Zone Entries, Using Zone 2",
        "TALVENS: Unable to find region 5020 in zone 2 in nodelist NODELIST.001"},
       {}},
      {region_segment,
       "2 0 0",
       false,
       regions + std::vector<std::string>{"TALVENS: Processing Region: 24",
                                          "TALVENS: Processing Net: 2448",
                                          "TALVENS: Processing Net: 2449",
                                          "TALVENS: Processing Region: 25"},
       {{"Bird, Early", "2:2/9"},
        {"Region, Gerd", "2:24/0"},
        {"Host, Heinz", "2:2448/0"},
        {"Schmidt, Hans", "2:2448/21"},
        {"Next, Karl", "2:2449/0"},
        {"Next, Rolf", "2:25/0"}}},
      {region_segment,
       "2 24 2448",
       true,
       regions + std::vector<std::string>{"TALVENS: Found Region: 24", "TALVENS: Found Net: 2448",
                                          "TALVENS: Processing Net: 2448"},
       {{"Host, Heinz", "2:2448/0"}, {"Schmidt, Hans", "2:2448/21"}}},
      {region_segment,
       "2 25 0",
       false,
       regions + std::vector<std::string>{"TALVENS: Skipping Region: 24",
                                          "TALVENS: Found Region: 25",
                                          "TALVENS: Processing Region: 25"},
       {{"Next, Rolf", "2:25/0"}}},
      {lower_zone,
       "2 0 0",
       false,
       {"TALVENS: Skipping Zone: 3", "TALVENS: Unable to find zone 2 in nodelist NODELIST.001"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 12) + c.numbers);
    check_run(c.text, "NODELIST.001", c.numbers, c.buffers, c.answer, c.names);
  }
}

// A segment is read again from its start for the zone it lies in; one that
// cannot be (a pipe, read once) has not been read as asked, and ends the
// run as a nodelist that could not be read does.
TEST(NodelistSelection, ASegmentThatCannotBeReadAgainIsAReadFailure) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.at("NET.PIP").c_str(), 0600), 0);
  RunResult run = capture_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    reset_run_state();
    std::thread writer([] {
      if (FILE* f = std::fopen("NET.PIP", "wb")) {
        std::fputs("Host,100,N,L,Hal_Host,-,300,\r\n", f);
        std::fclose(f);
      }
    });
    NL_INPUT input;
    const bool opened = nl_open(input, "NET.PIP", NODELIST_READER, nullptr);
    writer.join();
    if (!opened) return;
    char token[NL_TOKEN_MAX + 1];
    while (read_nl_token(input, token) >= 0) {
    }
    console("rewound: %d", nl_rewind(input));
    console("token: %d", read_nl_token(input, token));
    nl_check(input);
  });
  EXPECT_EQ(run.transcript,
            lines({"rewound: 0", "token: -1",
                   "TALVENS: Error: Unable To Close Nodelist NET.PIP In Process Nodelist"}) +
                failure_tail(20, "Illegal seek"));
}

TEST(NodelistSelection, TokensAndTheEndsOfASection) {
  const std::string long_word = std::string(254, 'x') + ",1,S,L,Fake_Entry,-,300,";
  const std::string long_entry = ",2,S,L,Long_Entry,-,300," + std::string(300, 'F');
  const std::string late_sysop = ",3," + std::string(250, 'S') + ",L,Late_Sysop,-,300,";
  static const struct {
    const char* what;
    std::string text;  // the nodelist's bytes
    const char* numbers;
    std::vector<std::string> answer;  // after the opening lines
    NAMES names;
  } cases[] = {
      {"a Zone entry as the last token, text after Ctrl-Z unread",
       "Zone,2,Z,L,Zed_Two,-,300,\r\n,1,S,L,Ann_Two,-,300,\r\nZone,3,Z,L,Zed_Three,-,300,\x1a"
       ",1,S,L,After_End,-,300,\r\n",
       "3 0 0",
       {"TALVENS: Skipping Zone: 2", "TALVENS: Found Zone: 3", "TALVENS: Processing Zone: 3"},
       {{"Three, Zed", "3:3/0"}}},
      // The word the Ctrl-Z cuts is the last one read, once: while a zone
      // is sought and in a run of the whole file.
      {"a word cut by a Ctrl-Z ends the input while a zone is sought (Zone,2 lies after it)",
       "Zon\xe5,1,Z,L,Zed_One,-,300,\r\nRegion,10,R,L,Rob_Ten,-,300,\r\n,1,S,L,Nan\x01\x1a,x,\r\n"
       "Zone,2,Z,L,Zed_Two,-,300,\r\n",
       "2 0 0",
       {"TALVENS: Skipping Region: 10", "TALVENS: No Zone Entries, Using Zone 2",
        "TALVENS: Processing Region: 10"},
       {{"Ten, Rob", "2:10/0"}}},
      {"a word cut by a Ctrl-Z ends the input of a whole run",
       "Zone,2,Z,L,Zed_Two,-,300,\r\n,1,S,L,Ann_Two,-,300,\x1a,2,S,L,After_End,-,300,\r\n",
       "0 0 0",
       {"TALVENS: Processing Zone: 2"},
       {{"Two, Zed", "2:2/0"}, {"Two, Ann", "2:2/1"}}},
      // The zone and net in force keep a number up to a NUL in it, and an
      // empty number is in force as much as any.
      {"a NUL in a number and an empty number",
       std::string("Zone,2,Z,L,Zed_Two,-,300,\r\nHost,10\0x,H,L,Hal_Host,-,300,\r\n"
                   ",1,S,L,Ann_Ten,-,300,\r\nZone,,Z,L,Zoe_Empty,-,300,\r\n"
                   ",2,S,L,Ann_None,-,300,\r\n",
                   133),
       "0 0 0",
       {"TALVENS: Processing Zone: 2", "TALVENS: Processing Net: 10",
        "TALVENS: Processing Zone: "},
       {{"Two, Zed", "2:2/0"}, {"Ten, Ann", "2:10/1"}}},
      {"LF line ends, tabs, blanks, CR dropped, no Ctrl-Z",
       "Zone,2,Z,L,Zed_Two,-,300,\n\t ,5,S,L,Ann_Lf,-,300,\v\f,6,S,L,Bob\r_Cr,-,300,",
       "2 0 0",
       {"TALVENS: Found Zone: 2", "TALVENS: Processing Zone: 2"},
       {{"Two, Zed", "2:2/0"}, {"Lf, Ann", "2:2/5"}, {"Cr, Bob", "2:2/6"}}},
      {"a lower-case Zone entry ends a positioned run",
       nodelist_text(
           {"Zone,2,Z,L,Zed_Two,-,300,", "zone,3,Z,L,Zed_Lower,-,300,", ",1,S,L,Ann_Three,-,300,"}),
       "2 0 0",
       {"TALVENS: Found Zone: 2", "TALVENS: Processing Zone: 2"},
       {{"Two, Zed", "2:2/0"}}},
      {"a lower-case Zone entry is no entry in a whole run",
       nodelist_text(
           {"Zone,2,Z,L,Zed_Two,-,300,", "zone,3,Z,L,Zed_Lower,-,300,", ",1,S,L,Ann_Three,-,300,"}),
       "0 0 0",
       {"TALVENS: Processing Zone: 2"},
       {{"Two, Zed", "2:2/0"}, {"Three, Ann", "2:2/1"}}},
      {"comment words Zone, and Region, neither end runs nor are skipped",
       nodelist_text({";S see Zone, below", "Zone,2,Z,L,Zed_Two,-,300,",
                      "Region,24,R,L,Rita_Reg,-,300,", ",1,S,L,Ann_Reg,-,300,",
                      ";S and REGION, here", ",2,S,L,Bob_Reg,-,300,"}),
       "2 24 0",
       {"TALVENS: Found Zone: 2", "TALVENS: Found Region: 24", "TALVENS: Processing Region: 24"},
       {{"Reg, Rita", "2:24/0"}, {"Reg, Ann", "2:24/1"}, {"Reg, Bob", "2:24/2"}}},
      {"a comment word Host, does not end a net",
       nodelist_text({"Zone,2,Z,L,Zed_Two,-,300,", "Region,24,R,L,Rita_Reg,-,300,",
                      "Host,2448,H,L,Hal_Host,-,300,", ";S host, comes", ",1,S,L,Ann_Net,-,300,"}),
       "2 24 2448",
       {"TALVENS: Found Zone: 2", "TALVENS: Found Region: 24", "TALVENS: Found Net: 2448",
        "TALVENS: Processing Net: 2448"},
       {{"Host, Hal", "2:2448/0"}, {"Net, Ann", "2:2448/1"}}},
      // A comment runs from any word that begins with ';' to the end of its
      // line, whatever the line ends are; the next line is read again.
      {"comments after an entry, at the end of the file, with LF line ends",
       "Zone,2,Z,L,Zed_Two,-,300, ;Zone,3,Z,L,Zed_Three,-,300, ,1,S,L,Ann_Fake,-,300,\n"
       ",1,S,L,Ann_Two,-,300,\n;S\t,2,S,L,Bob_Fake,-,300,\n\n;\n,3,S,L,Cy_Two,-,300,\n"
       ";E ,4,S,L,Di_Fake,-,300,",
       "2 0 0",
       {"TALVENS: Found Zone: 2", "TALVENS: Processing Zone: 2"},
       {{"Two, Zed", "2:2/0"}, {"Two, Ann", "2:2/1"}, {"Two, Cy", "2:2/3"}}},
      // The rest of a run over 254 characters is never a token of its own.
      {"over-long runs keep their first 254 characters",
       nodelist_text({"Zone,2,Z,L,Zed_Two,-,300,", ";S " + long_word, long_entry, late_sysop}),
       "0 0 0",
       {"TALVENS: Processing Zone: 2"},
       {{"Two, Zed", "2:2/0"}, {"Entry, Long", "2:2/2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    check_run(c.text, "NODELIST.001", c.numbers, false, c.answer, c.names);
  }
}

// Entries, comments and over-long runs that the end of a read of the file
// cuts in two, with or without an attached buffer (65536 is a multiple of
// both sizes read), and bytes below '!' that are no blanks inside a word.
TEST(NodelistSelection, TokensCutByTheEndOfARead) {
  const std::string head = "Zone,2,Z,L,Zed_Two,-,300,\n";
  const std::string over_long = std::string(250, 'x') + ",3,S,L,Tail_Fake,-,300,";
  static const struct {
    const char* what;
    std::string probe;  // begins `before` bytes ahead of the cut
    NAMES names;        // besides the Zone entry's
  } cases[] = {
      {"an entry",
       ",1,S,L,Ann_Edge,-,300,\n,2,S,L,Bob_Edge,-,300,",
       {{"Edge, Ann", "2:2/1"}, {"Edge, Bob", "2:2/2"}}},
      {"a comment",
       ";S ,1,S,L,Ann_Fake,-,300, ,2,S,L,Bob_Fake,-,300,\n,3,S,L,Cy_Edge,-,300,",
       {{"Edge, Cy", "2:2/3"}}},
      {"an over-long run", over_long + "\n,4,S,L,Di_Edge,-,300,", {{"Edge, Di", "2:2/4"}}},
      {"control bytes in a word",
       ",5,S\x01\x02\x1f,L\xa0\xff,Eve_Edge,-,300,\x7f\n",
       {{"Edge, Eve", "2:2/5"}}},
  };
  constexpr std::size_t CUT = 65536;
  for (const auto& c : cases) {
    // Also with the cut just before and just after the first line end.
    const std::size_t line_end = c.probe.find('\n');
    for (std::size_t before : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{8},
                               std::size_t{9}, std::size_t{17}, std::size_t{30}, std::size_t{251},
                               std::size_t{255}, line_end, line_end + 1}) {
      for (bool buffers : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(before) + " bytes before the cut" +
                     (buffers ? ", buffered" : ""));
        if (before > c.probe.size()) continue;
        std::string text = head;
        text += ";" + std::string(CUT - before - text.size() - 2, 'f') + "\n";
        text += c.probe;
        NAMES names = {{"Two, Zed", "2:2/0"}};
        names.insert(names.end(), c.names.begin(), c.names.end());
        check_run(text, "NODELIST.001", "0 0 0", buffers, {"TALVENS: Processing Zone: 2"}, names);
      }
    }
  }
}

// `nodelist NODELIST.001 0 0 0` over `text`, the section cut in each of the
// PIECINGS (`setup` run first in the child): each run's masked transcript
// and list, every run having ended well.
struct PIECED_RUNS {
  std::string transcripts[std::size(PIECINGS)], lists[std::size(PIECINGS)];
};
PIECED_RUNS run_in_piecings(const std::string& text, const std::function<void()>& setup) {
  PIECED_RUNS runs;
  for (std::size_t i = 0; i < std::size(PIECINGS); ++i) {
    SCOPED_TRACE(PIECINGS[i].what);
    ScratchDir dir;
    dir.write("NODELIST.001", text);
    dir.write("t.cfg", "nodelist NODELIST.001 0 0 0\r\noutfile out.lst\r\n");
    const NL_PIECING piecing =
        PIECINGS[i].max != 0 ? NL_PIECING{PIECINGS[i].bytes, PIECINGS[i].max} : NL_PIECING{};
    RunResult run = run_in_child(dir.path(), {"t.cfg"}, setup, piecing);
    EXPECT_EQ(run.status, 0) << run.transcript;
    runs.transcripts[i] = mask(run.transcript);
    runs.lists[i] = dir.read("out.lst");
  }
  return runs;
}

// A list that spills while its section is read: however the section is
// cut, the spills and their lines come among the Processing lines exactly
// where they come when it is read token by token, and the list is the same.
TEST(NodelistSelection, SpillsComeWhereTheyComeHoweverTheSectionIsCut) {
  std::vector<std::string> entries = {";A spills"};
  const char* const surnames[] = {"Smith", "Smithers", "Jones", "Jonesy", "Miller"};
  for (int zone = 1; zone <= 3; ++zone) {
    entries.push_back("Zone," + std::to_string(zone) + ",Z,L,Zed_Zone" + std::to_string(zone) +
                      ",-,300,");
    for (int net = 100; net < 130; ++net) {
      entries.push_back("Host," + std::to_string(net) + ",H,L,Hal_Host" + std::to_string(net) +
                        ",-,300,");
      for (int node = 1; node <= 40; ++node) {
        // Names seen again in other nets and zones, some in another case.
        const int who = (net * 41 + node * 13 + zone * 7) % 3000;
        std::string first = "Ann" + std::to_string(who);
        if (zone == 2 && node % 3 == 0) first = "ANN" + std::to_string(who);
        entries.push_back("," + std::to_string(node) + ",S,L," + first + "_" + surnames[who % 5] +
                          ",-,300,");
      }
      if (net % 10 == 0) entries.push_back(";S a comment between nets");
    }
  }
  const PIECED_RUNS runs = run_in_piecings(
      nodelist_text(entries), [] { set_memory_ceiling(memory_in_use() + 64 * 1024); });
  const auto& transcripts = runs.transcripts;
  const auto& lists = runs.lists;
  const std::string& first = transcripts[0];
  const std::size_t spill = first.find("TALVENS: Memory Full - Making Temp File\n");
  ASSERT_NE(spill, std::string::npos);
  // Inside the section, not only after it.
  EXPECT_NE(first.find("TALVENS: Processing Net: ", spill), std::string::npos);
  for (std::size_t i = 1; i < std::size(PIECINGS); ++i) {
    SCOPED_TRACE(PIECINGS[i].what);
    EXPECT_EQ(transcripts[i], first);
    EXPECT_EQ(lists[i], lists[0]);
  }
}

// A file far longer than the first read of it, which the helpers read in
// stretches themselves: CR LF line ends, lines longer than a stretch and
// than a piece may be, zones changing past the first read, and a Ctrl-Z
// that ends the input there.  However the section is cut, the transcript
// and the list are those of reading it token by token.
TEST(NodelistSelection, AFileReadInStretchesIsReadAsTokenByToken) {
  std::string text;
  for (int zone = 1; zone <= 4; ++zone) {
    text += "Zone," + std::to_string(zone) + ",Z,L,Zed_Zone" + std::to_string(zone) + ",-,300,\r\n";
    for (int net = 100; net < 200; ++net) {
      text += "Host," + std::to_string(net) + ",H,L,Hal_Host,-,300,\r\n";
      for (int node = 1; node <= 30; ++node)
        text += "," + std::to_string(node) + ",S,L,Ann" + std::to_string(node) + "_Net" +
                std::to_string(net) + ",-,300,\r\n";
      if (net % 7 == 0) text += ";S " + std::string(700 + 300 * zone, 'c') + "\r\n";
    }
    if (zone == 3) text += "\x1a,1,S,L,Past_Ctrlz,-,300,\r\n";
  }
  ASSERT_GT(text.find('\x1a'), std::size_t{3} * 65536);
  const PIECED_RUNS runs = run_in_piecings(text, {});
  const auto& transcripts = runs.transcripts;
  const auto& lists = runs.lists;
  EXPECT_NE(transcripts[0].find("TALVENS: Processing Zone: 3\n"), std::string::npos);
  EXPECT_EQ(transcripts[0].find("TALVENS: Processing Zone: 4\n"), std::string::npos);
  EXPECT_EQ(lists[0].find("Ctrlz"), std::string::npos);
  const std::size_t token_by_token = std::size(PIECINGS) - 1;
  for (std::size_t i = 0; i < token_by_token; ++i) {
    SCOPED_TRACE(PIECINGS[i].what);
    EXPECT_EQ(transcripts[i], transcripts[token_by_token]);
    EXPECT_EQ(lists[i], lists[token_by_token]);
  }
}

// The failures that end the run, reached by failing the N-th call of a kind,
// and the spill that cures a first failed buffer allocation.  The config
// stream is still open while the nodelist is read, so the first close is the
// nodelist's, and the second open.
TEST(NodelistSelection, FailuresEndTheRunWithTheirOwnCodes) {
  const std::string nodelist = nodelist_text(
      {"Zone,2,Z,L,Zed_Two,-,300,", ",1,S,L,Ann_Two,-,300,", "Region,24,R,L,Nobody,-,300,"});
  auto failure = [](std::string line, int code, std::string error) {
    return std::vector<std::string>{line, "TALVENS: Abnormal Exit Code " + std::to_string(code),
                                    "TALVENS: This May Be A Result Of The Following DOS Error",
                                    "TALVENS: Dos Error: " + error,
                                    "TALVENS: Exiting with errorlevel 1"};
  };
  const std::string close_line =
      "TALVENS: Error: Unable To Close Nodelist NODELIST.001 In Process Nodelist";
  const std::string io = "Input/output error";
  const struct {
    const char* what;
    const char* before;   // configuration lines ahead of the nodelist line
    const char* numbers;  // zone, region and net asked for
    std::function<void()> setup;
    std::vector<std::string> answer;  // after the opening lines
    int status;
    NAMES names;  // the list file left, if any
  } cases[] = {
      {"14: no buffer even after the spill",
       "buffers on\r\n",
       "0 0 0",
       [] { set_memory_ceiling(10000); },
       std::vector<std::string>{
           "TALVENS: Not Enough Free Memory, Writing Temp File", "TALVENS: Memory Left: #",
           "TALVENS: Writing File $talven$.000",
           "TALVENS: Warning: Nothing Written To File $talven$.000, Deleting",
           "TALVENS: Error: Unable To Allocate Buffer Memory In Process Nodelist"} +
           std::vector<std::string>{"TALVENS: Abnormal Exit Code 14",
                                    "TALVENS: This May Be A Result Of The Following DOS Error",
                                    "TALVENS: Dos Error: No such file or directory",
                                    "TALVENS: Exiting with errorlevel 1"},
       1,
       {}},
      {"15: open",
       "",
       "0 0 0",
       [] { faults.open = 2; },
       failure("TALVENS: Error: Unable To Open Nodelist NODELIST.001 In Process Nodelist", 15,
               "Permission denied"),
       1,
       {}},
      {"16: attach",
       "buffers on\r\n",
       "0 0 0",
       [] { faults.attach = 1; },
       failure("TALVENS: Error: Unable To Attach Buffer To Nodelist In Process Nodelist", 16,
               "Invalid argument"),
       1,
       {}},
      {"17: close after the zone was not found",
       "",
       "3 0 0",
       [] { faults.close = 1; },
       std::vector<std::string>{"TALVENS: Skipping Zone: 2", "TALVENS: Skipping Region: 24",
                                "TALVENS: Unable to find zone 3 in nodelist NODELIST.001"} +
           failure(close_line, 17, io),
       1,
       {}},
      {"18: close after the region was not found",
       "",
       "2 25 0",
       [] { faults.close = 1; },
       std::vector<std::string>{
           "TALVENS: Found Zone: 2", "TALVENS: Skipping Region: 24",
           "TALVENS: Unable to find region 25 in zone 2 in nodelist NODELIST.001"} +
           failure(close_line, 18, io),
       1,
       {}},
      {"19: close after the net was not found",
       "buffers on\r\n",
       "2 24 2448",
       [] { faults.close = 1; },
       std::vector<std::string>{"TALVENS: Found Zone: 2", "TALVENS: Found Region: 24",
                                "TALVENS: Unable to find net 2448 in region 24 in zone 2 in "
                                "nodelist NODELIST.001"} +
           failure(close_line, 19, io),
       1,
       {}},
      {"20: close at the end",
       "",
       "2 0 0",
       [] { faults.close = 1; },
       std::vector<std::string>{"TALVENS: Found Zone: 2", "TALVENS: Processing Zone: 2",
                                "TALVENS: Processing Region: 24"} +
           failure(close_line, 20, io),
       1,
       {}},
      // The fifth allocation is the nodelist's buffer, after the private
      // list's buffer, its entry, its name and the store's name index.
      {"a failed buffer is cured by a spill",
       "buffers on\r\npvtlist p.txt\r\n",
       "0 0 0",
       [] { faults.alloc = 5; },
       {"TALVENS: Not Enough Free Memory, Writing Temp File", "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.000", "TALVENS: Processing Zone: 2",
        "TALVENS: Processing Region: 24", "TALVENS: Memory Left: #", "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.001",
        "TALVENS: Combining Files $talven$.000 $talven$.001 to talvens.lst",
        "TALVENS: Succesful Completion Of Program", "TALVENS: Exiting with errorlevel 0"},
       0,
       {{"Smith, John", "2:250/1"}, {"Two, Zed", "2:2/0"}, {"Two, Ann", "2:2/1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("NODELIST.001", nodelist);
    dir.write("p.txt", "John Smith!2:250/1\r\n");
    const std::string config =
        c.before + ("nodelist NODELIST.001 " + std::string(c.numbers)) + "\r\n";
    dir.write("talvens.cfg", config);
    RunResult run = run_in_child(dir.path(), {"talvens.cfg"}, c.setup);
    EXPECT_EQ(run.status, c.status);
    const std::vector<std::string> before = settings_echo(c.before);
    EXPECT_EQ(
        mask(run.transcript),
        banner() + lines(before + opening("NODELIST.001", "NODELIST.001", c.numbers) + c.answer));
    std::map<std::string, std::string> files = {
        {"talvens.cfg", config}, {"NODELIST.001", nodelist}, {"p.txt", "John Smith!2:250/1\r\n"}};
    if (!c.names.empty()) files["talvens.lst"] = list_of(c.names);
    EXPECT_EQ(dir.files(), files);
  }
}

// Words of comment lines are not handed over; a stray word is.
TEST(NodelistSelection, DebugShowsTheCallAndEveryTokenHandedOver) {
  ScratchDir dir;
  const std::string nodelist =
      nodelist_text({";S Zone,", "Zone,2,Z,L,Nobody,-,300,", ";S word", "stray"});
  dir.write("NODELIST.001", nodelist);
  const std::string config = "debug on\r\nnodelist NODELIST.001 2 0 0\r\n";
  dir.write("talvens.cfg", config);
  RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.transcript),
            banner() +
                lines({"TALVENS: Debug is ON", "TALVENS: Debug: getline",
                       "TALVENS: Nodelist: NODELIST.001", "TALVENS: Using Zone: 2 Region: 0 Net: 0",
                       "TALVENS: Debug: process_nodelist (NODELIST.001, 2, 0, 0)",
                       "TALVENS: Nodelist Spec: NODELIST.001",
                       "TALVENS: Nodelist File Is: NODELIST.001", "TALVENS: Found Zone: 2",
                       "TALVENS: Debug: process_nl_line (Zone,2,Z,L,Nobody,-,300,)",
                       "TALVENS: Processing Zone: 2", "TALVENS: Debug: add_to_list (Nobody, 2:2/0)",
                       "TALVENS: Debug: process_nl_line (stray)", "TALVENS: Debug: getline",
                       "TALVENS: Memory Left: #", "TALVENS: Debug: write_file (talvens.lst)",
                       "TALVENS: Writing File talvens.lst",
                       "TALVENS: Warning: Nothing Written To File talvens.lst, Deleting",
                       "TALVENS: Debug: myexit (0)"}) +
                success_tail());
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"talvens.cfg", config},
                                                             {"NODELIST.001", nodelist}}));
}

}  // namespace
}  // namespace talvens::test
