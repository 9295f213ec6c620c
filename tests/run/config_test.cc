// The run driver end to end: banner, spill-file guard, choice of the
// configuration file, the keywords and the settling of the output name.

#include <gtest/gtest.h>

#include "base/base.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

const std::string SUCCESS = success_tail();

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
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"TALVENS.CFG", sample}}));

  // The second run reads the sample, found case-blind as talvens.cfg.
  RunResult again = run_talvens(dir.path(), {"one", "two"});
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

ConfigRun run_config(ScratchDir& dir, const std::string& config) {
  dir.write("my.cfg", config);
  RunResult run = run_talvens(dir.path(), {"my.cfg"});
  std::string masked = mask(run.transcript);
  EXPECT_EQ(masked.substr(0, banner().size()), banner());
  return {masked.substr(banner().size()), run.status};
}

const std::string EMPTY_END = lines({
    "TALVENS: Memory Left: #",
    "TALVENS: Writing File talvens.lst",
    "TALVENS: Warning: Nothing Written To File talvens.lst, Deleting"}) + success_tail();

TEST(RunDriver, ConfigurationLinesAreAnsweredOneByOne) {
  static const struct {
    const char* config;
    std::vector<std::string> answer;
  } cases[] = {
      {"; a comment\r\n", {}},
      {"\r\n", {"TALVENS: No Parameter In Config File Keyword: "}},
      {"   \r\n", {"TALVENS: No Parameter In Config File Keyword: "}},
      {"debug\r\n", {"TALVENS: No Parameter In Config File Keyword: debug"}},
      {"  ; not a comment\r\n", {"TALVENS: Invalid Keyword In Config File: ;"}},
      {"out x.lst\r\n", {"TALVENS: Invalid Keyword In Config File: out"}},
      {"squish\tc:\\x\\*.sqd\r\n",
       {"TALVENS: No Parameter In Config File Keyword: squish",
        "TALVENS: No Parameter In Config File Keyword: c:\\x\\*.sqd"}},
      {"DEBUG Only\r\ndebug OFFline\r\n",
       {"TALVENS: Debug is ON", "TALVENS: Debug: getline", "TALVENS: Debug is OFF"}},
      {"debug of\r\nDebug yes\r\n",
       {"TALVENS: of not a valid option for DEBUG keyword",
        "TALVENS: yes not a valid option for DEBUG keyword"}},
      {"buffers ON\r\nbuffers off\r\nbuffers 1\r\n",
       {"TALVENS: Buffering is ON", "TALVENS: Buffering is OFF",
        "TALVENS: 1 not a valid option for BUFFERS keyword"}},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    ScratchDir dir;
    ConfigRun run = run_config(dir, c.config);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.transcript, lines(c.answer) + EMPTY_END);
  }
}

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
  dir.write("lists/keep.txt", "x");
  ConfigRun run = run_config(dir, "outfile lists\\*.lst\r\npvtlist p.txt\r\n");
  EXPECT_NE(run.transcript.find("TALVENS: Output File: lists\\*.lst\n"), std::string::npos);
  EXPECT_NE(run.transcript.find("TALVENS: Writing File talvens.lst\n"), std::string::npos);
  EXPECT_EQ(dir.read("talvens.lst"), list_line("Smith, John", "2:250/1"));
}

TEST(RunDriver, LongTokensAreCutAndTheirRestDropped) {
  ScratchDir dir;
  std::string long_name(100, 'a');
  ConfigRun run = run_config(dir, "outfile " + long_name + " b.lst\r\n");
  std::string cut(79, 'a');
  EXPECT_EQ(run.transcript, lines({"TALVENS: Output File: " + cut, "TALVENS: Memory Left: #",
                                   "TALVENS: Writing File " + cut,
                                   "TALVENS: Warning: Nothing Written To File " + cut + ", Deleting"}) + success_tail());
}

TEST(RunDriver, LeftoverSpillFilesStopTheRunBeforeTheCommandLine) {
  ScratchDir dir;
  dir.write("$TALVEN$.X", "old");
  dir.write("my.cfg", "outfile a.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"my.cfg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Error: Temp Files Exist, Please Delete or Rename $TALVEN$.*"}) + failure_tail(1));
  EXPECT_EQ(dir.files().size(), 2u);
}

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
  dir.write("Sub/My.Cfg", "address 1:2/3\r\n");
  RunResult run = run_talvens(dir.path(), {"SUB\\MY.CFG"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.transcript.find("TALVENS: Current Address: 1:2/3\n"), std::string::npos);
}

}  // namespace
}  // namespace talvens::test
