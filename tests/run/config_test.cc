// The run driver end to end: banner, spill-file guard, choice of the
// configuration file, the keywords and the settling of the output name.

#include <gtest/gtest.h>

#include "base/base.h"
#include "msgbase/fixtures.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

const std::string SUCCESS = success_tail();

// The code 2 of the name is the one printed in the transcript. The process itself ends with 1, as
// the last line of failure_tail says.
TEST(RunDriver, MissingDefaultConfigWritesTheSampleAndEndsWithCode2) {
  ScratchDir dir;
  RunResult run = run_talvens(dir.path(), {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Useage: TALVENS [config]",
                           "TALVENS: Default Config File is TALVENS.CFG",
                           "TALVENS: Creating example config file talvens.cfg",
                           "TALVENS: Error: Default Config File Not Found"}) + failure_tail(2, "No such file or directory"));
  const std::string sample =
      ";\r\n; Talvens Example Config File\r\n;\r\n; Output file\r\n;\r\noutfile talvens.lst\r\n"
      ";\r\n; your address\r\n;\r\naddress 1:2/3\r\n;\r\n; Path to Squish Files\r\n;\r\n"
      "squish c:\\squish\\msg\\*.sqd\r\n;\r\n; Path to netmail area\r\n;\r\nfido c:\\netmail\\\r\n"
      ";\r\n; End Of Example Config, See Docs For More Details\r\n;\r\n";
  // Comparing the whole map also proves that nothing else was left in the directory. The message
  // speaks of talvens.cfg, but the file is created in capitals.
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"TALVENS.CFG", sample}}));

  // The second run reads the sample, found case-blind as talvens.cfg.
  RunResult again = run_talvens(dir.path(), {"one", "two"});
  // Two arguments do not name a configuration: the driver falls back to the default file, as the
  // sample's settings in the transcript show.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(mask(again.transcript),
            banner() + lines({
                           "TALVENS: Output File: talvens.lst",
                           "TALVENS: Current Address: 1:2/3",
                           "TALVENS: Squish Spec: c:\\squish\\msg\\*.sqd",
                           "TALVENS: Processing Filespec c:\\squish\\msg\\*.sqd",
                           "TALVENS: Fido Directory: c:\\netmail\\",
                           "TALVENS: Processing Fido Files c:\\netmail\\*.msg",
                           "TALVENS: Memory Left: #",
                           "TALVENS: Writing File talvens.lst",
                           "TALVENS: Warning: Nothing Written To File talvens.lst, Deleting",
                       }) + SUCCESS);
}

}  // namespace
}  // namespace talvens::test

namespace talvens::test {
namespace {

// Runs `config` (written as talvens.cfg) and returns the masked transcript
// after the banner.
struct ConfigRun {
  std::string transcript;
  int status;
};

// Writes the text as my.cfg and passes that name as the only argument. The caller keeps the
// directory, to add inputs beforehand and read the output afterwards.
ConfigRun run_config(ScratchDir& dir, const std::string& config) {
  dir.write("my.cfg", config);
  RunResult run = run_talvens(dir.path(), {"my.cfg"});
  std::string masked = mask(run.transcript);
  EXPECT_EQ(masked.substr(0, banner().size()), banner());
  // Needs a transcript at least as long as the banner: substr throws std::out_of_range for a start
  // past the end.
  return {masked.substr(banner().size()), run.status};
}

const std::string EMPTY_END = lines({
    "TALVENS: Memory Left: #",
    "TALVENS: Writing File talvens.lst",
    "TALVENS: Warning: Nothing Written To File talvens.lst, Deleting"}) + success_tail();

// No case sets an output file or yields a user, so each transcript is its answer followed by
// EMPTY_END. Option words are matched by their beginning, in either case: "Only" turns debug on,
// "OFFline" turns it off, but "of" is refused. The getline trace shows once, as debug is on just
// while the second line is read.
TEST(RunDriver, ConfigurationLinesAreAnsweredOneByOne) {
  static const struct {
    // Some literals are split, as in "\x1a" "address", because a hex escape takes in the hex
    // digits that follow and would swallow the "add".
    const char* config;
    // Empty where the line is passed over in silence. In the long address case the word has 32
    // characters, so the cut at 29 drops its last three, "890".
    std::vector<std::string> answer;
  } cases[] = {
      {"; a comment\r\n", {}},
      {"\r\n", {"TALVENS: No Parameter In Config File Keyword: "}},
      {"   \r\n", {"TALVENS: No Parameter In Config File Keyword: "}},
      {"debug\r\n", {"TALVENS: No Parameter In Config File Keyword: debug"}},
      {"  ; not a comment\r\n", {"TALVENS: Invalid Keyword In Config File: ;"}},
      {"out x.lst\r\n", {"TALVENS: Invalid Keyword In Config File: out"}},
      // A tab ends what the line says: the rest of it is dropped.
      {"squish\tc:\\x\\*.sqd\r\n", {"TALVENS: No Parameter In Config File Keyword: squish"}},
      {"\tdebug on\r\n", {"TALVENS: No Parameter In Config File Keyword: "}},
      {";\tdebug on\r\n", {}},
      {"address 1:2/3\tdebug on\r\n", {"TALVENS: Current Address: 1:2/3"}},
      // A UTF-8 byte order mark in front of the first line is passed over.
      {"\xEF\xBB\xBF" "address 4:4/4\r\n", {"TALVENS: Current Address: 4:4/4"}},
      {"\xEF\xBB\xBF;comment\r\n", {}},
      {"DEBUG Only\r\ndebug OFFline\r\n",
       {"TALVENS: Debug is ON", "TALVENS: Debug: getline", "TALVENS: Debug is OFF"}},
      {"debug of\r\nDebug yes\r\n",
       {"TALVENS: of not a valid option for DEBUG keyword",
        "TALVENS: yes not a valid option for DEBUG keyword"}},
      {"buffers ON\r\nbuffers off\r\nbuffers 1\r\n",
       {"TALVENS: Buffering is ON", "TALVENS: Buffering is OFF",
        "TALVENS: 1 not a valid option for BUFFERS keyword"}},
      {"JAMareas nowhere/*.jhr\r\n",
       {"TALVENS: JAM Spec: nowhere/*.jhr", "TALVENS: Processing Filespec nowhere/*.jhr"}},
      {"ja x.jhr\r\n", {"TALVENS: Invalid Keyword In Config File: ja"}},
      {"nodelist nodelist.* 2 24\r\n", {"TALVENS: Bad Nodelist Search Parameters"}},
      {"nodelist nodelist.* 2 x 3\r\n", {"TALVENS: Bad Nodelist Search Parameters"}},
      // An address over 29 characters is cut; the rest of the line is ignored.
      {"address 1:2/3456789012345678901234567890 more\r\n",
       {"TALVENS: Current Address: 1:2/3456789012345678901234567"}},
      // A last line without a line end still counts.
      {"address 2:250/1", {"TALVENS: Current Address: 2:250/1"}},
      // Ctrl-Z ends the file; CRs never reach the reader.
      {"address 1:1/1\r\n\x1a" "address 2:2/2\r\n", {"TALVENS: Current Address: 1:1/1"}},
      {"addr\ress 3:3/3\r\n", {"TALVENS: Current Address: 3:3/3"}},
      {"POINTLISTS none.*\r\npoint x\r\n",
       {"TALVENS: Pointlist: none.*", "TALVENS: Processing Filespec none.*",
        "TALVENS: Invalid Keyword In Config File: point"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    ScratchDir dir;
    ConfigRun run = run_config(dir, c.config);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.transcript, lines(c.answer) + EMPTY_END);
  }
}

// A word passes when it begins with a keyword, whatever follows and in either case: OUTFILE,
// Outfiles and outfile.x all set the output name, and pvtlistx reads a private list. Each outfile
// line replaces the name before it, so the last one, c.lst, is the file written.
TEST(RunDriver, KeywordsArePrefixTestsOverTheirOwnLength) {
  ScratchDir dir;
  dir.write("p.txt", "John Smith!2:250/1\r\n");
  ConfigRun run = run_config(
      dir, "OUTFILE a.lst\r\nOutfiles b.lst\r\npvtlistx p.txt\r\noutfile.x c.lst\r\n");
  EXPECT_EQ(run.transcript, lines({
                                "TALVENS: Output File: a.lst",
                                "TALVENS: Output File: b.lst",
                                "TALVENS: Private List: p.txt",
                                "TALVENS: Processing Private List: p.txt",
                                "TALVENS: Output File: c.lst",
                                "TALVENS: Memory Left: #",
                                "TALVENS: Writing File c.lst"}) + success_tail());
  EXPECT_EQ(dir.read("c.lst"), list_line("Smith, John", "2:250/1"));
  EXPECT_FALSE(dir.exists("a.lst"));
}

TEST(RunDriver, WildcardOutputNameBecomesTheDefaultInTheCurrentDirectory) {
  ScratchDir dir;
  dir.write("p.txt", "John Smith!2:250/1\r\n");
  // Makes the lists directory exist, so the change to talvens.lst must come from the wildcard and
  // not from a missing directory.
  dir.write("lists/keep.txt", "x");
  ConfigRun run = run_config(dir, "outfile lists\\*.lst\r\npvtlist p.txt\r\n");
  EXPECT_NE(run.transcript.find("TALVENS: Output File: lists\\*.lst\n"), std::string::npos);
  // The name is echoed as written when its line is read, but by the time of writing both its
  // directory and its wildcard have given way to the default.
  EXPECT_NE(run.transcript.find("TALVENS: Writing File talvens.lst\n"), std::string::npos);
  EXPECT_EQ(dir.read("talvens.lst"), list_line("Smith, John", "2:250/1"));
}

TEST(RunDriver, TokensAreTakenWholeAsFarAsTheLineGoes) {
  // The first case checks that the name ends at the blank, the second that it may fill the line:
  // "outfile " takes 8 of the 254 characters and leaves 246, still within the 255 bytes Linux
  // allows in one file name.
  static const struct {
    std::string config;
    std::string name;  // the output file's name as used
  } cases[] = {
      {"outfile " + std::string(100, 'a') + " b.lst\r\n", std::string(100, 'a')},
      // A line may hold 254 characters (a longer one is refused, below).
      {"outfile " + std::string(254 - 8, 'a') + "\r\n", std::string(254 - 8, 'a')},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ConfigRun run = run_config(dir, c.config);
    EXPECT_EQ(run.transcript,
              lines({"TALVENS: Output File: " + c.name, "TALVENS: Memory Left: #",
                     "TALVENS: Writing File " + c.name,
                     "TALVENS: Warning: Nothing Written To File " + c.name + ", Deleting",
                     "TALVENS: Succesful Completion Of Program",
                     "TALVENS: Exiting with errorlevel 0"}));
  }
}

// Comments as DOS editors leave them: a tab between the ';' and a keyword,
// or a tab after the line's own words.  Nothing after a tab is carried out.
TEST(RunDriver, NothingAfterATabIsCarriedOut) {
  ScratchDir dir;
  dir.write("p.txt", "John Smith!2:250/1\r\n");
  // x.txt, o.lst and A.SQD each hold a name found in no other input. Were a line after a tab
  // carried out, that name would turn up in real.lst and fail the last comparison.
  dir.write("x.txt", "Xavier Xu!2:250/9\r\n");
  dir.write("o.lst", list_line("Old, Ollie", "2:250/8"));
  SquishBase base;
  base.add_message(message_from("Sam Squish", "2:250/7"));
  dir.write("A.SQD", base.bytes());
  // The three lines that begin with ';' print nothing. The one that begins with a tab has no
  // content before it, so it is answered like an empty line. In the address line "; was" stands
  // before the tab and is still dropped, since the address is the first word only.
  ConfigRun run = run_config(dir,
                             "outfile real.lst\r\n"
                             ";\tOUTFILE COMMENTED.LST\r\n"
                             "; old:\tpvtlist x.txt\r\n"
                             ";\toldlist o.lst\r\n"
                             "\tsquish *.sqd\r\n"
                             "pvtlist p.txt\tpvtlist x.txt\r\n"
                             "debug off\t\tdebug on\r\n"
                             "address 2:250/1 ; was\toutfile other.lst\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.transcript, lines({
                                "TALVENS: Output File: real.lst",
                                "TALVENS: No Parameter In Config File Keyword: ",
                                "TALVENS: Private List: p.txt",
                                "TALVENS: Processing Private List: p.txt",
                                "TALVENS: Debug is OFF",
                                "TALVENS: Current Address: 2:250/1",
                                "TALVENS: Memory Left: #",
                                "TALVENS: Writing File real.lst",
                                "TALVENS: Succesful Completion Of Program",
                                "TALVENS: Exiting with errorlevel 0",
                            }));
  auto files = dir.files();
  // The four inputs, my.cfg and real.lst; neither COMMENTED.LST nor other.lst was made.
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(files["real.lst"], list_line("Smith, John", "2:250/1"));
}

// `length` characters of relative path: directories of at most 60
// characters, then "/" and `leaf`.
std::string path_of_length(std::size_t length, const std::string& leaf) {
  // The length must be more than leaf.size() + 1; otherwise the loop adds no directory and the
  // result is an absolute path, "/" and the leaf.
  std::string path;
  char letter = 'a';
  // For 85 and "talvens.lst" (11): the first round adds 60 letters a, the second a slash and 85 -
  // 61 - 1 - 11 = 12 letters b. The path is then 73 long, and 73 + 1 + 11 = 85 ends the loop.
  while (path.size() + 1 + leaf.size() < length) {
    if (!path.empty()) path += '/';
    const std::size_t want = length - path.size() - 1 - leaf.size();
    // At 60 characters a directory stays well under the limit of 255 for one name, and the next
    // letter gives each level its own name.
    path += std::string(std::min<std::size_t>(want, 60), letter++);
  }
  return path + "/" + leaf;
}

TEST(RunDriver, LongPathsAreUsedAsWritten) {
  for (std::size_t length : {85u, 200u}) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    const std::string outfile = path_of_length(length, "talvens.lst");
    const std::string filespec = path_of_length(length, "*.sqd");
    ASSERT_EQ(outfile.size(), length);
    ASSERT_EQ(filespec.size(), length);
    // Cuts off the five characters of "*.sqd" and keeps the slash. The capitals of AREA.SQD also
    // need the filespec to match case-blind.
    const std::string area = filespec.substr(0, filespec.size() - 5) + "AREA.SQD";
    SquishBase base;
    base.add_message(message_from("Sam Squish", "2:250/7"));
    dir.write(area, base.bytes());
    // Written for the sake of its directories, which the helper creates: the path of the output
    // file differs from that of the message base in its last directory.
    dir.write(outfile.substr(0, outfile.rfind('/')) + "/old.txt", "x");
    ConfigRun run = run_config(dir, "outfile " + outfile + "\r\nsquish " + filespec + "\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.transcript, lines({
                                  "TALVENS: Output File: " + outfile,
                                  "TALVENS: Squish Spec: " + filespec,
                                  "TALVENS: Processing Filespec " + filespec,
                                  "TALVENS: Squish File " + area,
                                  "TALVENS: Memory Left: #",
                                  "TALVENS: Writing File " + outfile,
                                  "TALVENS: Succesful Completion Of Program",
                                  "TALVENS: Exiting with errorlevel 0",
                              }));
    EXPECT_EQ(dir.read(outfile), list_line("Squish, Sam", "2:250/7"));
  }
}

// A line whose content (up to its first control byte) is over 254
// characters ends the run before any of it is carried out, unless it is a
// comment: cut, an outfile path would name another file.
TEST(RunDriver, ConfigurationLineOverItsLengthEndsTheRun) {
  // Exactly at the limit: 8 characters of "outfile " and 246 of the name. One more makes a255.
  const std::string a254 = "outfile " + std::string(254 - 8, 'a');
  const std::string a255 = a254 + "a";
  // "address 1:2/3" is 13 long, so 242 blanks bring it to 255 and it is refused, while 300
  // characters after a tab do not count. A byte order mark is not counted in the length, but an
  // empty line is counted in the line number.
  static const struct {
    std::string config;
    std::vector<std::string> answer;  // before the end of the run
    unsigned too_long;                // the line refused, 0 for none
  } cases[] = {
      {a255 + "\r\n", {}, 1},
      {a255, {}, 1},  // a last line without its line end
      {"address 1:2/3\r\n\r\n" + a255 + "\r\naddress 4:4/4\r\n",
       {"TALVENS: Current Address: 1:2/3", "TALVENS: No Parameter In Config File Keyword: "}, 3},
      {"\xEF\xBB\xBF" + a255 + "\r\n", {}, 1},
      {"\xEF\xBB\xBF" + a254 + "\r\n", {"TALVENS: Output File: " + a254.substr(8)}, 0},
      {";" + std::string(400, 'x') + "\r\naddress 1:2/3\r\n", {"TALVENS: Current Address: 1:2/3"}, 0},
      {"  ;" + std::string(300, 'x') + "\r\n", {}, 1},       // only the first character makes a comment
      {a254 + "\t" + std::string(300, 'x') + "\r\n", {"TALVENS: Output File: " + a254.substr(8)}, 0},
      {a255 + "\tmore\r\n", {}, 1},
      {"address 1:2/3\r\n" + std::string(1 << 20, 'x') + "\r\n",
       {"TALVENS: Current Address: 1:2/3"}, 2},
      {"address 1:2/3" + std::string(242, ' ') + "\r\n", {}, 1},  // blanks are content
      {"address 1:2/3 " + std::string(241, '\xE9') + "\r\n", {}, 1},
      {"address 1:2/3\r\n\x1a" + a255 + "\r\n", {"TALVENS: Current Address: 1:2/3"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.substr(0, 40));
    ScratchDir dir;
    ConfigRun run = run_config(dir, c.config);
    // A case with no refused line must have at least one answer, as answer[0] decides which output
    // name to expect: what follows the 22 characters of "TALVENS: Output File: ", or else the
    // default.
    if (c.too_long == 0) {
      EXPECT_EQ(run.status, 0);
      const std::string name = c.answer[0].starts_with("TALVENS: Output File: ")
                                   ? c.answer[0].substr(22)
                                   : std::string("talvens.lst");
      EXPECT_EQ(run.transcript,
                lines(c.answer) + lines({"TALVENS: Memory Left: #", "TALVENS: Writing File " + name,
                                         "TALVENS: Warning: Nothing Written To File " + name +
                                             ", Deleting"}) +
                    success_tail());
    } else {
      EXPECT_EQ(run.status, 1);
      // Lines before the refused one have been answered, those after it have not. The memory and
      // writing lines are absent too, as the run ends at once.
      EXPECT_EQ(run.transcript,
                lines(c.answer) +
                    lines({"TALVENS: Error: Configuration Line " + std::to_string(c.too_long) +
                           " Too Long"}) +
                    failure_tail(72, "No such file or directory"));
    }
    EXPECT_EQ(dir.files().size(), 1u);
  }
}

// The trap the limit closes: an outfile path one character too long for the
// line, cut, named the list of another system beside it and wrote over it.
TEST(RunDriver, AnOutfileLineTooLongWritesNothing) {
  ScratchDir dir;
  // With "outfile " in front this path fills the line to 254, so the added 2 is character 255. Cut
  // there, the line would name this very file.
  const std::string other = path_of_length(254 - 8, "other.lst");
  dir.write(other, list_line("Other, Olga", "1:1/1"));
  dir.write("p.txt", "John Smith!2:250/1\r\n");
  ConfigRun run = run_config(dir, "pvtlist p.txt\r\noutfile " + other + "2\r\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.transcript, lines({"TALVENS: Private List: p.txt",
                                   "TALVENS: Processing Private List: p.txt",
                                   "TALVENS: Error: Configuration Line 2 Too Long"}) +
                                failure_tail(72, "No such file or directory"));
  // The whole map shows that the other list kept its bytes and that no talvens.lst was written for
  // the name already read from p.txt.
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {other, list_line("Other, Olga", "1:1/1")},
                             {"p.txt", "John Smith!2:250/1\r\n"},
                             {"my.cfg", "pvtlist p.txt\r\noutfile " + other + "2\r\n"}}));
}

TEST(RunDriver, TheCommandLinePathIsTakenWhole) {
  ScratchDir dir;
  const std::string config = path_of_length(150, "talvens.cfg");
  dir.write(config, "address 1:2/3\r\n");
  RunResult run = run_talvens(dir.path(), {config});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.transcript.find("TALVENS: Current Address: 1:2/3\n"), std::string::npos);
  RunResult missing = run_talvens(dir.path(), {config + "x"});
  EXPECT_NE(missing.transcript.find("TALVENS: Error: Unable To Open Config File " + config + "x\n"),
            std::string::npos);
}

TEST(RunDriver, LeftoverSpillFilesStopTheRunBeforeTheCommandLine) {
  ScratchDir dir;
  // The extension is not a number such as the spill files $talven$.000 and $talven$.001 carry, yet
  // the guard stops on it.
  dir.write("$TALVEN$.X", "old");
  dir.write("my.cfg", "outfile a.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"my.cfg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Error: Temp Files Exist, Please Delete or Rename $TALVEN$.*"}) + failure_tail(1));
  // The leftover file and my.cfg: the guard deletes nothing and a.lst is not created.
  EXPECT_EQ(dir.files().size(), 2u);
}

// The code 3 is the printed one; the process status is 1. A missing file named on the command line
// gets neither the usage lines nor the message about a sample, unlike the missing default.
TEST(RunDriver, ConfigurationThatCannotBeOpenedEndsWithCode3) {
  ScratchDir dir;
  RunResult run = run_talvens(dir.path(), {"missing.cfg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Error: Unable To Open Config File missing.cfg"}) + failure_tail(3, "No such file or directory"));
}

TEST(RunDriver, ConfigurationNamesAreFoundCaseBlind) {
  ScratchDir dir;
  // Directory and file name both differ in case from the argument below, and its backslash has to
  // serve as the separator, or the file would not be found.
  dir.write("Sub/My.Cfg", "address 1:2/3\r\n");
  RunResult run = run_talvens(dir.path(), {"SUB\\MY.CFG"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.transcript.find("TALVENS: Current Address: 1:2/3\n"), std::string::npos);
}

}  // namespace
}  // namespace talvens::test
