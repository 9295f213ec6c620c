// The sender's address taken from a message's text: the MSGID kludge, the
// Origin line, and the placeholder when neither gives one.

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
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

using namespace std::string_literals;

// Checks which address the program takes from a message's text, from single calls up to a whole
// run. The table tests go through extract, which calls address_from_msgtext on a block of exact
// size and returns the address it wrote. One test holds msgid_gives_address against that result,
// so that the shortcut and the full search cannot drift apart, and another checks the debug lines
// by running extract in a child. The last test builds a Squish base of mixed posts and compares
// the list the program writes.
std::string origin_of_length(std::size_t length) {
  std::string line = " * Origin: ";
  const std::string tail = " (2:250/11)";
  // The tag and the tail take 11 characters each, so a length of 79 gives 57 fill characters. A
  // length below 22 would wrap round, as the subtraction is unsigned.
  line += std::string(length - line.size() - tail.size(), 'x');
  return line + tail;
}

// The text is handed over in a block of exactly `size` bytes, so that the
// sanitizer catches a read beyond it.
std::string extract(const std::string& text, int size) {
  // A size of zero or less gives an empty block, so that reading even one byte is out of bounds. A
  // positive size must not exceed the length of the text.
  std::vector<char> exact(text.begin(), text.begin() + std::max(size, 0));
  char address[NODENUM_SIZE];
  std::memset(address, 'Z', sizeof address);  // what the buffer held before
  // The size is passed on as given, negative ones included, to test how the function takes them.
  // It has to fit 16 bits, or the cast would change it.
  address_from_msgtext(exact.data(), address, static_cast<std::int16_t>(size));
  // If no terminator was written, strnlen stops at the end of the buffer, and the leftover Z
  // characters make the comparison fail instead of the read running on.
  return std::string(address, strnlen(address, sizeof address));
}

TEST(AddressFromMsgtext, TableOfTexts) {
  // The explicit sizes cut the text at a chosen byte. The MSGID tag with its blank takes 8 bytes,
  // so size 16 leaves 8 characters of the address and 2:250/1234 becomes 2:250/12; size 10 ends
  // just before the first digit. The search for a digit after MSGID runs past the end of the line,
  // which is why an address in the next kludge can count while the 2.5 of a program version does
  // not. An address of 18 characters is kept, and one of 19 gives the placeholder.
  static const struct {
    const char* what;
    std::string text;
    int size;  // -1: the whole text
    const char* expected;
  } cases[] = {
      // MSGID kludge.
      {"domain suffix ends the run", "\x01MSGID: 2:250/1.5@fidonet 1a2b3c4d\r"s, -1, "2:250/1.5"},
      {"blank ends the run", "\x01MSGID: 2:250/1 1a2b3c4d\r"s, -1, "2:250/1"},
      {"dash ends the run", "\x01MSGID: 1:2/3-4 12345678\r"s, -1, "1:2/3"},
      {"internet id names no system", "\x01MSGID: <abc@example.org> 1234abcd\r"s, -1, "0:0/0.0"},
      {"no digit on the line: the next kludge's is no address",
       "\x01MSGID: abc\r\x01PID: Ed 2.5\r"s, -1, "0:0/0.0"},
      {"no digit on the line: an address further on counts", "\x01MSGID: abc\r\x01X: 2:5/6\r"s,
       -1, "2:5/6"},
      {"digit sought across NUL bytes", "\x01MSGID: \0\0 3:4/5 x"s, -1, "3:4/5"},
      {"other 0x01 bytes passed over", "\x01PID: x\x01MSGID: 2:1/1 5\r"s, -1, "2:1/1"},
      {"MSGID wins over Origin", "\x01MSGID: 2:250/1 1a\rHi\r * Origin: BBS (2:250/9)\r"s, -1,
       "2:250/1"},
      {"no blank after the colon", "\x01MSGID:2:250/1 12\r * Origin: B (2:250/2)\r"s, -1,
       "2:250/2"},
      {"no leading 0x01", "MSGID: 2:250/1 12\r * Origin: B (2:250/2)\r"s, -1, "2:250/2"},
      {"tag is case-exact", "\x01msgid: 2:250/1 12\r"s, -1, "0:0/0.0"},
      {"no digit before the end of the text", "\x01MSGID: abc"s, -1, "0:0/0.0"},
      {"tag ends the text", "\x01MSGID: "s, -1, "0:0/0.0"},
      {"tag cut by the end of the text", "\x01MSGID:"s, -1, "0:0/0.0"},
      {"digit beyond the text", "\x01MSGID: x 1:2/3"s, 10, "0:0/0.0"},
      {"run cut by the end of the text", "\x01MSGID: 2:250/1234"s, 16, "2:250/12"},
      {"18 characters stand", "\x01MSGID: 1234:1234/123.1234 ab\r"s, -1, "1234:1234/123.1234"},
      {"19 characters do not", "\x01MSGID: 1234:1234/1234.1234 ab\r"s, -1, "0:0/0.0"},
      {"a run far too long", "\x01MSGID: "s + std::string(300, '7') + " ab\r", -1, "0:0/0.0"},
      // A MSGID that names no system counts as none: the Origin line decides.
      {"gated: Internet id, then Origin",
       "\x01MSGID: <1187448189@ddt.demos.su> 76fd0e1c\rHi\r * Origin: Gate (2:5020/400)\r"s, -1,
       "2:5020/400"},
      {"3D address, then Origin", "\x01MSGID: 5020/400 1a2b\rHi\r * Origin: B (2:5020/401)\r"s, -1,
       "2:5020/401"},
      {"both usable: MSGID", "\x01MSGID: 2:5020/9 1a2b\rHi\r * Origin: B (2:5020/401)\r"s, -1,
       "2:5020/9"},
      {"point address stands", "\x01MSGID: 2:5020/9.12 1a2b\r * Origin: B (2:5020/401)\r"s, -1,
       "2:5020/9.12"},
      {"zone and net only", "\x01MSGID: 2:5020 1a2b\r * Origin: B (2:5020/402)\r"s, -1,
       "2:5020/402"},
      {"trailing dot", "\x01MSGID: 2:5020/9. 1a2b\r * Origin: B (2:5020/403)\r"s, -1,
       "2:5020/403"},
      {"two points", "\x01MSGID: 2:5020/9.1.2 1a\r * Origin: B (2:5020/404)\r"s, -1,
       "2:5020/404"},
      {"colon after the node", "\x01MSGID: 2:5020/9:1 1a\r * Origin: B (2:5020/405)\r"s, -1,
       "2:5020/405"},
      {"gated without an Origin line", "\x01MSGID: <1187448189@ddt.demos.su> 76fd\rHi\r"s, -1,
       "0:0/0.0"},
      {"Origin line before the MSGID", " * Origin: B (2:5020/406)\r\x01MSGID: <1@x.y> 1\r"s, -1,
       "2:5020/406"},
      {"a well-formed run too long stays the placeholder",
       "\x01MSGID: 12345:12345/12345.1234 1\r * Origin: B (2:5020/407)\r"s, -1, "0:0/0.0"},
      // Origin line.
      {"plain", "Hi\r * Origin: My BBS (2:250/2)\r"s, -1, "2:250/2"},
      {"the last ( counts", " * Origin: My BBS (Paris) (2:250/3.1)\r"s, -1, "2:250/3.1"},
      {"last ( without a digit", " * Origin: My BBS (2:250/4) (Paris)\r"s, -1, "0:0/0.0"},
      {"digit after the )", " * Origin: BBS (the best) 2:250/8\r"s, -1, "2:250/8"},
      {"digits before ( ignored, comma ends", " * Origin: The 2nd BBS (node 2:250/7.0, Paris)\r"s,
       -1, "2:250/7.0"},
      {"no )", " * Origin: My BBS (2:250/5\r"s, -1, "0:0/0.0"},
      {"no (", " * Origin: My BBS 2:250/6\r"s, -1, "0:0/0.0"},
      {"CP850 letters before (", " * Origin: Caf\x82 Fran\x87" "ais (2:250/10)\r"s, -1,
       "2:250/10"},
      {"CP866 system name", " * Origin: \x8C\xAE\xA9 \x81\x81\x91 (2:5020/1)\r"s, -1,
       "2:5020/1"},
      {"tab ends the line before (", " * Origin: BBS\t(2:250/13)\r"s, -1, "0:0/0.0"},
      {"79 characters are used", origin_of_length(79) + "\r", -1, "2:250/11"},
      {"79 characters ended by the text", origin_of_length(79), -1, "2:250/11"},
      {"80 characters are not", origin_of_length(80) + "\r", -1, "0:0/0.0"},
      {"ended by the end of the text", " * Origin: BBS (2:250/12)"s, -1, "2:250/12"},
      {"inside a line", "text * Origin: X (3:3/3)\r"s, -1, "3:3/3"},
      {"the first of two", "> * Origin: Other (1:1/1)\r\r * Origin: Mine (2:2/2)\r"s, -1,
       "1:1/1"},
      {"tag beyond the text", "ab * Origin: X (1:2/3)\r"s, 10, "0:0/0.0"},
      {"address run cut by the text", " * Origin: (x) 2:250/1234"s, 23, "2:250/12"},
      {"tag cut by the end of the text", "Hi * Origin:"s, -1, "0:0/0.0"},
      // Neither.
      {"no tag", "Hello\r"s, -1, "0:0/0.0"},
      {"ends in a blank", "Hello "s, -1, "0:0/0.0"},
      {"ends in 0x01", "Hello\x01"s, -1, "0:0/0.0"},
      {"empty", ""s, -1, "0:0/0.0"},
      {"size 0", "\x01MSGID: 2:250/1 1\r"s, 0, "0:0/0.0"},
      {"negative size", "\x01MSGID: 2:250/1 1\r"s, -190, "0:0/0.0"},
  };
  for (const auto& c : cases) {
    // The s suffix on the literals keeps NUL bytes in the text, so size() counts them too. As -1
    // stands for the whole text, the negative size under test has to be another value.
    int size = c.size == -1 ? static_cast<int>(c.text.size()) : c.size;
    EXPECT_EQ(extract(c.text, size), c.expected) << c.what;
  }
}

// A scanner that holds the MSGID apart from the text reads the text only when
// the MSGID alone does not decide; this must agree with what the whole text
// gives.
TEST(AddressFromMsgtext, MsgidDecidesOnItsOwnExactlyWhenItIsUsed) {
  static const struct {
    std::string value;
    bool decides;
  } cases[] = {
      {"2:5020/9 1a2b3c4d", true},
      {"2:5020/9.12@fidonet 1a2b3c4d", true},
      {"12345:12345/12345.1234 1", true},  // the placeholder, whatever the text says
      {"<1187448189@ddt.demos.su> 76fd0e1c", false},
      {"5020/400 1a2b", false},
      {"2:5020 1a2b", false},
      {"2:5020/9.1.2 1a", false},
      {"", false},
      {"no digit here", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(msgid_gives_address(c.value), c.decides) << c.value;
    // No value in the table contains this address, so finding it in the result means that the text
    // after the MSGID was used.
    const std::string origin = "Hi\r * Origin: B (2:5020/499)\r";
    const std::string text = "\x01MSGID: " + c.value + "\r";
    const std::string whole = extract(text + origin, static_cast<int>(text.size() + origin.size()));
    // When the MSGID decides, adding the Origin line must change nothing, and this holds for the
    // overlong address too, where both calls give the placeholder. Otherwise the result must be
    // the Origin's address.
    if (c.decides)
      EXPECT_EQ(whole, extract(text, static_cast<int>(text.size()))) << c.value;
    else
      EXPECT_EQ(whole, "2:5020/499") << c.value;
  }
}

// The Found Msgid line reports the tag, not a usable address: it also appears for an Internet id
// and for 250/2, which has no zone. A usable MSGID ends the search, so Found Origin follows only
// when the MSGID failed or was absent.
TEST(AddressFromMsgtext, DebugLinesNameWhatWasFound) {
  static const struct {
    std::string text;
    std::vector<std::string> debug;
  } cases[] = {
      {"\x01MSGID: 2:250/1 1\r"s,
       {"TALVENS: Debug: address_from_msgtext", "TALVENS: Debug: Found Msgid"}},
      {" * Origin: B (2:250/2)\r"s,
       {"TALVENS: Debug: address_from_msgtext", "TALVENS: Debug: Found Origin"}},
      {"\x01MSGID: <1@gate.example> 1\r * Origin: B (2:250/2)\r"s,
       {"TALVENS: Debug: address_from_msgtext", "TALVENS: Debug: Found Msgid",
        "TALVENS: Debug: Found Origin"}},
      {"\x01MSGID: 250/2 1\r"s,
       {"TALVENS: Debug: address_from_msgtext", "TALVENS: Debug: Found Msgid"}},
      {"Hello\r"s, {"TALVENS: Debug: address_from_msgtext"}},
  };
  for (const auto& c : cases) {
    // The child keeps the change to user_debug away from the other tests, and its transcript holds
    // just the lines of this one call.
    RunResult run = capture_in_child([&] {
      user_debug = SWITCH_ON;
      extract(c.text, static_cast<int>(c.text.size()));
    });
    EXPECT_EQ(run.transcript, lines(c.debug)) << c.text;
  }
}

// An echo area shaped like a real Russian one: most posts carry a MSGID
// with a point or a domain and an Origin line with CP866 text, while the
// posts that a gateway brought in from Usenet carry an Internet id and the
// gateway's Origin line.  The gated senders are listed at the gateway.
TEST(AddressFromMsgtext, GatedSendersOfAnEchoAreaAreListedAtTheirOrigin) {
  // These lines follow the Origin line in each post and are full of numbers, none of which may be
  // taken for the sender's address.
  const std::string seen_by = "SEEN-BY: 50/361 469/418 4625/8 5020/400 1906\r\x01PATH: 5020/400\r";
  auto post = [&](const std::string& from, const std::string& msgid, const std::string& origin) {
    MESSAGE m;
    m.from = from;
    m.subject = "Re: kernel";
    // The literal is split before CHRS because C is a hex digit and would be read as part of the
    // \x01 escape. The REPLY address is the same in each post, so if it were mistaken for the
    // sender's, 2:5020/1906.47 would turn up in the list.
    m.control = "\x01MSGID: " + msgid + "\x01REPLY: 2:5020/1906.47 4f907c95\x01" "CHRS: CP866 2";
    m.body = "\x8F\xE0\xA8\xA2\xA5\xE2!\r\r--- GoldED+/LNX 1.1.5\r * Origin: " + origin + "\r" + seen_by;
    return m;
  };
  // The digits in the system name stand before the parenthesis and must be passed over.
  const std::string gate = "SYS3175 (2:5020/400)";
  SquishBase base;
  base.add_message(post("Valentin Davydov", "<1187448189@ddt.demos.su> 76fd0e1c", gate));
  base.add_message(post("Dmitry Dolzenko", "2:5030/830.57@fidonet 4f903477",
                        "\x8C\xAE\xA9 \xE3\xA7\xA5\xAB (2:5030/830.57)"));
  // The second post of the first sender has another id but the same Origin, so it adds no line to
  // the list.
  base.add_message(post("Valentin Davydov", "<1187448190@ddt.demos.su> feffa5ef", gate));
  base.add_message(post("Ilya Yanok", "<1187448191@ddt.demos.su> f0184d3e", gate));
  base.add_message(post("Pavel Gulchouck", "2:463/68 4f9d1a2c", "Gul's node (2:463/68)"));
  // This sender has a usable address, yet the expected list leaves out the name, which is written
  // in bytes above 0x7F.
  base.add_message(post("\x8D\xA8\xAA\xAE\xAB\xA0\xA9 \x91\xA8\xAC\xAE\xAD\xAE\xA2",
                        "2:5020/1906.47 4f907c95", "Home (2:5020/1906.47)"));
  // Neither the id nor the Origin line gives an address here, so the sender is not listed,
  // although digits follow in the SEEN-BY line.
  base.add_message(post("Andy Sudovtsov", "<1187448209@ddt.demos.su> cefe8b5d",
                        "\x8F\xAE\xA8\xE1\xAA (no address here)"));
  ScratchDir dir;
  dir.write("talvens.cfg", "squish ru.linux.chainik.sqd\r\n");
  dir.write("ru.linux.chainik.sqd", base.bytes());
  // Seven posts give four lines: one is a repeat, one has a name the list does not take and one
  // has no address. The lines are ordered by last name, not by the order of the posts.
  expect_listing_run(dir,
                     {
                         "TALVENS: Squish Spec: ru.linux.chainik.sqd",
                         "TALVENS: Processing Filespec ru.linux.chainik.sqd",
                         "TALVENS: Squish File ru.linux.chainik.sqd",
                     },
                     list_line("Davydov, Valentin", "2:5020/400") +
                         list_line("Dolzenko, Dmitry", "2:5030/830.57") +
                         list_line("Gulchouck, Pavel", "2:463/68") +
                         list_line("Yanok, Ilya", "2:5020/400"));
}

}  // namespace
}  // namespace talvens::test
