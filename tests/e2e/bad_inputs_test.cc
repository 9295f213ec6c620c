// Damaged and hostile input, run end to end through the real binary (under
// a time limit, so a hang fails the test): each gives its reader's message
// or a silent skip, and the run goes on to a complete list.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "msgbase/fixtures.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

constexpr unsigned TIME_LIMIT = 120;  // seconds; sanitized builds are slow

SquishBase two_messages() {
  SquishBase base;
  base.add_message(message_from("Ann Able", "2:250/1"));
  base.add_message(message_from("Bob Baker", "2:250/2"));
  return base;
}

std::string cut_base() {
  SquishBase base = two_messages();
  base.truncate(base.frame_offset(1) + 10);  // within the second frame header
  return base.bytes();
}

std::string looping_base() {
  SquishBase base = two_messages();
  base.set_next_frame(1, static_cast<std::int32_t>(base.frame_offset(0)));
  base.set_num_msg(0xFFFFFFFFu);
  return base.bytes();
}

std::string junk(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

const std::string MB_LINE(1 << 20, 'x');
const std::string SMITH = "John Smith!1:2/3\r\n";

const struct CASE {
  const char* what;
  std::map<std::string, std::string> files;  // "t.cfg" is the configuration
  std::vector<std::string> answer;           // after the banner
  std::string list;                          // talvens.lst as left, "" for none
  std::vector<std::string> args = {"t.cfg"};
} cases[] = {
    {"truncated squish base",
     {{"t.cfg", "squish *.sqd\r\n"}, {"A.SQD", cut_base()}},
     {"TALVENS: Squish Spec: *.sqd", "TALVENS: Processing Filespec *.sqd",
      "TALVENS: Squish File A.SQD"},
     list_line("Able, Ann", "2:250/1")},
    {"looping squish base",
     {{"t.cfg", "squish *.sqd\r\n"}, {"A.SQD", looping_base()}},
     {"TALVENS: Squish Spec: *.sqd", "TALVENS: Processing Filespec *.sqd",
      "TALVENS: Squish File A.SQD"},
     list_line("Able, Ann", "2:250/1") + list_line("Baker, Bob", "2:250/2")},
    {"random bytes as message files",
     {{"t.cfg", "fido net/\r\n"},
      {"net/1.msg", junk(100, 1)},
      {"net/2.msg", junk(4000, 2)},
      {"net/3.msg", junk(20000, 3)},
      {"net/4.msg", fido_message(message_from("Cy Cole", "1:1/1"))}},
     {"TALVENS: Fido Directory: net/", "TALVENS: Processing Fido Files net/*.msg"},
     list_line("Cole, Cy", "1:1/1")},
    {"a message file of 1 MB",
     {{"t.cfg", "fido net/\r\n"},
      {"net/1.msg", fido_message(message_from("Big Mess", "1:1/9")) + MB_LINE},
      {"net/2.msg", fido_message(message_from("Cy Cole", "1:1/1"))}},
     {"TALVENS: Fido Directory: net/", "TALVENS: Processing Fido Files net/*.msg"},
     list_line("Cole, Cy", "1:1/1")},
    {"a nodelist of binary junk",
     {{"t.cfg", "nodelist NODELIST.* 0 0 0\r\npvtlist p.txt\r\n"},
      {"NODELIST.001", junk(65536, 4)},
      {"p.txt", SMITH}},
     {"TALVENS: Nodelist: NODELIST.*", "TALVENS: Using Zone: 0 Region: 0 Net: 0",
      "TALVENS: Nodelist Spec: NODELIST.*", "TALVENS: Nodelist File Is: NODELIST.001",
      "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt"},
     list_line("Smith, John", "1:2/3")},
    // A comment may be as long as it likes (a longer line of another kind
    // ends the run: tests/run/config_test.cc).
    {"a 1 MB configuration comment",
     {{"t.cfg", ";" + MB_LINE + "\r\npvtlist p.txt\r\n"}, {"p.txt", SMITH}},
     {"TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt"},
     list_line("Smith, John", "1:2/3")},
    {"a 1 MB private list line",
     {{"t.cfg", "pvtlist p.txt\r\n"}, {"p.txt", "Long Line!" + MB_LINE + "\r\n" + SMITH}},
     {"TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt"},
     list_line("Smith, John", "1:2/3")},
    {"a 1 MB old list line",
     {{"t.cfg", "oldlist o.lst\r\n"},
      {"o.lst", MB_LINE + "  1:1/1\r\n" + list_line("Smith, John", "1:2/3")}},
     {"TALVENS: Old List: o.lst", "TALVENS: Processing Fido List: o.lst"},
     list_line("Smith, John", "1:2/3")},
    {"a 1 MB nodelist token",
     {{"t.cfg", "nodelist NODELIST.* 0 0 0\r\n"},
      {"NODELIST.001", "Zone,1,Z,L,Zed_One,-,300,\r\n,1," + MB_LINE +
                           ",L,Big_Token,-,300,\r\n,2,N,L,Nan_Node,-,300,\r\n"}},
     {"TALVENS: Nodelist: NODELIST.*", "TALVENS: Using Zone: 0 Region: 0 Net: 0",
      "TALVENS: Nodelist Spec: NODELIST.*", "TALVENS: Nodelist File Is: NODELIST.001",
      "TALVENS: Processing Zone: 1"},
     list_line("Node, Nan", "1:1/2") + list_line("One, Zed", "1:1/0")},
    // The first NUL ends the line's content; the rest of it is dropped.
    {"a configuration of NUL bytes",
     {{"t.cfg", std::string(8, '\0')}},
     {"TALVENS: No Parameter In Config File Keyword: "},
     ""},
    {"names with shell metacharacters and blanks",
     {{"my cfg; $(touch x) & `y` | 'z'.cfg", "pvtlist p;$(x)&|`y`'\"<>.txt\r\noutfile o*\r\n"
                                             "outfile out;$HOME&|.lst\r\n"},
      {"p;$(x)&|`y`'\"<>.txt", SMITH}},
     {"TALVENS: Private List: p;$(x)&|`y`'\"<>.txt",
      "TALVENS: Processing Private List: p;$(x)&|`y`'\"<>.txt", "TALVENS: Output File: o*",
      "TALVENS: Output File: out;$HOME&|.lst"},
     list_line("Smith, John", "1:2/3"),
     {"my cfg; $(touch x) & `y` | 'z'.cfg"}},
};

TEST(BadInputs, EachGivesItsMessageOrASilentSkip) {
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    RunResult run = run_talvens_limited(dir.path(), c.args, 0, TIME_LIMIT);
    ASSERT_EQ(run.status, 0) << run.transcript.substr(0, 2000);
    std::vector<std::string> ending = {"TALVENS: Memory Left: #"};
    std::map<std::string, std::string> left = c.files;
    const std::string out = c.files.count("my cfg; $(touch x) & `y` | 'z'.cfg") != 0
                                ? "out;$HOME&|.lst"
                                : "talvens.lst";
    ending.push_back("TALVENS: Writing File " + out);
    if (c.list.empty())
      ending.push_back("TALVENS: Warning: Nothing Written To File " + out + ", Deleting");
    else
      left[out] = c.list;
    ending.push_back("TALVENS: Succesful Completion Of Program");
    ending.push_back("TALVENS: Exiting with errorlevel 0");
    std::vector<std::string> answer = c.answer;
    answer.insert(answer.end(), ending.begin(), ending.end());
    EXPECT_EQ(mask(run.transcript), banner() + lines(answer));
    EXPECT_EQ(dir.files(), left);
  }
}

// A 2 GB base that holds almost nothing on disk, whose one frame is a free
// frame pointing at itself under a huge count: the walk goes round as long as
// the file could hold frame headers, but shows only 100 damage lines and the
// line that says the rest are not, and then ends.
TEST(BadInputs, SparseLoopingBaseShowsAtMost101DamageLinesAndEnds) {
  // 76 million frame headers take ThreadSanitizer about as long as the time
  // limit; the other builds hold the walk to it.
  if (built_with_thread_sanitizer()) GTEST_SKIP() << "too slow under ThreadSanitizer";
  ScratchDir dir;
  SquishBase base;
  base.add_frame(std::string(), 1);
  base.set_next_frame(0, static_cast<std::int32_t>(base.frame_offset(0)));
  base.set_num_msg(0xFFFFFFFFu);
  dir.write("BIG.SQD", base.bytes());
  std::filesystem::resize_file(dir.at("BIG.SQD"), std::uint64_t{2} << 30);
  dir.write("t.cfg", "squish *.sqd\r\npvtlist p.txt\r\n");
  dir.write("p.txt", SMITH);
  RunResult run = run_talvens_limited(dir.path(), {"t.cfg"}, 0, TIME_LIMIT);
  ASSERT_EQ(run.status, 0) << run.transcript.substr(0, 2000);
  std::vector<std::string> answer = {"TALVENS: Squish Spec: *.sqd",
                                     "TALVENS: Processing Filespec *.sqd",
                                     "TALVENS: Squish File BIG.SQD"};
  answer.insert(answer.end(), 100, "TALVENS: Empty Frame, Run SQPACK");
  answer.push_back("TALVENS: Further Damage In BIG.SQD Not Shown");
  for (const char* line : {"TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt",
                           "TALVENS: Memory Left: #", "TALVENS: Writing File talvens.lst"})
    answer.push_back(line);
  EXPECT_EQ(mask(run.transcript), banner() + lines(answer) + success_tail());
  EXPECT_EQ(dir.read("talvens.lst"), list_line("Smith, John", "1:2/3"));
}

// Escape sequences in a file name, a sender's name or a configuration token
// never reach the terminal: every control byte and DEL shows as '?', while
// bytes from 0x80 up (a CP437 e-acute here) stay as they are.
TEST(BadInputs, ControlBytesOfOutsideTextShowAsQuestionMarks) {
  ScratchDir dir;
  SquishBase base;
  base.add_message(message_from("Ann\x1b]0;owned\x07 Able", "2:250/1"));
  base.add_message(message_from("Jos\x82 Rivera", "2:250/2"));
  dir.write("A\x1b[2J.SQD", base.bytes());
  dir.write("t.cfg", "debug on\r\nsquish *.sqd\r\noutfile o\x7fut.lst\r\n");
  const auto files = dir.files();
  RunResult run = run_talvens_limited(dir.path(), {"t.cfg"}, 0, TIME_LIMIT);
  EXPECT_EQ(run.status, 0);
  const std::string d = "TALVENS: Debug: ";
  EXPECT_EQ(mask(run.transcript), banner() + lines({
                                                 "TALVENS: Debug is ON",
                                                 d + "getline",
                                                 "TALVENS: Squish Spec: *.sqd",
                                                 d + "process_squish (*.sqd)",
                                                 "TALVENS: Processing Filespec *.sqd",
                                                 "TALVENS: Squish File A?[2J.SQD",
                                                 d + "do_frame",
                                                 d + "Username: Ann?]0;owned? Able",
                                                 d + "address_from_msgtext",
                                                 d + "Found Msgid",
                                                 d + "Address: 2:250/1",
                                                 d + "add_to_list (Ann?]0;owned? Able, 2:250/1)",
                                                 d + "add_reversed (Able, Ann?]0;owned?, 2:250/1)",
                                                 d + "Rejected (Hi Ascii)",
                                                 d + "do_frame",
                                                 d + "Username: Jos\x82 Rivera",
                                                 d + "address_from_msgtext",
                                                 d + "Found Msgid",
                                                 d + "Address: 2:250/2",
                                                 d + "add_to_list (Jos\x82 Rivera, 2:250/2)",
                                                 d + "add_reversed (Rivera, Jos\x82, 2:250/2)",
                                                 d + "Rejected (Hi Ascii)",
                                                 d + "getline",
                                                 "TALVENS: Output File: o?ut.lst",
                                                 d + "getline",
                                                 "TALVENS: Memory Left: #",
                                                 d + "write_file (o?ut.lst)",
                                                 "TALVENS: Writing File o?ut.lst",
                                                 "TALVENS: Warning: Nothing Written To File o?ut.lst, Deleting",
                                                 d + "myexit (0)",
                                             }) + success_tail());
  EXPECT_EQ(dir.files(), files);
}

}  // namespace
}  // namespace talvens::test
