// JAM areas written by real FTN programs.  Debian's crashmail tosses the
// same packets into a JAM area and into a *.MSG directory, and the `jam` and
// `fido` runs over them write the same list; the JAM areas that two tossers
// wrote on a machine of the project give what their messages say.  Each
// test skips when its programs or files are not there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "msgbase/fixtures.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

namespace fs = std::filesystem;

const char* const CRASHMAIL = "/usr/bin/crashmail";
const char* const CRASHWRITE = "/usr/bin/crashwrite";
constexpr const char* SYSTEM = "2:5020/9999";
constexpr const char* UPLINK = "2:5020/113";

// The tosser's settings for `format` ("JAM" or "MSG") areas.
std::string crashmail_prefs(const std::string& format) {
  const std::string netmail = format == "JAM" ? "areas/netmail" : "areas/netmail/";
  const std::string echo = format == "JAM" ? "areas/testecho" : "areas/testecho/";
  return "SYSOP \"Test Sysop\"\nLOGFILE \"crashmail.log\"\nSTATSFILE \"crashmail.stats\"\n"
         "DUPEFILE \"dupes\" 200\nINBOUND \"spool/inbound\"\nOUTBOUND \"spool/outbound\"\n"
         "TEMPDIR \"spool/temp\"\nCREATEPKTDIR \"spool/temp\"\nPACKETDIR \"spool/packets\"\n"
         "AKA 2:5020/9999\nNODE 2:5020/113 \"\" \"\"\n"
         "NETMAIL \"NETMAIL\" 2:5020/9999 " + format + " \"" + netmail + "\"\n"
         "AREA \"BAD\" 2:5020/9999 " + format + " \"areas/bad" + (format == "JAM" ? "" : "/") + "\"\n"
         "AREA \"TEST.ECHO\" 2:5020/9999 " + format + " \"" + echo + "\"\n"
         "EXPORT 2:5020/113\n";
}

// A message of the test's own packet.
struct PACKED {
  std::string from;
  std::uint16_t net, node, point;
  std::string kludges;  // each begun by 0x01 and ended by CR
  std::string body;
};

std::string cstring(const std::string& text) { return text + '\0'; }

// A type-2+ packet from the uplink to this system holding echomail of
// TEST.ECHO.
std::string packet(const std::vector<PACKED>& messages) {
  std::string p(58, '\0');
  put_u16(p, 0, 113);    // origin node
  put_u16(p, 2, 9999);   // destination node
  put_u16(p, 4, 2026);   // year
  put_u16(p, 6, 2);      // month, from 0
  put_u16(p, 8, 4);      // day
  put_u16(p, 10, 12);    // hour
  put_u16(p, 18, 2);     // packet type
  put_u16(p, 20, 5020);  // origin net
  put_u16(p, 22, 5020);  // destination net
  put_u16(p, 34, 2);     // origin zone
  put_u16(p, 36, 2);     // destination zone
  put_u16(p, 40, 0x0100);  // capability word, byte-swapped copy
  put_u16(p, 44, 0x0001);  // capability word: 2+
  put_u16(p, 46, 2);
  put_u16(p, 48, 2);
  int serial = 0;
  for (const PACKED& m : messages) {
    std::string h;
    put_u16(h, 0, 2);
    put_u16(h, 2, 113);
    put_u16(h, 4, 9999);
    put_u16(h, 6, 5020);
    put_u16(h, 8, 5020);
    put_u16(h, 10, 0);  // attributes
    put_u16(h, 12, 0);  // cost
    p += h + cstring("04 Mar 26  12:" + std::to_string(10 + serial++ % 50) + ":00") + cstring("All") +
         cstring(m.from) + cstring("Packed") +
         cstring("AREA:TEST.ECHO\r" + m.kludges + m.body + "SEEN-BY: 5020/113 9999\r\x01PATH: 5020/113\r");
  }
  p += std::string(2, '\0');
  return p;
}

std::string origin(const std::string& system, std::uint16_t net, std::uint16_t node,
                   std::uint16_t point) {
  std::string address = "2:" + std::to_string(net) + "/" + std::to_string(node);
  if (point != 0) address += "." + std::to_string(point);
  return "--- Packer 1.0\r * Origin: " + system + " (" + address + ")\r";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The real files that the project keeps beside its sources, never in them:
// $TALVENS_REALDATA, else shared/realdata beside the source tree.
fs::path realdata() {
  if (const char* given = std::getenv("TALVENS_REALDATA")) return given;
  return fs::path(TALVENS_SOURCE_DIR) / ".." / "shared" / "realdata";
}

// Runs a program in `dir`; true when it exits with 0.
bool run_ok(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
  RunResult run = run_binary(program, dir, args);
  EXPECT_EQ(run.status, 0) << program << ": " << run.transcript;
  return run.status == 0;
}

TEST(PeerWriters, CrashmailJamAndMsgAreasGiveTheSameList) {
  if (!fs::exists(CRASHMAIL) || !fs::exists(CRASHWRITE)) GTEST_SKIP() << "crashmail is not installed";

  // The packets: a hundred messages made by crashwrite (echomail and
  // netmail, some without MSGID, points among the senders), and one packet of
  // the test's own with messages that crashwrite cannot make.
  ScratchDir packets;
  packets.write("body.txt", "Hello,\nthis is a test of the tosser.\n");
  static const char* const first[] = {"Ivan", "Olga", "Pavel", "Anna", "Sergey", "Maria", "Dmitry",
                                      "Elena", "Nikolai", "Tatiana"};
  static const char* const last[] = {"Petrov", "Smirnova", "Kuznetsov", "Popova", "Sokolov",
                                     "Lebedeva", "Kozlov"};
  int made = 0;
  for (int i = 0; i < 100; ++i) {
    // Twenty-three senders, each always at the same address.
    const int who = (i * 7) % 23;
    const std::string name = std::string(first[who % 10]) + " " + last[who % 7];
    const std::string from = "2:5020/" + std::to_string(100 + who) +
                             (who % 3 == 0 ? "." + std::to_string(who + 1) : "");
    std::vector<std::string> args = {"DIR", packets.path(), "FROMNAME", name, "FROMADDR", from,
                                     "SUBJECT", "Test " + std::to_string(i), "TEXT",
                                     packets.at("body.txt"), "PKTFROMADDR", UPLINK, "PKTTOADDR",
                                     SYSTEM};
    if (i % 10 == 9) {
      args.insert(args.end(), {"TONAME", "Test Sysop", "TOADDR", SYSTEM});
    } else {
      args.insert(args.end(), {"TONAME", "All", "TOADDR", SYSTEM, "AREA", "TEST.ECHO", "ORIGIN",
                               "Station " + std::to_string(who)});
    }
    if (i % 4 == 1) args.push_back("NOMSGID");
    if (!run_ok(packets.path(), CRASHWRITE, args)) return;
    ++made;
  }
  const std::vector<PACKED> own = {
      {"Boris Orlov", 5020, 201, 0, "", "No MSGID here.\r" + origin("Orlov's BBS", 5020, 201, 0)},
      {"\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2", 5020, 202, 3, "\x01" "CHRS: CP866 2\r",
       "\x8F\xE0\xA8\xA2\xA5\xE2!\r" + origin("\x8C\xAE\xA9 \xE3\xA7\xA5\xAB", 5020, 202, 3)},
      {"\x8D\xA8\xAA\xAE\xAB\xA0\xA9 \x91\xA8\xAC\xAE\xAD\xAE\xA2", 5020, 203, 0,
       "\x01MSGID: 2:5020/203 6a000001\r\x01" "CHRS: CP866 2\r",
       "\x8F\xE0\xA8\xA2\xA5\xE2!\r" + origin("Home", 5020, 203, 0)},
      {"Gleb Gated", 5020, 400, 0, "\x01MSGID: <1187448189@ddt.demos.su> 76fd0e1c\r",
       "From the news.\r" + origin("SYS3175", 5020, 400, 0)},
      {"Vera Volkova", 5020, 204, 0, "",
       "In the \x8A\xE0\xA5\xAC\xAB\xEC.\r" + origin("\x8A\xE0\xA5\xAC\xAB\xEC BBS", 5020, 204, 0)},
  };
  packets.write("zzzz0000.pkt", packet(own));

  std::map<std::string, std::string> lists;
  for (const std::string format : {"JAM", "MSG"}) {
    ScratchDir dir;
    for (const char* sub : {"spool/outbound", "spool/temp", "spool/packets", "areas"})
      fs::create_directories(dir.at(sub));
    for (const auto& entry : fs::directory_iterator(packets.path()))
      if (entry.path().extension() == ".pkt")
        dir.write("spool/inbound/" + entry.path().filename().string(), read_file(entry.path()));
    dir.write("crashmail.prefs", crashmail_prefs(format));
    if (!run_ok(dir.path(), CRASHMAIL, {"SETTINGS", "crashmail.prefs", "TOSS"})) return;
    // Every message reached its area: 90 echomail messages of crashwrite's
    // and the 5 of the own packet, 10 netmail messages, none bad.
    if (format == "JAM") {
      EXPECT_EQ(fs::file_size(dir.at("areas/testecho.jdx")), 95u * 8);
      EXPECT_EQ(fs::file_size(dir.at("areas/netmail.jdx")), 10u * 8);
    } else {
      auto count = [&](const char* sub) {
        return std::distance(fs::directory_iterator(dir.at(sub)), fs::directory_iterator());
      };
      EXPECT_EQ(count("areas/testecho"), 95);
      EXPECT_EQ(count("areas/netmail"), 10);
    }
    EXPECT_FALSE(fs::exists(dir.at("areas/bad.jhr")) || fs::exists(dir.at("areas/bad")));
    dir.write("talvens.cfg", format == "JAM" ? "jam areas/*.jhr\r\n"
                                             : "fido areas/testecho/\r\nfido areas/netmail/\r\n");
    RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
    ASSERT_EQ(run.status, 0) << run.transcript;
    lists[format] = dir.read("talvens.lst");
    if (format == "JAM") {
      EXPECT_NE(run.transcript.find("TALVENS: JAM File areas/testecho.jhr\n"), std::string::npos);
      EXPECT_NE(run.transcript.find("TALVENS: JAM File areas/netmail.jhr\n"), std::string::npos);
      EXPECT_EQ(run.transcript.find("Damaged"), std::string::npos) << run.transcript;
    }
  }
  EXPECT_EQ(made, 100);
  EXPECT_EQ(lists["JAM"], lists["MSG"]);
  // Twenty-three senders of crashwrite's, and the three of the own packet
  // whose names are ASCII, the gated one at the gateway.
  EXPECT_EQ(std::count(lists["JAM"].begin(), lists["JAM"].end(), '\n'), 26) << lists["JAM"];
  EXPECT_NE(lists["JAM"].find(list_line("Gated, Gleb", "2:5020/400")), std::string::npos);
  EXPECT_NE(lists["JAM"].find(list_line("Orlov, Boris", "2:5020/201")), std::string::npos);
  EXPECT_NE(lists["JAM"].find(list_line("Volkova, Vera", "2:5020/204")), std::string::npos);
}

// The JAM areas that crashmail and the husky tosser wrote from one test
// message: both give its sender at the address its MSGID and Origin line
// name.
TEST(PeerWriters, JamAreasWrittenByTwoTossersGiveTheirSender) {
  const fs::path peers = realdata() / "peer-written";
  if (!fs::exists(peers / "crashmail-jam") || !fs::exists(peers / "hpt-jam"))
    GTEST_SKIP() << peers << " is not there";
  for (const char* area : {"crashmail-jam", "hpt-jam"}) {
    SCOPED_TRACE(area);
    ScratchDir dir;
    for (const auto& entry : fs::directory_iterator(peers / area))
      dir.write("area/" + entry.path().filename().string(),
                read_file(entry.path()));
    dir.write("talvens.cfg", "jam area/*.jhr\r\n");
    RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
    EXPECT_EQ(run.status, 0) << run.transcript;
    EXPECT_NE(run.transcript.find("TALVENS: JAM File area/testjam.jhr\n"), std::string::npos);
    EXPECT_EQ(run.transcript.find("Damaged"), std::string::npos) << run.transcript;
    EXPECT_EQ(dir.read("talvens.lst"), list_line("Jones, Peter", "1:234/56"));
  }
}

}  // namespace
}  // namespace talvens::test
