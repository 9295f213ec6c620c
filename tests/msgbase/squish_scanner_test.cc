// The Squish scanner: the frame walk and its verdicts on damaged bases, cut
// files, and whole runs over fixture bases.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/base.h"
#include "msgbase/fixtures.h"
#include "msgbase/msgbase.h"
#include "msgbase/scan_runs.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

MESSAGE message(const std::string& from, const std::string& address) {
  MESSAGE m;
  m.from = from;
  m.subject = "Hello";
  m.control = "\x01MSGID: " + address + " 1a2b3c4d\x01PID: Ed 1.0";
  m.body = "Hello all.\r\r--- \r";
  return m;
}

MESSAGE origin_only(const std::string& from, const std::string& body) {
  MESSAGE m = message(from, "");
  m.control.clear();
  m.body = body;
  return m;
}

const MESSAGE ANN = message("Ann Able", "2:250/1");
const MESSAGE BOB = message("Bob Baker", "2:250/2");
const MESSAGE CAT = message("Cat Cole", "2:250/3");

SquishBase three_messages() {
  SquishBase base;
  base.add_message(ANN);
  base.add_message(BOB);
  base.add_message(CAT);
  return base;
}

// Runs process_squish over one base in debug mode and keeps what shows the
// walk: "frame" for each frame read, the sender of each message processed,
// and the verdict lines.  Each walk is also made outside debug mode in each
// of the piecings.
std::vector<std::string> walk(const std::string& bytes) {
  ScratchDir dir;
  dir.write("AREA.SQD", bytes);
  RunResult run = scan_in_child(dir, true, [] { process_squish("AREA.SQD"); });
  expect_pieces_alike(dir, SQUISH_PIECE_BYTES,
                      [](std::size_t size) { process_squish("AREA.SQD", size); });
  std::vector<std::string> trace;
  const std::string debug = "TALVENS: Debug: ";
  const std::string sender = debug + "Username: ";
  std::size_t at = 0;
  for (std::size_t end; (end = run.transcript.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = run.transcript.substr(at, end - at);
    if (line == debug + "do_frame")
      trace.push_back("frame");
    else if (line.starts_with(sender))
      trace.push_back(line.substr(sender.size()));
    else if (line.find("Run SQ") != std::string::npos)
      trace.push_back(line.substr(9));
  }
  EXPECT_EQ(run.status, 0);
  return trace;
}

using Trace = std::vector<std::string>;

TEST(SquishWalk, FramesVisitedAndVerdicts) {
  static const struct {
    const char* what;
    std::function<void(SquishBase&)> damage;
    Trace expected;
  } cases[] = {
      {"intact chain", [](SquishBase&) {},
       {"frame", "Ann Able", "frame", "Bob Baker", "frame", "Cat Cole"}},
      {"count above the chain", [](SquishBase& b) { b.set_num_msg(9); },
       {"frame", "Ann Able", "frame", "Bob Baker", "frame", "Cat Cole"}},
      {"loop visits num_msg + 1 frames",
       [](SquishBase& b) { b.set_next_frame(2, static_cast<std::int32_t>(b.frame_offset(0))); },
       {"frame", "Ann Able", "frame", "Bob Baker", "frame", "Cat Cole", "frame", "Ann Able"}},
      {"num_msg 1 reads two frames", [](SquishBase& b) { b.set_num_msg(1); },
       {"frame", "Ann Able", "frame", "Bob Baker"}},
      {"first next_frame 0 ends the walk", [](SquishBase& b) { b.set_next_frame(0, 0); },
       {"frame", "Ann Able"}},
      {"header size not 256", [](SquishBase& b) { b.set_sq_hdr_size(255); }, {}},
      {"num_msg 0", [](SquishBase& b) { b.set_num_msg(0); }, {}},
      {"free frame: warned, followed", [](SquishBase& b) { b.set_frame_type(1, 1); },
       {"frame", "Ann Able", "frame", "Empty Frame, Run SQPACK", "frame", "Cat Cole"}},
      // No seek: the next headers are read from Bob's message header, which
      // holds a zero signature and, 28 bytes on, a zero next_frame.
      {"wrong signature: no seek", [](SquishBase& b) { b.set_squishid(1, 0x12345678); },
       {"frame", "Ann Able", "frame", "Error In Squish File, Run SQFIX", "frame",
        "Error In Squish File, Run SQFIX", "frame", "Error In Squish File, Run SQFIX"}},
      {"msg_length 16383 is read", [](SquishBase& b) { b.set_msg_length(1, 16383); },
       {"frame", "Ann Able", "frame", "Bob Baker", "frame", "Cat Cole"}},
      {"msg_length 16384 is passed over", [](SquishBase& b) { b.set_msg_length(1, 16384); },
       {"frame", "Ann Able", "frame", "frame", "Cat Cole"}},
      {"msg_length 70000 counts as 4464", [](SquishBase& b) { b.set_msg_length(1, 70000); },
       {"frame", "Ann Able", "frame", "Bob Baker", "frame", "Cat Cole"}},
      {"firstfrm beyond the end", [](SquishBase& b) { b.set_firstfrm(1u << 30); }, {"frame"}},
      {"firstfrm at the end",
       [](SquishBase& b) { b.set_firstfrm(static_cast<std::uint32_t>(b.bytes().size())); },
       {"frame"}},
      {"next_frame beyond the end", [](SquishBase& b) { b.set_next_frame(0, 0x7FFFFFFF); },
       {"frame", "Ann Able", "frame"}},
      {"negative next_frame", [](SquishBase& b) { b.set_next_frame(0, -28); },
       {"frame", "Ann Able", "frame"}},
      {"next frame header cut",
       [](SquishBase& b) { b.truncate(b.frame_offset(1) + 27); },
       {"frame", "Ann Able", "frame"}},
      {"file shorter than its header", [](SquishBase& b) { b.truncate(255); }, {}},
  };
  for (const auto& c : cases) {
    SquishBase base = three_messages();
    c.damage(base);
    EXPECT_EQ(walk(base.bytes()), c.expected) << c.what;
  }
}

TEST(SquishWalk, LoopUnderAHugeCountStopsAtWhatTheFileCanHold) {
  SquishBase base = three_messages();
  base.set_next_frame(2, static_cast<std::int32_t>(base.frame_offset(0)));
  base.set_num_msg(0xFFFFFFFF);
  const std::size_t room = (base.bytes().size() - 256) / 28;
  Trace expected;
  const char* senders[] = {"Ann Able", "Bob Baker", "Cat Cole"};
  for (std::size_t i = 0; i <= room; ++i) {
    expected.push_back("frame");
    expected.push_back(senders[i % 3]);
  }
  EXPECT_EQ(walk(base.bytes()), expected);
}

TEST(SquishWalk, UnexpectedFrameTypeReadsTheNextHeaderRightAfterIt) {
  // Bob's frame, of type 2, carries a whole frame for Dan right after its
  // header; Dan's frame leads on to Cat.
  SquishBase base;
  base.add_message(ANN);
  const std::string dan = squish_message(message("Dan Dale", "2:250/4"));
  std::size_t bob = base.add_frame(frame_header(0, 0, static_cast<std::uint32_t>(dan.size())) + dan, 2);
  base.add_message(CAT);
  base.set_u32(base.frame_offset(bob) + 28 + 4, static_cast<std::uint32_t>(base.frame_offset(2)));
  EXPECT_EQ(walk(base.bytes()), (Trace{"frame", "Ann Able", "frame",
                                       "Unexpected Frame Type, Run SQFIX", "frame", "Dan Dale",
                                       "frame", "Cat Cole"}));
}

// Damage lines are bounded per base: the 101st gives way to one line that
// says the rest are not shown, and the walk goes on as before (Ann's
// message after the free frames is still read).
TEST(SquishWalk, DamageLinesOfABaseAreBounded) {
  static const struct {
    std::size_t free_frames;  // free frames ahead of Ann's message in each base
    std::size_t shown;        // damage lines shown per base
    bool further;             // and the line that says more were not
  } cases[] = {{99, 99, false}, {100, 100, false}, {101, 100, true}, {150, 100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_frames);
    SquishBase base;
    for (std::size_t i = 0; i < c.free_frames; ++i)
      base.add_frame(squish_message(message("Fay Free", "2:250/6")), 1);
    base.add_message(ANN);
    ScratchDir dir;
    dir.write("A.SQD", base.bytes());
    dir.write("B.SQD", base.bytes());
    RunResult run = scan_in_child(dir, false, [] {
      process_squish("*.sqd");
      write_file("out.lst");
    });
    std::vector<std::string> expected = {"TALVENS: Processing Filespec *.sqd"};
    for (const char* name : {"A.SQD", "B.SQD"}) {
      expected.push_back(std::string("TALVENS: Squish File ") + name);
      expected.insert(expected.end(), c.shown, "TALVENS: Empty Frame, Run SQPACK");
      if (c.further) expected.push_back(std::string("TALVENS: Further Damage In ") + name + " Not Shown");
    }
    expected.push_back("TALVENS: Writing File out.lst");
    EXPECT_EQ(run.transcript, lines(expected));
    EXPECT_EQ(dir.read("out.lst"), list_line("Able, Ann", "2:250/1"));
    remove_file(dir.at("out.lst"));
    expect_pieces_alike(dir, SQUISH_PIECE_BYTES,
                      [](std::size_t size) { process_squish("*.sqd", size); });
  }
}

TEST(SquishWalk, EveryKindOfDamageCountsTowardsTheBound) {
  // 60 free frames, then a type-0 frame with a wrong signature followed by
  // 50 more such headers, each read right after the one before, since a
  // wrong signature gives no seek.
  SquishBase base;
  for (int i = 0; i < 60; ++i) base.add_frame(squish_message(message("Fay Free", "2:250/6")), 1);
  std::string bad_header = frame_header(1, 0, 0);
  put_u32(bad_header, 0, 0x12345678);
  std::string bad_headers;
  for (int i = 0; i < 50; ++i) bad_headers += bad_header;
  const std::size_t bad = base.add_frame(bad_headers);
  base.set_squishid(bad, 0x12345678);
  base.set_next_frame(bad, 1);  // not the last frame: the walk goes on
  base.set_num_msg(500);
  ScratchDir dir;
  dir.write("A.SQD", base.bytes());
  RunResult run = scan_in_child(dir, false, [] { process_squish("A.SQD"); });
  std::vector<std::string> expected = {"TALVENS: Processing Filespec A.SQD",
                                       "TALVENS: Squish File A.SQD"};
  expected.insert(expected.end(), 60, "TALVENS: Empty Frame, Run SQPACK");
  expected.insert(expected.end(), 40, "TALVENS: Error In Squish File, Run SQFIX");
  expected.push_back("TALVENS: Further Damage In A.SQD Not Shown");
  EXPECT_EQ(run.transcript, lines(expected));
  expect_pieces_alike(dir, SQUISH_PIECE_BYTES,
                      [](std::size_t size) { process_squish("A.SQD", size); });
}

// A base of many messages, shared out among helpers: senders repeated in
// other cases, some found only through the Origin line, free frames and a
// frame of the wrong type among them; the list and the damage lines are
// those of the frames walked one by one.
TEST(SquishWalk, ManyFramesSharedOutGiveWhatTheyGiveOneByOne) {
  SquishBase base;
  for (int i = 0; i < 300; ++i) {
    const std::string name = (i % 3 == 0 ? "ANN ABLE" : "Ann Able") + std::to_string(i % 41);
    if (i % 17 == 0)
      base.add_frame(squish_message(message("Fay Free", "2:250/6")), 1);
    else if (i % 5 == 0)
      base.add_message(origin_only(name, "Hi.\r * Origin: A BBS (2:250/" + std::to_string(i) + ")\r"));
    else
      base.add_message(message(name, "2:" + std::to_string(i % 7) + "/" + std::to_string(i)));
  }
  ScratchDir dir;
  dir.write("AREA.SQD", base.bytes());
  expect_pieces_alike(dir, SQUISH_PIECE_BYTES,
                      [](std::size_t size) { process_squish("AREA.SQD", size); });
}

// The base is read in stretches and the chain followed over them: a chain
// that goes back to frames of stretches already taken, jumps ahead over
// some, and messages whose text holds something that looks like a frame
// header give what the frames walked one by one give, in stretches small
// and large.
TEST(SquishWalk, ChainOutOfTheFilesOrderInStretches) {
  SquishBase base;
  for (int i = 0; i < 60; ++i) {
    // Each sender once, and some the list does not take.
    MESSAGE text = message(i % 9 == 4 ? "J\xF6rg Dropped" : "Ann Able" + std::to_string(i),
                           "2:250/" + std::to_string(i));
    // Headers inside the text: one linked past the next frame to the one
    // after it (set below), one that ends a chain, one linked back.
    if (i % 7 == 3)
      text.body = frame_header(0x7FFFFFF0, 0, 300) + "\r" + frame_header(0, 0, 900) + "\r" +
                  frame_header(5, 0, 40) + "\r" + text.body;
    if (i % 11 == 5)
      base.add_frame(squish_message(message("Fay Free", "2:250/6")), 1);
    else
      base.add_message(text);
  }
  std::size_t fakes = 0;
  for (std::size_t i = 0; i + 2 < base.frames(); ++i) {
    const std::size_t fake = base.bytes().find(frame_header(0x7FFFFFF0, 0, 300), base.frame_offset(i));
    if (fake >= base.frame_offset(i + 1)) continue;
    base.set_u32(fake + 4, static_cast<std::uint32_t>(base.frame_offset(i + 2)));
    ++fakes;
  }
  ASSERT_EQ(fakes, 7u);
  // The chain: frames 0 to 19, then 40 to 59, back to 20 to 39.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < 20; ++i) order.push_back(i);
  for (std::size_t i = 40; i < 60; ++i) order.push_back(i);
  for (std::size_t i = 20; i < 40; ++i) order.push_back(i);
  base.set_firstfrm(static_cast<std::uint32_t>(base.frame_offset(order[0])));
  for (std::size_t i = 0; i < order.size(); ++i)
    base.set_next_frame(order[i], i + 1 < order.size()
                                      ? static_cast<std::int32_t>(base.frame_offset(order[i + 1]))
                                      : 0);
  ScratchDir dir;
  dir.write("AREA.SQD", base.bytes());
  RunResult run = scan_in_child(dir, false, [] {
    process_squish("AREA.SQD", 0);
    write_file("out.lst");
  });
  ASSERT_EQ(run.status, 0) << run.transcript;
  EXPECT_NE(dir.read("out.lst").find("Able0, Ann"), std::string::npos);
  EXPECT_NE(dir.read("out.lst").find("Able59, Ann"), std::string::npos);
  remove_file(dir.at("out.lst"));
  for (std::size_t stretch :
       {std::size_t{700}, std::size_t{1500}, std::size_t{5000}, base.bytes().size() / 3})
    expect_pieces_alike(dir, stretch,
                        [](std::size_t size) { process_squish("AREA.SQD", size); });
}

// A base cut at every length is walked without a crash, a hang or a read
// beyond what it holds; the sanitizer and an alarm watch over the child.
TEST(SquishWalk, BaseCutAtEveryLengthIsWalkedSafely) {
  SquishBase full = three_messages();
  full.set_next_frame(2, static_cast<std::int32_t>(full.frame_offset(0)));  // and a loop
  ScratchDir dir(ScratchDir::WHERE::memory);
  const std::vector<std::size_t> sizes = piecings(SQUISH_PIECE_BYTES);
  RunResult run = scan_in_child(dir, false, [&] {
    for (std::size_t length = 0; length <= full.bytes().size(); ++length) {
      alarm(30);  // a hang at any one length ends the child
      dir.write("AREA.SQD", full.bytes().substr(0, length));
      process_squish("AREA.SQD", sizes[length % sizes.size()]);
      write_file("cut.lst");
      console("cut at %zu", length);
    }
  });
  EXPECT_EQ(run.status, 0) << last_of(run.transcript);
  EXPECT_NE(run.transcript.find("cut at " + std::to_string(full.bytes().size()) + "\n"),
            std::string::npos);
}

// What a message leaves in the buffer never reaches a later one: Cat's
// frame claims 3 000 bytes where the file ends, and the bytes that stand in
// for the missing ones are zero, not Ann's Origin line, which Bob's short
// message in between did not cover.
TEST(SquishWalk, MessageCutByTheEndOfTheFileSeesZeroBytes) {
  MESSAGE ann = origin_only("Ann Able", std::string(2000, 'x') + "\r * Origin: Ann's BBS (2:250/9)\r");
  MESSAGE cat = origin_only("Cat Cole", "No address here.\r");
  SquishBase base;
  base.add_message(ann);
  base.add_message(origin_only("Bob Baker", "Short.\r"));
  base.add_message(cat);
  base.set_msg_length(2, 3000);
  ScratchDir dir;
  dir.write("AREA.SQD", base.bytes());
  RunResult run = scan_in_child(dir, true, [] { process_squish("AREA.SQD"); });
  EXPECT_NE(run.transcript.find("Username: Ann Able\n"), std::string::npos);
  const std::string cat_part = run.transcript.substr(run.transcript.find("Username: Cat Cole"));
  EXPECT_NE(cat_part.find("TALVENS: Debug: Address: 0:0/0.0\n"), std::string::npos) << cat_part;
}

TEST(SquishRun, BasesOfADirectoryFillTheList) {
  ScratchDir dir;
  dir.write("talvens.cfg", "address 2:250/1\r\nsquish areas\\*.sqd\r\n");
  SquishBase echo = three_messages();  // Ann sits at the system's own address
  echo.add_frame(squish_message(message("Fay Free", "2:250/6")), 1);
  echo.add_message(message("Abe Long-Name-Of-Thirty-Six-Chars-XY", "2:250/7"));
  dir.write("areas/ECHO.SQD", echo.bytes());
  SquishBase net;
  net.add_message(origin_only("Dan Dale", "Hi\r * Origin: Caf\x82 du Nord (2:250/4)\r"));
  net.add_message(origin_only("Eve East", "No address.\r"));
  net.add_message(message("Bob Baker", "2:250/20"));
  dir.write("areas/net.sqd", net.bytes());
  dir.write("areas/notes.txt", "not a base");
  expect_listing_run(dir,
                     {
                         "TALVENS: Current Address: 2:250/1",
                         "TALVENS: Squish Spec: areas\\*.sqd",
                         "TALVENS: Processing Filespec areas\\*.sqd",
                         "TALVENS: Squish File areas\\ECHO.SQD",
                         "TALVENS: Empty Frame, Run SQPACK",
                         "TALVENS: Squish File areas\\net.sqd",
                     },
                     list_line("Baker, Bob", "2:250/20") + list_line("Cole, Cat", "2:250/3") +
                         list_line("Dale, Dan", "2:250/4"));
}
TEST(SquishRun, DebugShowsEachFrameAndMessage) {
  ScratchDir dir;
  dir.write("talvens.cfg", "debug on\r\nsquish *.sqd\r\n");
  SquishBase base;
  base.add_message(message("Ann Able", "2:250/1.5@fidonet"));
  base.add_message(origin_only("Bob Baker", "Hi\r * Origin: Home (2:250/2)\r"));
  dir.write("area.sqd", base.bytes());
  RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
  EXPECT_EQ(run.status, 0);
  const std::string d = "TALVENS: Debug: ";
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Debug is ON",
                           d + "getline",
                           "TALVENS: Squish Spec: *.sqd",
                           d + "process_squish (*.sqd)",
                           "TALVENS: Processing Filespec *.sqd",
                           "TALVENS: Squish File area.sqd",
                           d + "do_frame",
                           d + "Username: Ann Able",
                           d + "address_from_msgtext",
                           d + "Found Msgid",
                           d + "Address: 2:250/1.5",
                           d + "add_to_list (Ann Able, 2:250/1.5)",
                           d + "add_reversed (Able, Ann, 2:250/1.5)",
                           d + "split (2:250/1.5)",
                           d + "insert_record (Able, Ann, 2, 250, 1, 5)",
                           d + "create_link (Able, Ann, 2, 250, 1, 5)",
                           d + "do_frame",
                           d + "Username: Bob Baker",
                           d + "address_from_msgtext",
                           d + "Found Origin",
                           d + "Address: 2:250/2",
                           d + "add_to_list (Bob Baker, 2:250/2)",
                           d + "add_reversed (Baker, Bob, 2:250/2)",
                           d + "split (2:250/2)",
                           d + "insert_record (Baker, Bob, 2, 250, 2, 0)",
                           d + "create_link (Baker, Bob, 2, 250, 2, 0)",
                           d + "getline",
                           "TALVENS: Memory Left: #",
                           d + "write_file (talvens.lst)",
                           "TALVENS: Writing File talvens.lst",
                           d + "myexit (0)",
                       }) + SUCCESS);
  EXPECT_EQ(dir.read("talvens.lst"),
            list_line("Able, Ann", "2:250/1.5") + list_line("Baker, Bob", "2:250/2"));
}

// A directory prefix and a found name of more than 79 characters together
// are used whole.
TEST(SquishRun, LongPathIsUsedWhole) {
  ScratchDir dir;
  const std::string deep(70, 'd');
  dir.write("talvens.cfg", "squish " + deep + "\\*.sqd\r\n");
  SquishBase base;
  base.add_message(message("Ann Able", "2:250/1"));
  const std::string name = "a_rather_long_area_name.sqd";
  dir.write(deep + "/" + name, base.bytes());
  expect_listing_run(dir,
                     {
                         "TALVENS: Squish Spec: " + deep + "\\*.sqd",
                         "TALVENS: Processing Filespec " + deep + "\\*.sqd",
                         "TALVENS: Squish File " + deep + "\\" + name,
                     },
                     list_line("Able, Ann", "2:250/1"));
}
}  // namespace
}  // namespace talvens::test
