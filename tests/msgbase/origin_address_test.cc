// The sender's address taken from a message's text: the MSGID kludge, the
// Origin line, and the placeholder when neither gives one.

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "base/base.h"
#include "msgbase/msgbase.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

using namespace std::string_literals;

std::string origin_of_length(std::size_t length) {
  std::string line = " * Origin: ";
  const std::string tail = " (2:250/11)";
  line += std::string(length - line.size() - tail.size(), 'x');
  return line + tail;
}

// The text is handed over in a block of exactly `size` bytes, so that the
// sanitizer catches a read beyond it.
std::string extract(const std::string& text, int size) {
  std::vector<char> exact(text.begin(), text.begin() + std::max(size, 0));
  char address[NODENUM_SIZE];
  std::memset(address, 'Z', sizeof address);  // what the buffer held before
  address_from_msgtext(exact.data(), address, static_cast<std::int16_t>(size));
  return std::string(address, strnlen(address, sizeof address));
}

TEST(AddressFromMsgtext, TableOfTexts) {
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
      {"internet id: first digit run", "\x01MSGID: <abc@example.org> 1234abcd\r"s, -1, "1234"},
      {"no digit on the line: the next kludge's", "\x01MSGID: abc\r\x01PID: Ed 2.5\r"s, -1, "2.5"},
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
    int size = c.size == -1 ? static_cast<int>(c.text.size()) : c.size;
    EXPECT_EQ(extract(c.text, size), c.expected) << c.what;
  }
}

TEST(AddressFromMsgtext, DebugLinesNameWhatWasFound) {
  static const struct {
    std::string text;
    std::vector<std::string> debug;
  } cases[] = {
      {"\x01MSGID: 2:250/1 1\r"s,
       {"TALVENS: Debug: address_from_msgtext", "TALVENS: Debug: Found Msgid"}},
      {" * Origin: B (2:250/2)\r"s,
       {"TALVENS: Debug: address_from_msgtext", "TALVENS: Debug: Found Origin"}},
      {"Hello\r"s, {"TALVENS: Debug: address_from_msgtext"}},
  };
  for (const auto& c : cases) {
    RunResult run = capture_in_child([&] {
      user_debug = SWITCH_ON;
      extract(c.text, static_cast<int>(c.text.size()));
    });
    EXPECT_EQ(run.transcript, lines(c.debug)) << c.text;
  }
}

}  // namespace
}  // namespace talvens::test
