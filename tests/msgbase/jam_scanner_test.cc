// The JAM scanner: the walk in index order and its damage, the scan of a
// header file without an index, the subfields and the address order, areas
// cut at every length, and whole runs over fixture areas.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/base.h"
#include "msgbase/jam_fixtures.h"
#include "msgbase/msgbase.h"
#include "msgbase/scan_runs.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

using Trace = std::vector<std::string>;

const JAM_MESSAGE ANN = jam_echo("Ann Able", "2:250/1 1a2b3c4d", "Ann's BBS (2:250/91)");
const JAM_MESSAGE BOB = jam_echo("Bob Baker", "2:250/2.5@fidonet 1a2b3c4e", "Bob's BBS (2:250/92)");
const JAM_MESSAGE CAT = jam_echo("Cat Cole", "2:250/3 1a2b3c4f", "Cat's BBS (2:250/93)");

JamBase three_messages() {
  JamBase base;
  base.add_message(ANN);
  base.add_message(BOB);
  base.add_message(CAT);
  return base;
}

void write_area(const ScratchDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

// Runs process_jam over the area's files in debug mode and keeps what shows
// the walk: "sender @ address" for each message handed on, and the
// scanner's own lines after its Processing line.  Each walk is also made
// outside debug mode in each of the piecings.
Trace walk(const std::map<std::string, std::string>& files, const char* filespec = "*.jhr") {
  ScratchDir dir;
  write_area(dir, files);
  RunResult run = scan_in_child(dir, true, [&] { process_jam(filespec); });
  EXPECT_EQ(run.status, 0) << run.transcript;
  expect_pieces_alike(dir, JAM_PIECE_RECORDS,
                      [&](std::size_t size) { process_jam(filespec, size); });
  Trace trace;
  const std::string debug = "TALVENS: Debug: ";
  std::string sender;
  std::size_t at = run.transcript.find("TALVENS: Processing Filespec");
  at = run.transcript.find('\n', at) + 1;
  for (std::size_t end; (end = run.transcript.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = run.transcript.substr(at, end - at);
    if (line.starts_with(debug + "Username: "))
      sender = line.substr(debug.size() + 10);
    else if (line.starts_with(debug + "Address: "))
      trace.push_back(sender + " @ " + line.substr(debug.size() + 9));
    else if (!line.starts_with(debug))
      trace.push_back(line.substr(9));
  }
  return trace;
}

Trace walk(const JamBase& base) { return walk(base.files("AREA")); }

TEST(JamWalk, MessagesInIndexOrderAndTheDamagePassedOver) {
  static const struct {
    const char* what;
    std::function<void(JamBase&)> damage;
    Trace expected;
  } cases[] = {
      {"intact", [](JamBase&) {},
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Bob Baker @ 2:250/2.5", "Cat Cole @ 2:250/3"}},
      {"index order, not file order",
       [](JamBase& b) {
         b.set_index(0, static_cast<std::uint32_t>(b.header_offset(2)));
         b.set_index(2, static_cast<std::uint32_t>(b.header_offset(0)));
       },
       {"JAM File AREA.jhr", "Cat Cole @ 2:250/3", "Bob Baker @ 2:250/2.5", "Ann Able @ 2:250/1"}},
      {"DELETED message", [](JamBase& b) { b.set_attribute(1, JAM_ATTR_DELETED | JAM_ATTR_ECHOMAIL); },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Cat Cole @ 2:250/3"}},
      {"removed message", [](JamBase& b) { b.set_index(1, 0xFFFFFFFF); },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Cat Cole @ 2:250/3"}},
      {"record beyond the file",
       [](JamBase& b) { b.set_index(1, static_cast<std::uint32_t>(b.jhr().size())); },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Cat Cole @ 2:250/3",
        "Damaged JAM Headers Passed Over: 1"}},
      {"record leaving no whole header",
       [](JamBase& b) { b.set_index(1, static_cast<std::uint32_t>(b.jhr().size() - 75)); },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Cat Cole @ 2:250/3",
        "Damaged JAM Headers Passed Over: 1"}},
      {"record inside the fixed header", [](JamBase& b) { b.set_index(0, 0); },
       {"JAM File AREA.jhr", "Bob Baker @ 2:250/2.5", "Cat Cole @ 2:250/3",
        "Damaged JAM Headers Passed Over: 1"}},
      {"records at a wrong signature",
       [](JamBase& b) {
         b.set_signature(1, 0x004D414B);
         b.set_index(2, static_cast<std::uint32_t>(b.header_offset(2) + 4));
       },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Damaged JAM Headers Passed Over: 2"}},
      {"a header of any revision through the index", [](JamBase& b) { b.set_revision(1, 7); },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Bob Baker @ 2:250/2.5", "Cat Cole @ 2:250/3"}},
      {"a record listed twice",
       [](JamBase& b) { b.set_index(3, static_cast<std::uint32_t>(b.header_offset(0))); },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Bob Baker @ 2:250/2.5", "Cat Cole @ 2:250/3",
        "Ann Able @ 2:250/1"}},
      {"a last record of fewer than 8 bytes", [](JamBase& b) { b.jdx_bytes() += std::string("\x00\x04\x00", 3); },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Bob Baker @ 2:250/2.5", "Cat Cole @ 2:250/3"}},
      {"counters and CRCs are not looked at",
       [](JamBase& b) {
         for (std::size_t at = 4; at < 24; ++at) b.jhr_bytes()[at] = '\xFE';
       },
       {"JAM File AREA.jhr", "Ann Able @ 2:250/1", "Bob Baker @ 2:250/2.5", "Cat Cole @ 2:250/3"}},
      // An index of no whole record is none: the headers are scanned.
      {"empty index", [](JamBase& b) { b.jdx_bytes().clear(); },
       {"JAM File AREA.jhr", "No JAM Index, Scanning Headers", "Ann Able @ 2:250/1",
        "Bob Baker @ 2:250/2.5", "Cat Cole @ 2:250/3"}},
      {"an index of 7 bytes", [](JamBase& b) { b.jdx_bytes().resize(7); },
       {"JAM File AREA.jhr", "No JAM Index, Scanning Headers", "Ann Able @ 2:250/1",
        "Bob Baker @ 2:250/2.5", "Cat Cole @ 2:250/3"}},
      {"fixed header only", [](JamBase& b) { b.jhr_bytes().resize(1024); },
       {"JAM File AREA.jhr", "Damaged JAM Headers Passed Over: 3"}},
      {"shorter than the fixed header", [](JamBase& b) { b.jhr_bytes().resize(1023); },
       {"JAM File AREA.jhr", "Not A JAM Base"}},
      {"no signature", [](JamBase& b) { b.jhr_bytes()[3] = ' '; },
       {"JAM File AREA.jhr", "Not A JAM Base"}},
  };
  for (const auto& c : cases) {
    JamBase base = three_messages();
    c.damage(base);
    EXPECT_EQ(walk(base), c.expected) << c.what;
  }
}

JAM_MESSAGE with_subfields(std::vector<JAM_SUBFIELD> subfields, const std::string& text = "") {
  JAM_MESSAGE m;
  m.subfields = std::move(subfields);
  m.text = text;
  return m;
}

// Without an index the header file is scanned: a header stands where "JAM",
// NUL and revision 1 stand, the next one is sought at its end, and between
// them the next signature is sought byte by byte.
TEST(JamWalk, WithoutAnIndexTheHeadersAreScanned) {
  JamBase base;
  base.add_message(ANN);
  base.jhr_bytes() += std::string(37, '\0') + "JA" + std::string("JAM\0\x02\x00", 6) + "slack";
  base.add_message(BOB);
  base.jhr_bytes() += std::string("JAM\0", 4) + "junk";  // revision "ju"
  base.jhr_bytes() += std::string(60, 'x');
  base.add_message(CAT);
  base.add_message(jam_echo("Dan Dale", "2:250/4 1"));
  base.set_attribute(3, JAM_ATTR_DELETED);
  base.add_message(jam_echo("Eve East", "2:250/5 1"));
  base.set_revision(4, 2);
  base.add_message(jam_echo("Fay Free", "2:250/6 1"));
  base.jhr_bytes() += std::string("JAM\0\x01\x00", 6) + std::string(69, '\0');  // 75 bytes left
  std::map<std::string, std::string> files = base.files("AREA");
  files.erase("AREA.jdx");
  EXPECT_EQ(walk(files), (Trace{"JAM File AREA.jhr", "No JAM Index, Scanning Headers",
                                "Ann Able @ 2:250/1", "Bob Baker @ 2:250/2.5",
                                "Cat Cole @ 2:250/3", "Fay Free @ 2:250/6"}));

  // After a header whose subfields run past the end of the file the scan
  // goes on at the next signature after its 76 bytes: one within its
  // subfields, and the next header.
  JamBase cut;
  cut.add_message(ANN);
  cut.add_message(with_subfields({{JAM_SF_SENDERNAME, "Bob Baker"},
                                  {JAM_SF_SUBJECT, std::string("JAM\0\x01\x00", 6) + std::string(70, '\0')},
                                  {JAM_SF_MSGID, "2:250/2 1"}}));
  cut.add_message(CAT);
  cut.set_subfield_len(1, 0x7FFFFFFF);
  files = cut.files("AREA");
  files.erase("AREA.jdx");
  EXPECT_EQ(walk(files), (Trace{"JAM File AREA.jhr", "No JAM Index, Scanning Headers",
                                "Ann Able @ 2:250/1", "Bob Baker @ 2:250/2", " @ 0:0/0.0",
                                "Cat Cole @ 2:250/3"}));
  // One whose subfields end at the end of the file is the last.
  cut = three_messages();
  cut.set_subfield_len(2, 0x7FFFFFFF);
  cut.set_subfield_len(2, static_cast<std::uint32_t>(cut.jhr().size() - cut.header_offset(2) - 76));
  files = cut.files("AREA");
  files.erase("AREA.jdx");
  EXPECT_EQ(walk(files), (Trace{"JAM File AREA.jhr", "No JAM Index, Scanning Headers",
                                "Ann Able @ 2:250/1", "Bob Baker @ 2:250/2.5",
                                "Cat Cole @ 2:250/3"}));
}

// Where the sender and the address come from: the first SENDERNAME, the
// MSGID, else the Origin line of the text, else the OADDRESS.
TEST(JamWalk, SenderAndAddressOfEachKindOfMessage) {
  const std::string origin = "Hi.\r--- Ed\r * Origin: The BBS (2:250/40)\r";
  const std::string gated = "<1187448189@ddt.demos.su> 76fd0e1c";
  static const struct {
    const char* what;
    JAM_MESSAGE message;
    std::string expected;
  } cases[] = {
      {"MSGID", with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, "2:250/1 1"}}, origin),
       "Ann Able @ 2:250/1"},
      {"no MSGID: the Origin line", with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}}, origin),
       "Ann Able @ 2:250/40"},
      {"only OADDRESS", with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_OADDRESS, "2:250/41.2"}}, "Hi.\r"),
       "Ann Able @ 2:250/41.2"},
      {"Origin line before OADDRESS",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_OADDRESS, "2:250/41"}}, origin),
       "Ann Able @ 2:250/40"},
      {"MSGID before OADDRESS",
       with_subfields({{JAM_SF_OADDRESS, "2:250/41"}, {JAM_SF_MSGID, "2:250/1 1"}, {JAM_SF_SENDERNAME, "Ann Able"}}),
       "Ann Able @ 2:250/1"},
      {"gated MSGID: the Origin line",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, gated}}, origin),
       "Ann Able @ 2:250/40"},
      {"gated MSGID, no Origin line: OADDRESS",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, gated}, {JAM_SF_OADDRESS, "2:5020/400"}},
                      "Hi.\r"),
       "Ann Able @ 2:5020/400"},
      {"3D MSGID: the Origin line",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, "250/1 1"}}, origin),
       "Ann Able @ 2:250/40"},
      {"MSGID reading 0:0/0.0: OADDRESS",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, "0:0/0.0 1"}, {JAM_SF_OADDRESS, "2:250/41"}},
                      origin),
       "Ann Able @ 2:250/41"},
      {"empty MSGID: its tag and CR stand before the text",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, ""}}, "See 2:250/42 here.\r"),
       "Ann Able @ 2:250/42"},
      {"MSGID of 200 bytes is read whole",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, std::string(190, ' ') + "2:250/1234"}}),
       "Ann Able @ 2:250/1234"},
      {"MSGID cut after 200 bytes",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, std::string(193, ' ') + "2:250/1234"}}),
       "Ann Able @ 2:250/1"},
      {"OADDRESS searched whole for its digit",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_OADDRESS, std::string(700, 'z') + "2:250/43@fidonet"}}),
       "Ann Able @ 2:250/43"},
      {"OADDRESS past the most of the subfields looked at in one piece",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_OADDRESS, std::string(5000, 'z') + "2:250/44"}}),
       "Ann Able @ 2:250/44"},
      {"OADDRESS of 18 characters",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_OADDRESS, "1234:1234/123.1234"}}),
       "Ann Able @ 1234:1234/123.1234"},
      {"OADDRESS of 19 characters",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_OADDRESS, "1234:1234/1234.1234"}}),
       "Ann Able @ 0:0/0.0"},
      {"OADDRESS without a digit", with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_OADDRESS, "none"}}),
       "Ann Able @ 0:0/0.0"},
      {"the first of each kind",
       with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, "2:250/1 1"}, {JAM_SF_SENDERNAME, "Bob Baker"},
                       {JAM_SF_MSGID, "2:250/2 1"}}),
       "Ann Able @ 2:250/1"},
      {"name up to its NUL", with_subfields({{JAM_SF_SENDERNAME, std::string("Ann Able\0junk", 13)}, {JAM_SF_MSGID, "2:250/1 1"}}),
       "Ann Able @ 2:250/1"},
      {"name of at most 36 bytes",
       with_subfields({{JAM_SF_SENDERNAME, "Abe Long-Name-Of-Thirty-Six-Chars-XYZZY"}, {JAM_SF_MSGID, "2:250/1 1"}}),
       "Abe Long-Name-Of-Thirty-Six-Chars-XY @ 2:250/1"},
      {"no SENDERNAME: an empty name", with_subfields({{JAM_SF_MSGID, "2:250/1 1"}}), " @ 2:250/1"},
  };
  for (const auto& c : cases) {
    JamBase base;
    base.add_message(c.message);
    EXPECT_EQ(walk(base), (Trace{"JAM File AREA.jhr", c.expected})) << c.what;
  }

  // A HiID other than 0 does not change the kind.
  JamBase base;
  base.add_message(with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_MSGID, "2:250/1 1"}}));
  base.jhr_bytes()[1024 + 76 + 2] = '\x01';
  EXPECT_EQ(walk(base), (Trace{"JAM File AREA.jhr", "Ann Able @ 2:250/1"}));
}

// The subfields end at the subfield length or at the end of the file, and
// their walk stops at the first one that does not fit; the same whether
// they are few enough to be looked at in one piece or are followed by a
// long one that makes them too many.
TEST(JamWalk, SubfieldsThatDoNotFit) {
  static const struct {
    const char* what;
    std::function<void(JamBase&)> damage;
    std::string expected;
  } cases[] = {
      {"intact", [](JamBase&) {}, "Ann Able @ 2:250/1"},
      {"subfield length beyond the file", [](JamBase& b) { b.set_subfield_len(0, 0xFFFFFFF0); },
       "Ann Able @ 2:250/1"},
      {"subfield length ends inside the name",
       [](JamBase& b) { b.set_subfield_len(0, 17 + 8 + 7); }, " @ 2:250/1"},
      {"subfield length ends before the MSGID's data",
       [](JamBase& b) { b.set_subfield_len(0, 8 + 8); }, " @ 0:0/0.0"},
      {"a huge SENDERNAME length",
       [](JamBase& b) { put_u32(b.jhr_bytes(), 1024 + 76 + 17 + 4, 0xFFFFFFFF); }, " @ 2:250/1"},
      {"a SENDERNAME one byte too long",
       [](JamBase& b) {
         const auto* header = reinterpret_cast<const unsigned char*>(b.jhr().data()) + 1024;
         put_u32(b.jhr_bytes(), 1024 + 76 + 17 + 4, read_u32(header + JAM_SUBFIELD_LEN_AT) - 17 - 8 + 1);
       },
       " @ 2:250/1"},
      {"the file ends inside the OADDRESS",
       [](JamBase& b) { b.jhr_bytes().resize(1024 + 76 + 17 + 16 + 15); }, "Ann Able @ 2:250/1"},
      {"subfield length 0", [](JamBase& b) { b.set_subfield_len(0, 0); }, " @ 0:0/0.0"},
  };
  for (const std::size_t tail : {0, 5000}) {
    std::vector<JAM_SUBFIELD> subfields = {
        {JAM_SF_MSGID, "2:250/1 1"}, {JAM_SF_SENDERNAME, "Ann Able"}, {JAM_SF_OADDRESS, "2:250/41"}};
    if (tail != 0) subfields.push_back({JAM_SF_SUBJECT, std::string(tail, 's')});
    for (const auto& c : cases) {
      JamBase base;
      base.add_message(with_subfields(subfields, "Hi.\r"));
      c.damage(base);
      EXPECT_EQ(walk(base), (Trace{"JAM File AREA.jhr", c.expected})) << c.what << ", tail " << tail;
    }
  }
}

TEST(JamWalk, TheTextAsTheTextFileHoldsIt) {
  const std::string origin = " * Origin: The BBS (2:250/40)\r";
  static const struct {
    const char* what;
    std::string text;
    std::function<void(JamBase&)> damage;
    std::string expected;
  } cases[] = {
      {"intact", "Hi.\r" + origin, [](JamBase&) {}, "Ann Able @ 2:250/40"},
      {"a 40 000-byte text, its Origin line at the end", std::string(40000 - origin.size(), 'x') + origin,
       [](JamBase&) {}, "Ann Able @ 2:250/40"},
      {"of a long text only the last 16 383 bytes",
       " * Origin: Early (2:250/44)\r" + std::string(16383, 'x') + origin,
       [](JamBase& b) { b.set_text(0, 0, static_cast<std::uint32_t>(b.jdt().size() - 30)); },
       "Ann Able @ 0:0/0.0"},
      {"length beyond the file: what it holds", "Hi.\r" + origin,
       [](JamBase& b) { b.set_text(0, 0, 0xFFFFFFFF); }, "Ann Able @ 2:250/40"},
      {"offset beyond the file: empty", "Hi.\r" + origin,
       [](JamBase& b) { b.set_text(0, 0xFFFFFFF0, 100); }, "Ann Able @ 0:0/0.0"},
      {"its offset and length", "Hi.\r" + origin + " * Origin: Next (2:250/45)\r",
       [](JamBase& b) { b.set_text(0, 4 + 30, 26); },
       "Ann Able @ 2:250/45"},
      {"missing text file: empty", "Hi.\r" + origin, [](JamBase& b) { b.jdt_bytes() = "(none)"; },
       "Ann Able @ 0:0/0.0"},
  };
  for (const auto& c : cases) {
    JamBase base;
    base.add_message(with_subfields({{JAM_SF_SENDERNAME, "Ann Able"}}, c.text));
    c.damage(base);
    std::map<std::string, std::string> files = base.files("AREA");
    if (base.jdt() == "(none)") files.erase("AREA.jdt");
    EXPECT_EQ(walk(files), (Trace{"JAM File AREA.jhr", c.expected})) << c.what;
  }
}

// An area of many messages, shared out among helpers: senders repeated in
// other cases, some with only an Origin line or an OADDRESS, deleted and
// removed messages and damaged records among them; the list and the damage
// line are those of the messages walked one by one.
TEST(JamWalk, ManyMessagesSharedOutGiveWhatTheyGiveOneByOne) {
  JamBase base;
  for (int i = 0; i < 300; ++i) {
    const std::string name = (i % 3 == 0 ? "CAT COLE" : "Cat Cole") + std::to_string(i % 41);
    if (i % 5 == 0)
      base.add_message(with_subfields({{JAM_SF_SENDERNAME, name}},
                                      "Hi.\r * Origin: A BBS (2:250/" + std::to_string(i) + ")\r"));
    else if (i % 7 == 0)
      base.add_message(with_subfields({{JAM_SF_SENDERNAME, name}, {JAM_SF_OADDRESS, "2:250/4"}}));
    else
      base.add_message(jam_echo(name, "2:" + std::to_string(i % 9) + "/" + std::to_string(i) + " 1a2b",
                                "A BBS (2:250/9)"));
  }
  for (std::size_t i = 11; i < 300; i += 23) base.set_attribute(i, JAM_ATTR_DELETED);
  for (std::size_t i = 13; i < 300; i += 29) base.set_index(i, 0xFFFFFFFF);
  for (std::size_t i = 19; i < 300; i += 31) base.set_index(i, 12);
  ScratchDir dir;
  write_area(dir, base.files("AREA"));
  expect_pieces_alike(dir, JAM_PIECE_RECORDS, [](std::size_t size) { process_jam("*.jhr", size); });
}

// A cut area is walked without a crash, a hang or a read beyond what it
// holds; the sanitizer and an alarm watch over the child.
TEST(JamWalk, AreaCutAtEveryLengthIsWalkedSafely) {
  JamBase full = three_messages();
  full.add_message(with_subfields({{JAM_SF_SENDERNAME, "Dan Dale"}, {JAM_SF_OADDRESS, "2:250/4"}},
                                  "Hi.\r * Origin: Dan (2:250/94)\r"));
  full.set_index(4, static_cast<std::uint32_t>(full.header_offset(1)));
  ScratchDir dir;
  const std::vector<std::size_t> sizes = piecings(JAM_PIECE_RECORDS);
  RunResult run = scan_in_child(dir, false, [&] {
    const std::map<std::string, std::string> files = full.files("AREA");
    for (const char* cut : {"AREA.jhr", "AREA.jdx", "AREA.jdt", "AREA.jhr without index"}) {
      const std::string name = std::string(cut).substr(0, 8);
      const std::string& bytes = files.at(name);
      write_area(dir, files);
      // Below the fixed header's length the index is never looked at.
      const std::size_t shortest = name == cut ? 0 : 1024;
      if (name != cut) remove_file("AREA.jdx");
      // Shortened in place, longest first: rewriting the file for every
      // length would cost a block freed and allocated each time.
      for (std::size_t length = bytes.size() + 1; length-- > shortest;) {
        alarm(30);  // a hang at any one length ends the child
        if (truncate(dir.at(name).c_str(), static_cast<off_t>(length)) != 0) _exit(126);
        process_jam("*.JHR", sizes[length % sizes.size()]);
      }
      write_file("cut.lst");
      console("cut %s", cut);
    }
  });
  EXPECT_EQ(run.status, 0) << last_of(run.transcript);
  EXPECT_NE(run.transcript.find("cut AREA.jhr without index\n"), std::string::npos);
}

TEST(JamRun, AreasOfADirectoryFillTheList) {
  ScratchDir dir;
  dir.write("talvens.cfg", "address 2:250/1\r\njam areas\\*.*\r\n");
  write_area(dir, three_messages().files("areas/ECHO"));  // Ann sits at the system's own address
  JamBase net;
  net.add_message(with_subfields({{JAM_SF_SENDERNAME, "Dan Dale"}, {JAM_SF_OADDRESS, "2:250/4"}}, "Hi.\r"));
  net.set_attribute(0, JAM_ATTR_NETMAIL);
  net.add_message(with_subfields({{JAM_SF_SENDERNAME, "Eve East"}}, "No address.\r"));
  net.add_message(jam_echo("Bob Baker", "2:250/20 1"));
  write_area(dir, net.files("areas/NetMail"));
  std::map<std::string, std::string> renamed = three_messages().files("areas/Upper");
  dir.write("areas/UPPER.JHR", renamed["areas/Upper.jhr"]);
  dir.write("areas/UPPER.JDX", renamed["areas/Upper.jdx"]);
  dir.write("areas/upper.jdt", renamed["areas/Upper.jdt"]);
  dir.write("areas/notes.txt", "not a base");
  dir.write("areas/old.jlr", "");
  dir.write("areas/short.jhr", "JAM");
  expect_listing_run(dir,
                     {
                         "TALVENS: Current Address: 2:250/1",
                         "TALVENS: JAM Spec: areas\\*.*",
                         "TALVENS: Processing Filespec areas\\*.*",
                         "TALVENS: JAM File areas\\ECHO.jhr",
                         "TALVENS: JAM File areas\\NetMail.jhr",
                         "TALVENS: JAM File areas\\short.jhr",
                         "TALVENS: Not A JAM Base",
                         "TALVENS: JAM File areas\\UPPER.JHR",
                     },
                     list_line("Baker, Bob", "2:250/2.5") + list_line("Cole, Cat", "2:250/3") +
                         list_line("Dale, Dan", "2:250/4"));
}

// Areas named in upper case have their index and text files looked up
// case-blind: the directory is listed once for the whole search, whatever
// the number of areas, so that many areas cost what they cost in lower case.
TEST(JamRun, AreasNamedInUpperCaseCostOneListing) {
  for (const char* spec : {"*.jhr", "areas\\*.jhr", "AREAS/*.JHR"}) {
    for (int areas : {1, 25}) {
      SCOPED_TRACE(std::string(spec) + ", areas: " + std::to_string(areas));
      ScratchDir dir;
      const std::string at = spec[0] == '*' ? "" : "areas/";
      for (int i = 0; i < areas; ++i) {
        JamBase base;
        base.add_message(jam_echo("User " + std::string(1, static_cast<char>('A' + i)) + "yz",
                                  "2:250/" + std::to_string(i + 1) + " 1"));
        const std::string stem = at + "AREA" + std::to_string(i);
        dir.write(stem + ".JHR", base.jhr());
        dir.write(stem + ".JDX", base.jdx());
        dir.write(stem + ".JDT", base.jdt());
      }
      RunResult run = scan_in_child(dir, false, [&] {
        const long before = directory_listings;
        process_jam(spec);
        console("listings %ld", directory_listings - before);
      });
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.transcript.find("No JAM Index"), std::string::npos) << run.transcript;
      // The search's directory, and the current one where "areas" is looked up.
      const std::string listings = spec[0] == 'A' ? "listings 2\n" : "listings 1\n";
      EXPECT_TRUE(run.transcript.ends_with(listings)) << run.transcript;
    }
  }
}

TEST(JamRun, DebugShowsEachMessage) {
  ScratchDir dir;
  dir.write("talvens.cfg", "debug on\r\nJAM area.jhr\r\n");
  JamBase base;
  base.add_message(jam_echo("Ann Able", "2:250/1.5@fidonet 1"));
  base.add_message(jam_echo("Bob Baker", "<1@gate.example> 2", "Home (2:250/2)"));
  base.add_message(with_subfields({{JAM_SF_MSGID, "250/3 1"}}, "Hi.\r"));
  write_area(dir, base.files("area"));
  RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
  EXPECT_EQ(run.status, 0);
  const std::string d = "TALVENS: Debug: ";
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Debug is ON",
                           d + "getline",
                           "TALVENS: JAM Spec: area.jhr",
                           d + "process_jam (area.jhr)",
                           "TALVENS: Processing Filespec area.jhr",
                           "TALVENS: JAM File area.jhr",
                           d + "Username: Ann Able",
                           d + "address_from_msgtext",
                           d + "Found Msgid",
                           d + "Address: 2:250/1.5",
                           d + "add_to_list (Ann Able, 2:250/1.5)",
                           d + "add_reversed (Able, Ann, 2:250/1.5)",
                           d + "split (2:250/1.5)",
                           d + "insert_record (Able, Ann, 2, 250, 1, 5)",
                           d + "create_link (Able, Ann, 2, 250, 1, 5)",
                           d + "Username: Bob Baker",
                           d + "address_from_msgtext",
                           d + "Found Msgid",
                           d + "Found Origin",
                           d + "Address: 2:250/2",
                           d + "add_to_list (Bob Baker, 2:250/2)",
                           d + "add_reversed (Baker, Bob, 2:250/2)",
                           d + "split (2:250/2)",
                           d + "insert_record (Baker, Bob, 2, 250, 2, 0)",
                           d + "create_link (Baker, Bob, 2, 250, 2, 0)",
                           d + "Username: ",
                           d + "address_from_msgtext",
                           d + "Found Msgid",
                           d + "Address: 0:0/0.0",
                           d + "add_to_list (, 0:0/0.0)",
                           d + "getline",
                           "TALVENS: Memory Left: #",
                           d + "write_file (talvens.lst)",
                           "TALVENS: Writing File talvens.lst",
                           d + "myexit (0)",
                       }) + success_tail());
  EXPECT_EQ(dir.read("talvens.lst"),
            list_line("Able, Ann", "2:250/1.5") + list_line("Baker, Bob", "2:250/2"));
}

TEST(JamRun, ASpecThatMatchesNothingGivesTheProcessingLineAndItsWarning) {
  ScratchDir dir;
  dir.write("talvens.cfg", "jam nowhere/*.jhr\r\npvtlist p.txt\r\n");
  dir.write("p.txt", "Ann Able!2:250/1\r\n");
  expect_listing_run(dir,
                     {
                         "TALVENS: JAM Spec: nowhere/*.jhr",
                         "TALVENS: Processing Filespec nowhere/*.jhr",
                         "TALVENS: Warning: Nothing Found For nowhere/*.jhr",
                         "TALVENS: Private List: p.txt",
                         "TALVENS: Processing Private List: p.txt",
                     },
                     list_line("Able, Ann", "2:250/1"));
}

// A header file that the search listed but that is gone when it is opened
// is passed over with a warning, and the run goes on.  An index or a text
// file is looked up by its name, not listed: one that is gone is missing.
TEST(JamRun, AFileGoneByItsOpenIsPassedOverOrMissing) {
  static const struct {
    const char* what;
    long vanish;  // the open at which the file is gone; the configuration's is the first
    std::vector<std::string> answer;
    std::string list;
  } cases[] = {
      {"a header file", 2,
       {"TALVENS: Warning: areas/a.jhr Vanished Before It Could Be Read", "TALVENS: JAM File areas/b.jhr"},
       list_line("Dale, Dan", "2:250/4") + list_line("East, Eve", "2:250/0")},
      {"the second header file", 5,
       {"TALVENS: JAM File areas/a.jhr", "TALVENS: Warning: areas/b.jhr Vanished Before It Could Be Read"},
       list_line("Able, Ann", "2:250/1") + list_line("Baker, Bob", "2:250/2.5") +
           list_line("Cole, Cat", "2:250/3")},
      {"an index file", 3,
       {"TALVENS: JAM File areas/a.jhr", "TALVENS: No JAM Index, Scanning Headers",
        "TALVENS: JAM File areas/b.jhr"},
       list_line("Able, Ann", "2:250/1") + list_line("Baker, Bob", "2:250/2.5") +
           list_line("Cole, Cat", "2:250/3") + list_line("Dale, Dan", "2:250/4") +
           list_line("East, Eve", "2:250/0")},
      {"a text file", 7, {"TALVENS: JAM File areas/a.jhr", "TALVENS: JAM File areas/b.jhr"},
       list_line("Able, Ann", "2:250/1") + list_line("Baker, Bob", "2:250/2.5") +
           list_line("Cole, Cat", "2:250/3") + list_line("Dale, Dan", "2:250/4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("talvens.cfg", "jam areas/*.jhr\r\n");
    write_area(dir, three_messages().files("areas/a"));
    JamBase b;
    b.add_message(jam_echo("Dan Dale", "2:250/4 1"));
    b.add_message(jam_echo("Eve East", "", "Eve's BBS (2:250/0)"));
    write_area(dir, b.files("areas/b"));
    RunResult run = run_in_child(dir.path(), {"talvens.cfg"}, [&] { faults.vanish = c.vanish; });
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> expected = {"TALVENS: JAM Spec: areas/*.jhr",
                                         "TALVENS: Processing Filespec areas/*.jhr"};
    expected.insert(expected.end(), c.answer.begin(), c.answer.end());
    expected.push_back("TALVENS: Memory Left: #");
    expected.push_back("TALVENS: Writing File talvens.lst");
    EXPECT_EQ(mask(run.transcript), banner() + lines(expected) + success_tail());
    EXPECT_EQ(dir.read("talvens.lst"), c.list);
  }
}

// Companion files that are no regular files are passed over as the search
// passes over such a header file: a FIFO or a device as the index is a
// missing index, and as the text file a missing text file; neither is
// waited for.  An index without one whole record is a missing one too.
// Each run is held to a time limit, so that a run that waits fails.
TEST(JamRun, CompanionsThatAreNoFilesArePassedOver) {
  enum class KIND { fifo, dev_zero, directory, bytes };
  static const struct {
    const char* what;
    const char* file;  // the companion in place of the fixture's
    KIND kind;
    std::string bytes;  // for KIND::bytes
  } cases[] = {
      {"a FIFO as the index", "AREA.jdx", KIND::fifo, ""},
      {"a link to /dev/zero as the index", "AREA.jdx", KIND::dev_zero, ""},
      {"a directory as the index", "AREA.jdx", KIND::directory, ""},
      {"an empty index", "AREA.jdx", KIND::bytes, ""},
      {"an index of 7 bytes", "AREA.jdx", KIND::bytes, std::string("\0\0\0\0\0\x04\0", 7)},
      {"a FIFO as the text file", "AREA.jdt", KIND::fifo, ""},
      {"a link to /dev/zero as the text file", "AREA.jdt", KIND::dev_zero, ""},
      {"a directory as the text file", "AREA.jdt", KIND::directory, ""},
  };
  // Ann's address is in her MSGID; Bob's in his Origin line, else his
  // OADDRESS.
  JamBase base;
  base.add_message(ANN);
  base.add_message(jam_echo("Bob Baker", "", "Bob's BBS (2:250/92)", "2:250/2"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("talvens.cfg", "jam AREA.jhr\r\n");
    std::map<std::string, std::string> files = base.files("AREA");
    files.erase(c.file);
    write_area(dir, files);
    const std::string at = dir.at(c.file);
    switch (c.kind) {
      case KIND::fifo: ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); break;
      case KIND::dev_zero: ASSERT_EQ(symlink("/dev/zero", at.c_str()), 0); break;
      case KIND::directory: ASSERT_EQ(mkdir(at.c_str(), 0755), 0); break;
      case KIND::bytes: dir.write(c.file, c.bytes); break;
    }
    auto expected_files = dir.files();
    RunResult run = run_talvens_limited(dir.path(), {"talvens.cfg"}, 0, 20);
    EXPECT_EQ(run.status, 0);
    const bool index = std::string(c.file) == "AREA.jdx";
    std::vector<std::string> expected = {"TALVENS: JAM Spec: AREA.jhr",
                                         "TALVENS: Processing Filespec AREA.jhr",
                                         "TALVENS: JAM File AREA.jhr"};
    if (index) expected.push_back("TALVENS: No JAM Index, Scanning Headers");
    expected.push_back("TALVENS: Memory Left: #");
    expected.push_back("TALVENS: Writing File talvens.lst");
    EXPECT_EQ(mask(run.transcript), banner() + lines(expected) + success_tail());
    expected_files["talvens.lst"] = list_line("Able, Ann", "2:250/1") +
                                    list_line("Baker, Bob", index ? "2:250/92" : "2:250/2");
    EXPECT_EQ(dir.files(), expected_files);
  }
}

// A header file scanned without an index: after a header whose subfields
// run past the end of the file the scan goes on at the next signature.
TEST(JamRun, AHeaderRunningPastTheEndLeavesTheScanGoingOn) {
  JamBase base = three_messages();
  base.set_subfield_len(1, 0x7FFFFFFF);
  ScratchDir dir;
  dir.write("talvens.cfg", "jam AREA.jhr\r\n");
  std::map<std::string, std::string> files = base.files("AREA");
  files.erase("AREA.jdx");
  write_area(dir, files);
  expect_listing_run(dir,
                     {"TALVENS: JAM Spec: AREA.jhr", "TALVENS: Processing Filespec AREA.jhr",
                      "TALVENS: JAM File AREA.jhr", "TALVENS: No JAM Index, Scanning Headers"},
                     list_line("Able, Ann", "2:250/1") + list_line("Baker, Bob", "2:250/2.5") +
                         list_line("Cole, Cat", "2:250/3"));
}

// Runs `jam AREA.jhr` over `files` after `setup` and expects the run to end
// with `code`: the keyword's lines, `expected`, and the tail of a failure.
void expect_failed_jam_run(const std::map<std::string, std::string>& files,
                           const std::function<void()>& setup,
                           const std::vector<std::string>& expected, int code,
                           const std::string& dos_error) {
  ScratchDir dir;
  write_area(dir, files);
  dir.write("talvens.cfg", "jam AREA.jhr\r\n");
  RunResult run = run_in_child(dir.path(), {"talvens.cfg"}, setup);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> gathering = {"TALVENS: JAM Spec: AREA.jhr",
                                        "TALVENS: Processing Filespec AREA.jhr"};
  gathering.insert(gathering.end(), expected.begin(), expected.end());
  EXPECT_EQ(mask(run.transcript), banner() + lines(gathering) + failure_tail(code, dos_error));
}

TEST(JamFaults, EachFailureEndsTheRunWithItsCode) {
  static const struct {
    std::function<void()> setup;
    std::vector<std::string> expected;  // after the keyword's lines
    int code;
    const char* dos_error;
  } cases[] = {
      {[] { set_memory_ceiling(16000); },
       {"TALVENS: Memory Full - Making Temp File", "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.000",
        "TALVENS: Warning: Nothing Written To File $talven$.000, Deleting",
        "TALVENS: Error: Unable To Allocate Message Text Memory In Process JAM"},
       60, "No such file or directory"},
      {[] { faults.open = 2; },
       {"TALVENS: Error: Unable To Open JHR File AREA.jhr In Process JAM"}, 61, "Permission denied"},
      {[] { faults.open = 3; },
       {"TALVENS: JAM File AREA.jhr", "TALVENS: Error: Unable To Open JDX File AREA.jdx In Process JAM"},
       62, "Permission denied"},
      {[] { faults.open = 4; },
       {"TALVENS: JAM File AREA.jhr", "TALVENS: Error: Unable To Open JDT File AREA.jdt In Process JAM"},
       63, "Permission denied"},
      {[] { faults.close = 1; },
       {"TALVENS: JAM File AREA.jhr", "TALVENS: Error: Unable To Close JDT File AREA.jdt In Process JAM"},
       64, "Input/output error"},
      {[] { faults.close = 2; },
       {"TALVENS: JAM File AREA.jhr", "TALVENS: Error: Unable To Close JDX File AREA.jdx In Process JAM"},
       65, "Input/output error"},
      {[] { faults.close = 3; },
       {"TALVENS: JAM File AREA.jhr", "TALVENS: Error: Unable To Close JHR File AREA.jhr In Process JAM"},
       66, "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    expect_failed_jam_run(three_messages().files("AREA"), c.setup, c.expected, c.code, c.dos_error);
  }
}

// Without an index and a text file only the header file is opened and
// closed; a base that is no JAM base is closed too.
TEST(JamFaults, TheFilesThatAreOpenAreClosed) {
  const auto close_fails = [] { faults.close = 1; };
  expect_failed_jam_run({{"AREA.jhr", three_messages().jhr()}}, close_fails,
                        {"TALVENS: JAM File AREA.jhr", "TALVENS: No JAM Index, Scanning Headers",
                         "TALVENS: Error: Unable To Close JHR File AREA.jhr In Process JAM"},
                        66, "Input/output error");
  expect_failed_jam_run({{"AREA.jhr", "JAM"}, {"AREA.jdx", ""}}, close_fails,
                        {"TALVENS: JAM File AREA.jhr", "TALVENS: Not A JAM Base",
                         "TALVENS: Error: Unable To Close JHR File AREA.jhr In Process JAM"},
                        66, "Input/output error");
}

}  // namespace
}  // namespace talvens::test
