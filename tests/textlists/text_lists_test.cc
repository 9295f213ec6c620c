// The private list and old list readers, through whole runs.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "msgbase/scan_runs.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "textlists/textlists.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

std::string run_list(const std::string& keyword, const std::string& bytes, std::string* out = nullptr) {
  ScratchDir dir;
  dir.write("in.txt", bytes);
  dir.write("t.cfg", "address 2:250/1\r\ndebug on\r\n" + keyword + " in.txt\r\ndebug off\r\noutfile out.lst\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0);
  if (out != nullptr) *out = dir.exists("out.lst") ? dir.read("out.lst") : "";
  // The candidates handed to the store, one per line.
  std::string handed;
  std::string t = run.transcript;
  const std::string tag = keyword == "pvtlist" ? "TALVENS: Debug: add_to_list (" : "TALVENS: Debug: add_reversed (";
  for (std::size_t at = t.find(tag); at != std::string::npos; at = t.find(tag, at + 1))
    handed += t.substr(at + tag.size(), t.find(")\n", at) - at - tag.size()) + "|";
  return handed;
}

TEST(PrivateList, SplitsEachLineAtTheFirstBang) {
  static const struct {
    std::string line;
    std::string handed;
  } cases[] = {
      {"John Smith!2:250/100", "John Smith, 2:250/100|"},
      {"John Smith ! 2:250/100", "John Smith ,  2:250/100|"},
      {"John Smith!2:250/1!x", "John Smith, 2:250/1!x|"},
      {"John Smith!", "John Smith, |"},
      {"no separator here", ""},
      {"", ""},
      {"Hans M\x81ller Jr!2:240/5", "Hans M\x81ller Jr, 2:240/5|"},
      // Cut at 59 characters; the rest of the line does not come back.
      {std::string(50, 'a') + " b!1:2/345678", std::string(50, 'a') + " b, 1:2/34|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run_list("pvtlist", c.line + "\r\n"), c.handed);
  }
}

TEST(PrivateList, AccentedNamesAreRefusedWholeNotInFragments) {
  std::string out;
  run_list("pvtlist", "Hans M\x81ller Jr!2:240/5\r\nAl Adams!1:1/1\r\n", &out);
  EXPECT_EQ(out, list_line("Adams, Al", "1:1/1"));
}

TEST(OldList, TakesTheNameBeforeTwoBlanksAndTheNextWord) {
  static const struct {
    std::string line;
    std::string handed;
  } cases[] = {
      {list_line("Smith, John", "2:250/1").substr(0, 60), "Smith, John, 2:250/1|"},
      {"Smith,  John   1:1/1", "Smith,, John|"},
      {"Smith, John     ", "Smith, John, |"},
      {"Smith, John  1:2/3.45678901234567890 x", "Smith, John, 1:2/3.4567890123456|"},
      {"no two blanks", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run_list("oldlist", c.line + "\r\n"), c.handed);
  }
}

TEST(OldList, ListReadBackIsTheListWritten) {
  std::string first = list_line("Adams, Al", "1:1/1") + list_line("Smith, John", "2:250/3.4") +
                      list_line("Zed, Z", "32767:32767/32767");
  std::string out;
  run_list("oldlist", first, &out);
  EXPECT_EQ(out, first);
}

TEST(TextLists, EmptyFileAndMissingFile) {
  ScratchDir dir;
  dir.write("empty.txt", "");
  dir.write("t.cfg", "pvtlist empty.txt\r\npvtlist gone.txt\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Private List: empty.txt",
                           "TALVENS: Processing Private List: empty.txt",
                           "TALVENS: Private List: gone.txt",
                           "TALVENS: Error: Unable To Open Private List gone.txt In Process Pvtlist"}) + failure_tail(22, "No such file or directory"));
}

// An old list that does not exist is a first night: nothing is carried
// forward and the run goes on.  Any other failure to open it still ends the
// run.
TEST(TextLists, OldListNotFoundCarriesNothingForward) {
  static const struct {
    const char* what;
    const char* path;  // the `oldlist` parameter
    int status;
    std::vector<std::string> after;  // after the Old List line
  } cases[] = {
      {"missing", "gone.lst", 0,
       {"TALVENS: Warning: Old List gone.lst Not Found, Nothing Carried Forward",
        "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt",
        "TALVENS: Memory Left: #", "TALVENS: Writing File talvens.lst",
        "TALVENS: Succesful Completion Of Program", "TALVENS: Exiting with errorlevel 0"}},
      {"missing directory", "nodir/gone.lst", 0,
       {"TALVENS: Warning: Old List nodir/gone.lst Not Found, Nothing Carried Forward",
        "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt",
        "TALVENS: Memory Left: #", "TALVENS: Writing File talvens.lst",
        "TALVENS: Succesful Completion Of Program", "TALVENS: Exiting with errorlevel 0"}},
      {"a directory", "lists", 1,
       {"TALVENS: Error: Unable To Open Fido List lists In Process Fidolist",
        "TALVENS: Abnormal Exit Code 26",
        "TALVENS: This May Be A Result Of The Following DOS Error",
        "TALVENS: Dos Error: Is a directory", "TALVENS: Exiting with errorlevel 1"}},
      {"under a file", "p.txt/gone.lst", 1,
       {"TALVENS: Error: Unable To Open Fido List p.txt/gone.lst In Process Fidolist",
        "TALVENS: Abnormal Exit Code 26",
        "TALVENS: This May Be A Result Of The Following DOS Error",
        "TALVENS: Dos Error: Not a directory", "TALVENS: Exiting with errorlevel 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool buffers : {false, true}) {
      ScratchDir dir;
      dir.write("p.txt", "John Smith!2:250/100\r\n");
      dir.write("lists/keep", "");
      dir.write("t.cfg", std::string(buffers ? "buffers on\r\n" : "") + "oldlist " + c.path +
                             "\r\npvtlist p.txt\r\n");
      RunResult run = run_talvens(dir.path(), {"t.cfg"});
      EXPECT_EQ(run.status, c.status);
      std::vector<std::string> expected;
      if (buffers) expected.push_back("TALVENS: Buffering is ON");
      expected.push_back(std::string("TALVENS: Old List: ") + c.path);
      expected.insert(expected.end(), c.after.begin(), c.after.end());
      EXPECT_EQ(mask(run.transcript), banner() + lines(expected));
      std::map<std::string, std::string> files = {
          {"p.txt", "John Smith!2:250/100\r\n"}, {"lists/keep", ""}, {"t.cfg", dir.read("t.cfg")}};
      if (c.status == 0) files["talvens.lst"] = list_line("Smith, John", "2:250/100");
      EXPECT_EQ(dir.files(), files);
    }
  }
}

TEST(TextLists, BufferThatCannotBeHadCostsASpillFirst) {
  static const struct {
    const char* keyword;
    bool retry_fails;
    std::vector<std::string> end;
  } cases[] = {
      {"pvtlist", false,
       {"TALVENS: Error: Unable To Open Private List gone.txt In Process Pvtlist",
        "TALVENS: Abnormal Exit Code 22"}},
      {"oldlist", false,
       {"TALVENS: Error: Unable To Open Fido List gone.txt In Process Fidolist",
        "TALVENS: Abnormal Exit Code 26"}},  // gone.txt a directory here: a missing one is no failure
      {"pvtlist", true,
       {"TALVENS: Error: Unable To Buffer Allocate Memory In Process Pvtlist",
        "TALVENS: Abnormal Exit Code 21"}},
      {"oldlist", true,
       {"TALVENS: Error: Unable To Allocate Buffer Memory In Process Fidolist",
        "TALVENS: Abnormal Exit Code 25"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + (c.retry_fails ? " retry fails" : ""));
    ScratchDir dir;
    dir.write("t.cfg", std::string("buffers on\r\n") + c.keyword + " gone.txt\r\n");
    const bool directory = c.keyword[0] == 'o' && !c.retry_fails;
    if (directory) dir.write("gone.txt/x", "");
    RunResult run = run_in_child(dir.path(), {"t.cfg"}, [&] {
      if (c.retry_fails)
        set_memory_ceiling(16000);
      else
        faults.alloc = 1;
    });
    std::vector<std::string> expected = {
        "TALVENS: Buffering is ON",
        std::string(c.keyword[0] == 'p' ? "TALVENS: Private List: " : "TALVENS: Old List: ") +
            "gone.txt",
        "TALVENS: Insufficient Free Memory, Writing Temp File",
        "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.000",
        "TALVENS: Warning: Nothing Written To File $talven$.000, Deleting",
    };
    expected.insert(expected.end(), c.end.begin(), c.end.end());
    expected.push_back("TALVENS: This May Be A Result Of The Following DOS Error");
    expected.push_back(directory ? "TALVENS: Dos Error: Is a directory"
                                 : "TALVENS: Dos Error: No such file or directory");
    expected.push_back("TALVENS: Exiting with errorlevel 1");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(mask(run.transcript), banner() + lines(expected));
    EXPECT_EQ(dir.files().size(), directory ? 2u : 1u);
  }
}

// A list of names read in pieces (on helpers once there are a few) does
// what it does read line by line: the same transcript, the same spills at
// the same places, the same list, and on a read error the same names stored
// and the same close failure.  The lists hold what cuts lines oddly: lines
// longer than a piece or than a piece may hold whole, control bytes, a
// Ctrl-Z, a name sighted twice, a last line without a line end.
TEST(TextLists, ListsReadInPiecesDoWhatTheyDoLineByLine) {
  // A line longer than a piece holds whole (and than what the stream reads
  // at once): read on from where a piece cuts it, it would give names of
  // its own.
  std::string long_line;
  while (long_line.size() < 100000) long_line += "Ab Cd Ef Gh Ij Kl Mn Op!1:1/2\t";
  std::string odd = "Al Adams!1:1/1\r\n" + long_line + "\r\n" +
                    "Bo Brown!" + std::string(5000, '9') + "\n" + "Cy Cole\t!2:2/2\r\n" +
                    "Di Dunn!2:2/3\x01x\r\n" + "Al Adams!1:1/9\r\n" + std::string(100, ' ') +
                    "\r\n";
  std::string old;
  for (int i = 0; i < 400; ++i)
    old += list_line("Sur" + std::to_string(i % 300) + ", Given" + std::to_string(i),
                     "2:" + std::to_string(i) + "/1");
  static const struct {
    const char* what;
    const char* keyword;  // pvtlist or oldlist
    int names;            // of pvtlist_names, after `odd`; the old list: `old`
    std::string tail;     // after those
    bool buffers;
    std::uint64_t ceiling;  // 0: none
    long read_fault;        // the N-th read fails
  } cases[] = {
      {"private list", "pvtlist", 3000, "Ed Eyre!3:3/3", false, 0, 0},
      {"private list, spills", "pvtlist", 3000, "Ed Eyre!3:3/3\x1a" "Fy Fox!3:3/4\r\n", true,
       120000, 0},
      {"private list, a read fails", "pvtlist", 3000, "", true, 0, 4},
      {"old list", "oldlist", 0, "Eyre, Ed   3:3/3", false, 0, 0},
      {"old list, spills", "oldlist", 0, "", true, 60000, 0},
      {"old list, a read fails", "oldlist", 0, "", true, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool private_list = c.keyword[0] == 'p';
    const std::string input =
        (private_list ? odd + pvtlist_names(c.names) : old + odd) + c.tail;
    const std::function<void(std::size_t)> read = [&](std::size_t piece_bytes) {
      if (private_list) {
        process_pvtlist("in.txt", piece_bytes);
      } else {
        process_fidolist("in.txt", piece_bytes);
      }
    };
    std::vector<std::string> transcripts;
    std::vector<int> statuses;
    std::vector<std::map<std::string, std::string>> files;
    for (std::size_t piece_bytes : {std::size_t{0}, std::size_t{1}, std::size_t{3},
                                    std::size_t{200}, TEXT_PIECE_BYTES, TEXT_PIECE_BYTES_LARGE}) {
      ScratchDir dir;
      dir.write("in.txt", input);
      RunResult run = scan_in_child(dir, false, [&] {
        use_buffers = c.buffers ? SWITCH_ON : SWITCH_OFF;
        if (c.ceiling != 0) set_memory_ceiling(c.ceiling);
        faults.read = c.read_fault;
        read(piece_bytes);
        write_file("out.lst");
        myexit(EXIT_OK);
      });
      transcripts.push_back(run.transcript);
      statuses.push_back(run.status);
      files.push_back(dir.files());
    }
    // The runs show what is compared: spills where asked, a read error's
    // close failure where one was made.
    EXPECT_EQ(transcripts[0].find("Memory Full") != std::string::npos, c.ceiling != 0)
        << transcripts[0];
    EXPECT_EQ(statuses[0], c.read_fault != 0 ? 1 : 0) << transcripts[0];
    if (c.read_fault != 0) {
      EXPECT_NE(transcripts[0].find("TALVENS: Dos Error: Input/output error"), std::string::npos)
          << transcripts[0];
    }
    for (std::size_t i = 1; i < transcripts.size(); ++i) {
      SCOPED_TRACE("piecing " + std::to_string(i));
      EXPECT_EQ(transcripts[i], transcripts[0]);
      EXPECT_EQ(statuses[i], statuses[0]);
      EXPECT_EQ(files[i], files[0]);
    }
  }
}

}  // namespace
}  // namespace talvens::test

namespace talvens::test {
namespace {

// The nightly setup of the manual page names its output as its old list: on
// the first night that list is the empty file the sysop created, and the
// run starts from it; the next night carries the list forward.
TEST(OldList, AnEmptyOldListStartsTheFirstNightlyRun) {
  ScratchDir dir;
  dir.write("talvens.lst", "");
  dir.write("p.txt", "John Smith!2:250/100\r\n");
  dir.write("t.cfg", "outfile talvens.lst\r\naddress 2:250/1\r\noldlist talvens.lst\r\npvtlist p.txt\r\n");
  const std::vector<std::string> answer = {
      "TALVENS: Output File: talvens.lst",  "TALVENS: Current Address: 2:250/1",
      "TALVENS: Old List: talvens.lst",     "TALVENS: Processing Fido List: talvens.lst",
      "TALVENS: Private List: p.txt",       "TALVENS: Processing Private List: p.txt",
      "TALVENS: Memory Left: #",            "TALVENS: Writing File talvens.lst",
  };
  RunResult first = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(mask(first.transcript), banner() + lines(answer) + success_tail());
  EXPECT_EQ(dir.read("talvens.lst"), list_line("Smith, John", "2:250/100"));

  dir.write("p.txt", "Ann Able!2:250/200\r\n");
  RunResult second = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(mask(second.transcript), banner() + lines(answer) + success_tail());
  EXPECT_EQ(dir.read("talvens.lst"),
            list_line("Able, Ann", "2:250/200") + list_line("Smith, John", "2:250/100"));
  EXPECT_EQ(dir.files().size(), 3u);
}

}  // namespace
}  // namespace talvens::test
