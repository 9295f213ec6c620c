// A disk that fills while the list is written: the real binary runs with
// its file size limited, so writing the new list fails part way.  The run
// must end with its error and errorlevel 1, the previous list must survive
// byte for byte, and no temporary file may be left.

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace talvens::test {
namespace {

std::string names(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "Given" + std::to_string(i) + " Surname" + std::to_string(i) + "!1:1/" +
            std::to_string(i + 1) + "\r\n";
  return text;
}

TEST(FullDisk, PreviousListSurvivesAFailedWrite) {
  static const struct {
    const char* what;
    const char* buffers;
  } cases[] = {{"default buffering", "buffers off"}, {"large buffers", "buffers on"}};
  // 300 lines of 62 bytes pass the limit; the transcript stays below it.
  const std::string previous = list_line("Previous, Entry", "9:9/9") + list_line("Zed, Old", "9:9/8");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string config =
        std::string(c.buffers) + "\r\npvtlist p.txt\r\noutfile out.lst\r\n";
    dir.write("t.cfg", config);
    dir.write("p.txt", names(300));
    dir.write("out.lst", previous);
    RunResult run = run_talvens_limited(dir.path(), {"t.cfg"}, 8192, 60);
    EXPECT_EQ(run.status, 1);
    const bool on = std::string(c.buffers) == "buffers on";
    EXPECT_EQ(mask(run.transcript),
              banner() + lines({
                             on ? "TALVENS: Buffering is ON" : "TALVENS: Buffering is OFF",
                             "TALVENS: Private List: p.txt",
                             "TALVENS: Processing Private List: p.txt",
                             "TALVENS: Output File: out.lst",
                             "TALVENS: Memory Left: #",
                             "TALVENS: Writing File out.lst",
                             "TALVENS: Error: Unable To Close File out.lst In Write File"}) + failure_tail(50, "File too large"));
    EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                               {"t.cfg", config}, {"p.txt", names(300)}, {"out.lst", previous}}));
  }
}

}  // namespace
}  // namespace talvens::test
