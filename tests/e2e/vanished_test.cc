// Files that a directory search listed but that another program removed
// before they could be opened (a mailer tossing netmail, a nodelist being
// replaced): each is passed over with a warning and the run goes on to a
// complete list.  An open that fails for any other reason stays an error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/fixtures.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

void write_sources(const ScratchDir& dir) {
  SquishBase a, b;
  a.add_message(message_from("Ann Able", "2:250/1"));
  b.add_message(message_from("Bob Baker", "2:250/2"));
  dir.write("A.SQD", a.bytes());
  dir.write("B.SQD", b.bytes());
  dir.write("mail/1.msg", fido_message(message_from("Cy Cole", "2:250/3")));
  dir.write("mail/2.msg", fido_message(message_from("Di Dale", "2:250/4")));
  dir.write("NODELIST.001", "Zone,2,Zed,L,Zoe_Zee,-,300,\r\n,5,Node,L,Ed_Eel,-,300,\r\n");
  dir.write("p.txt", "Pat Pike!2:250/9\r\n");
  dir.write("P1.PNT", "Boss,2:250/5\r\n,1,P,L,Pia_Point,-,300,\r\n");
  dir.write("P2.PNT", "Boss,2:250/6\r\n,2,P,L,Pat_Point,-,300,\r\n");
}

TEST(Vanished, AFileGoneBeforeItsOpenIsPassedOverAndTheRunGoesOn) {
  static const struct {
    const char* what;
    const char* config;
    long open;  // the open at which the file is gone; the configuration's is the first
    std::vector<std::string> answer;
    std::vector<std::string> listed;  // names and addresses, in list order
  } cases[] = {
      {"a Squish base", "squish *.sqd\r\npvtlist p.txt\r\n", 2,
       {"TALVENS: Squish Spec: *.sqd", "TALVENS: Processing Filespec *.sqd",
        "TALVENS: Warning: A.SQD Vanished Before It Could Be Read", "TALVENS: Squish File B.SQD",
        "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt"},
       {"Baker, Bob", "2:250/2", "Pike, Pat", "2:250/9"}},
      {"the second Squish base", "squish *.sqd\r\n", 3,
       {"TALVENS: Squish Spec: *.sqd", "TALVENS: Processing Filespec *.sqd",
        "TALVENS: Squish File A.SQD", "TALVENS: Warning: B.SQD Vanished Before It Could Be Read"},
       {"Able, Ann", "2:250/1"}},
      {"a message file", "fido mail/\r\npvtlist p.txt\r\n", 2,
       {"TALVENS: Fido Directory: mail/", "TALVENS: Processing Fido Files mail/*.msg",
        "TALVENS: Warning: mail/1.msg Vanished Before It Could Be Read",
        "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt"},
       {"Dale, Di", "2:250/4", "Pike, Pat", "2:250/9"}},
      {"the chosen nodelist", "nodelist NODELIST.* 0 0 0\r\npvtlist p.txt\r\n", 2,
       {"TALVENS: Nodelist: NODELIST.*", "TALVENS: Using Zone: 0 Region: 0 Net: 0",
        "TALVENS: Nodelist Spec: NODELIST.*", "TALVENS: Nodelist File Is: NODELIST.001",
        "TALVENS: Warning: NODELIST.001 Vanished Before It Could Be Read",
        "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt"},
       {"Pike, Pat", "2:250/9"}},
      {"the chosen nodelist, with buffers", "buffers on\r\nnodelist NODELIST.* 0 0 0\r\npvtlist p.txt\r\n", 2,
       {"TALVENS: Buffering is ON", "TALVENS: Nodelist: NODELIST.*",
        "TALVENS: Using Zone: 0 Region: 0 Net: 0", "TALVENS: Nodelist Spec: NODELIST.*",
        "TALVENS: Nodelist File Is: NODELIST.001",
        "TALVENS: Warning: NODELIST.001 Vanished Before It Could Be Read",
        "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt"},
       {"Pike, Pat", "2:250/9"}},
      {"a pointlist file", "buffers on\r\npointlist *.pnt\r\npvtlist p.txt\r\n", 2,
       {"TALVENS: Buffering is ON", "TALVENS: Pointlist: *.pnt",
        "TALVENS: Processing Filespec *.pnt", "TALVENS: Pointlist File P1.PNT",
        "TALVENS: Warning: P1.PNT Vanished Before It Could Be Read",
        "TALVENS: Pointlist File P2.PNT", "TALVENS: Processing Boss: 2:250/6",
        "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt"},
       {"Pike, Pat", "2:250/9", "Point, Pat", "2:250/6.2"}},
      {"the second pointlist file", "pointlist *.pnt\r\n", 3,
       {"TALVENS: Pointlist: *.pnt", "TALVENS: Processing Filespec *.pnt",
        "TALVENS: Pointlist File P1.PNT", "TALVENS: Processing Boss: 2:250/5",
        "TALVENS: Pointlist File P2.PNT",
        "TALVENS: Warning: P2.PNT Vanished Before It Could Be Read"},
       {"Point, Pia", "2:250/5.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_sources(dir);
    dir.write("talvens.cfg", c.config);
    const long open = c.open;
    RunResult run = run_in_child(dir.path(), {"talvens.cfg"}, [open] { faults.vanish = open; });
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> answer = c.answer;
    answer.push_back("TALVENS: Memory Left: #");
    answer.push_back("TALVENS: Writing File talvens.lst");
    EXPECT_EQ(mask(run.transcript), banner() + lines(answer) + success_tail());
    std::string list;
    for (std::size_t i = 0; i + 1 < c.listed.size(); i += 2)
      list += list_line(c.listed[i], c.listed[i + 1]);
    EXPECT_EQ(dir.read("talvens.lst"), list);
  }
}

// A file gone since the search is looked up in the search's listing: it
// costs no listing of its own, so that a mailer tossing netmail while the
// run reads its directory costs no more than an undisturbed run.
TEST(Vanished, AFileGoneCostsNoListingOfItsOwn) {
  ScratchDir dir;
  for (int i = 1; i <= 6; ++i)
    dir.write("mail/" + std::to_string(i) + ".msg",
              fido_message(message_from("Al Ace", "2:250/" + std::to_string(i))));
  RunResult run = capture_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    reset_run_state();
    memory_init(MEMORY_MODEL::host);
    faults.vanish = 2;
    const long before = directory_listings;
    process_fido("mail/");
    console("listings %ld", directory_listings - before);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.transcript, lines({"TALVENS: Processing Fido Files mail/*.msg",
                                   "TALVENS: Warning: mail/2.msg Vanished Before It Could Be Read",
                                   "listings 1"}));
}

}  // namespace
}  // namespace talvens::test
