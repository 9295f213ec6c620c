// The run driver end to end: banner, spill-file guard, choice of the
// configuration file, the keywords and the settling of the output name.

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace talvens::test {
namespace {

const std::string SUCCESS = lines({
    "TALVENS: Succesful Completion Of Program",
    "TALVENS: Exiting with errorlevel 0",
});

TEST(RunDriver, MissingDefaultConfigWritesTheSampleAndEndsWithCode2) {
  ScratchDir dir;
  RunResult run = run_talvens(dir.path(), {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Useage: TALVENS [config]",
                           "TALVENS: Default Config File is TALVENS.CFG",
                           "TALVENS: Creating example config file talvens.cfg",
                           "TALVENS: Error: Default Config File Not Found",
                           "TALVENS: Abnormal Exit Code 2",
                           "TALVENS: This May Be A Result Of The Following DOS Error",
                           "TALVENS: Dos Error: No such file or directory",
                           "TALVENS: Exiting with errorlevel 1",
                       }));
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
