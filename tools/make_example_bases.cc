// Writes the example message bases: a Squish echo area in squish/, a
// netmail directory of *.MSG files in netmail/ and a JAM echo area in jam/,
// below the directory named on the command line (default "examples"); and
// the week's nodediff for the example nodelist (NODEDIFF.357, made from
// NODELIST.350 there) and a zipped pointlist (points/250.zip, its member
// stored).  The people and systems are made
// up.  The sender names are plain ASCII, as the list accepts only those;
// several Origin lines carry CP437 letters in their system names.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/fixtures.h"
#include "msgbase/jam_fixtures.h"
#include "support/byte_fields.h"

namespace {

namespace fs = std::filesystem;
using talvens::test::nodelist_crc;
using talvens::test::put16;
using talvens::test::put32;
using talvens::test::zip_crc;
using talvens::test::MESSAGE;

struct ECHO_POST {
  const char* from;
  const char* date;
  const char* subject;
  const char* msgid;   // empty: the message has no MSGID kludge
  const char* text;    // body lines, CR-ended
  const char* origin;  // the Origin line's text after " * Origin: "
};

// The LOCAL.CHAT echo.  Origin-only posts came through a gateway that drops
// the MSGID; one post has no address at all and is left out of the list.
const ECHO_POST echo_posts[] = {
    {"Maren Lindqvist", "02 Mar 26  19:04:11", "Spring meeting", "2:9901/12 65f3a1c0",
     "Hello all,\rThe spring meeting is on the 21st at the usual place.\r",
     "Nordic Nights BBS (2:9901/12)"},
    {"Tomasz Wierzba", "02 Mar 26  21:40:02", "Re: Spring meeting", "2:9901/40.3 65f3c9e2",
     "Count me in. I will bring the old modem rack.\r", "Point of No Return (2:9901/40.3)"},
    {"Aurelie Dufresne", "03 Mar 26  08:15:37", "Re: Spring meeting", "",
     "Bonjour! I can come after six.\r", "Le Caf\x82 des Modems, Lyon (2:9902/7)"},
    {"Jonas Kuehne", "03 Mar 26  10:02:55", "Nodelist segment", "",
     "The new segment is out, please check your entries.\r",
     "M\x81nchner Kindl BBS (2:9903/1)"},
    {"Ingrid Sjoberg", "03 Mar 26  12:30:00", "Re: Nodelist segment", "",
     "Mine is fine now, thanks.\r", "S\x94" "derhamn Mailbox (2:9901/77)"},
    {"Paulo Esteves", "04 Mar 26  18:45:21", "Echomail delays", "2:9904/3@fidonet 65f5b7d4",
     "Mail from the hub arrived two days late this week.\r", "Porto Seguro BBS (2:9904/3)"},
    {"Tomasz Wierzba", "04 Mar 26  22:10:09", "Re: Echomail delays", "2:9901/40.3 65f5e2f1",
     "Same here. The hub was down on Tuesday.\r", "Point of No Return (2:9901/40.3)"},
    {"Nuria Castaneda", "05 Mar 26  07:55:43", "Re: Echomail delays", "",
     "It is fixed since last night.\r", "La Pe\xA4" "a Digital (2:9905/18)"},
    {"Sysop", "05 Mar 26  09:00:00", "Echo rules", "",
     "Please keep quotes short.\r", ""},
    {"Hannah O'Leary", "06 Mar 26  14:22:17", "Old games", "1:9810/5 65f7a0b1",
     "Does anyone still run door games?\r", "Emerald Isle Online (1:9810/5)"},
    {"Bjorn Akesson", "06 Mar 26  16:48:30", "Re: Old games", "",
     "I have three doors running, come and play.\r",
     "\x8F" "kessons Fritidsg\x86rd BBS (2:9901/90)"},
    {"Maren Lindqvist", "07 Mar 26  11:11:11", "Re: Old games", "2:9901/12 65f8e3aa",
     "We should list them in the BBS list.\r", "Nordic Nights BBS (2:9901/12)"},
};

struct NETMAIL {
  const char* from;
  const char* to;
  const char* date;
  const char* subject;
  std::array<std::uint16_t, 4> orig;
  std::array<std::uint16_t, 4> dest;
  const char* msgid;  // empty: none
  const char* text;
  const char* origin;  // empty: none
};

// Netmail to the example system 2:9901/1.
const NETMAIL netmails[] = {
    {"Lars Eriksen", "Sysop", "01 Mar 26  10:00:00", "Link request", {2, 9901, 31, 0},
     {2, 9901, 1, 0}, "2:9901/31 65f1c000", "Hi, may I link to your system for the echoes?\r", ""},
    {"Mirela Popescu", "Sysop", "01 Mar 26  12:14:09", "Point address", {2, 9906, 2, 0},
     {2, 9901, 1, 0}, "2:9906/2 65f1df31", "I would like a point address, please.\r", ""},
    {"Kenji Watanabe", "Sysop", "01 Mar 26  23:59:01", "Greetings", {3, 9950, 4, 0},
     {2, 9901, 1, 0}, "3:9950/4@fidonet 65f26a05", "Greetings from the other side of the world.\r",
     ""},
    {"Tomasz Wierzba", "Sysop", "02 Mar 26  08:30:45", "Poll schedule", {2, 9901, 40, 3},
     {2, 9901, 1, 0}, "2:9901/40.3 65f286c5", "Can you poll me at night only?\r", ""},
    {"Elif Yildiz", "Sysop", "02 Mar 26  15:05:12", "File request", {2, 9907, 11, 0},
     {2, 9901, 1, 0}, "",
     "Please send me the latest nodelist.\r", "Bo\x87" "azi\x87" "i BBS, Istanbul (2:9907/11)"},
    {"Pieter de Vries", "Sysop", "03 Mar 26  09:41:00", "Routing", {2, 9908, 6, 0},
     {2, 9901, 1, 0}, "2:9908/6 65f3e84c", "Netmail to zone 1 is routed through 2:9908/1 now.\r",
     ""},
    {"Aurelie Dufresne", "Sysop", "03 Mar 26  18:20:30", "Merci", {2, 9902, 7, 0},
     {2, 9901, 1, 0}, "", "Thanks for the help with the mailer setup.\r",
     "Le Caf\x82 des Modems, Lyon (2:9902/7)"},
    {"Grace Mwangi", "Sysop", "04 Mar 26  07:12:44", "New node", {5, 9960, 1, 0},
     {2, 9901, 1, 0}, "5:9960/1 65f5391c", "Our node is up, please update your list.\r", ""},
    {"Sven Halvorsen", "Sysop", "04 Mar 26  20:02:02", "Echo feed", {2, 9901, 55, 0},
     {2, 9901, 1, 0}, "2:9901/55 65f5ecf2", "Please add LOCAL.CHAT to my feed.\r", ""},
    {"Daniela Ruiz", "Sysop", "05 Mar 26  13:37:00", "Hello", {4, 9970, 8, 2},
     {2, 9901, 1, 0}, "4:9970/8.2 65f6db8c", "Just saying hello from Buenos Aires.\r", ""},
    {"Oskar Nystrom", "Sysop", "06 Mar 26  06:06:06", "Test", {2, 9901, 90, 0},
     {2, 9901, 1, 0}, "2:9901/90 65f80886", "Test message, please ignore.\r", ""},
    {"Lars Eriksen", "Sysop", "07 Mar 26  10:10:10", "Re: Link request", {2, 9901, 32, 0},
     {2, 9901, 1, 0}, "2:9901/32 65f98272", "My node number changed to 32.\r", ""},
};

struct JAM_POST {
  const char* from;
  const char* msgid;     // empty: none
  const char* oaddress;  // empty: none
  const char* text;
  const char* origin;  // empty: none
};

// The LOCAL.TECH echo, kept in a JAM area.  A post from a Usenet gateway
// carries an Internet message id: its sender is listed at the gateway of
// its Origin line.  A netmail-style post has only its OADDRESS.
const JAM_POST tech_posts[] = {
    {"Henrik Dahl", "2:9901/14 65f9a001", "2:9901/14", "Which modem init string for a V.34 card?\r",
     "Dahl's Den (2:9901/14)"},
    {"Ines Moreau", "<20260308.1412@news.example.org> 65f9b7c3", "",
     "ATZ, then AT&F1. Works for me.\r", "Usenet Gateway (2:9902/99)"},
    {"Tomasz Wierzba", "2:9901/40.3 65f9c0d4", "2:9901/40.3",
     "Mine needs S0=1 as well.\r", "Point of No Return (2:9901/40.3)"},
    {"Keiko Sato", "", "", "I keep the old init string on a sticker.\r",
     "Caf\x82 Hikari (3:9950/21)"},
    {"Rafael Ortega", "", "2:9904/21", "Thanks, all sorted now.\r", ""},
    {"Old Poster", "2:9901/66 65f9d001", "2:9901/66", "This post was deleted.\r",
     "Gone BBS (2:9901/66)"},
};

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}


// A ZIP archive of one member, stored, dated 16 December 2026 12:00.
std::string stored_zip(const std::string& name, const std::string& bytes) {
  const unsigned time = 12 << 11, date = ((2026 - 1980) << 9) | (12 << 5) | 16;
  const std::uint32_t crc = zip_crc(bytes), size = static_cast<std::uint32_t>(bytes.size());
  auto header = [&](bool central) {
    std::string out;
    put32(out, central ? 0x02014B50u : 0x04034B50u);
    if (central) put16(out, 20);  // made by
    put16(out, 10);               // needed to extract
    put16(out, 0);                // flags
    put16(out, 0);                // stored
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<unsigned>(name.size()));
    put16(out, 0);  // extra field
    if (central) {
      put16(out, 0);   // comment
      put16(out, 0);   // disk
      put16(out, 0);   // internal attributes
      put32(out, 0);   // external attributes
      put32(out, 0);   // offset of the local header
    }
    return out + name;
  };
  std::string zip = header(false) + bytes;
  const std::uint32_t directory_at = static_cast<std::uint32_t>(zip.size());
  const std::string directory = header(true);
  zip += directory;
  put32(zip, 0x06054B50u);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, static_cast<std::uint32_t>(directory.size()));
  put32(zip, directory_at);
  put16(zip, 0);
  return zip;
}

// The Dom_Net pointlist, zipped as its hub sends it.
const char* const DOM_NET_POINTS =
    ";A Dom_Net Pointlist for Wednesday, December 16, 2026 -- Day number 350 : 00000\r\n"
    ";S Made up for the TALVENS example: every point and sysop in it is invented.\r\n"
    ";S Older layout, a Boss entry and Point entries:\r\n"
    ";S   Boss,2:250/xxx\r\n"
    ";S   Point,1,System_Name,Place,Sysop_Name,-Unpublished-,9600,\r\n"
    "Boss,2:250/7\r\n"
    "Point,1,Gracht_Point,Amsterdam,Pieter_Jansen,-Unpublished-,9600,\r\n"
    "Point,3,Singel_Point,Amsterdam,Sanne_Visser,-Unpublished-,9600,MO\r\n"
    "\x1a";

// The lines of a CR LF text, up to its Ctrl-Z.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text.substr(0, text.find('\x1a')));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The week's nodediff of the example nodelist: Vic Lund's downed node goes
// and a node joins the Elbe net; the new list states its CRC.
bool write_nodediff(const fs::path& top) {
  std::ifstream in(top / "NODELIST.350", std::ios::binary);
  const std::string old_text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<std::string> old = text_lines(old_text);
  std::size_t down = 0, last_in_net = 0;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (old[i].starts_with("Down,102,")) down = i;
    if (old[i].starts_with(",22,Speicher_BBS,")) last_in_net = i;
  }
  if (old.empty() || down == 0 || last_in_net <= down) return false;
  const std::string joined = ",23,Hafen_Box,Hamburg,Nils_Hansen,49-40-555-0023,9600,CM";
  std::vector<std::string> now(old.begin() + 1, old.end());
  now.erase(now.begin() + static_cast<std::ptrdiff_t>(down - 1));
  now.insert(now.begin() + static_cast<std::ptrdiff_t>(last_in_net - 1), joined);
  std::string rest;
  for (const std::string& line : now) rest += line + "\r\n";
  char first[128];
  std::snprintf(first, sizeof first,
                ";A Example Network Nodelist for Wednesday, December 23, 2026 -- Day number 357 : "
                "%05u",
                nodelist_crc(rest));
  const std::string diff = old[0] + "\r\nD1\r\nA1\r\n" + first + "\r\nC" + std::to_string(down - 1) +
                           "\r\nD1\r\nC" + std::to_string(last_in_net - down) + "\r\nA1\r\n" + joined +
                           "\r\nC" + std::to_string(old.size() - 1 - last_in_net) + "\r\n";
  return write_file(top / "NODEDIFF.357", diff);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path top = argc > 1 ? argv[1] : "examples";
  std::error_code error;
  fs::create_directories(top / "squish", error);
  fs::create_directories(top / "netmail", error);

  talvens::test::SquishBase chat;
  for (const ECHO_POST& post : echo_posts) {
    MESSAGE m;
    m.from = post.from;
    m.subject = post.subject;
    m.date = post.date;
    if (*post.msgid != '\0') m.control = std::string("\x01MSGID: ") + post.msgid;
    m.control += "\x01PID: ExampleEd 1.2";
    m.body = std::string(post.text) + "\r--- ExampleEd 1.2\r";
    if (*post.origin != '\0') m.body += std::string(" * Origin: ") + post.origin + "\r";
    m.body += "SEEN-BY: 9901/1 12 40 77 90\r";
    chat.add_message(m);
  }
  if (!write_file(top / "squish" / "chat.sqd", chat.bytes())) return 1;

  talvens::test::JamBase tech;
  for (const JAM_POST& post : tech_posts) {
    talvens::test::JAM_MESSAGE m;
    m.subfields = {{talvens::test::JAM_SF_SENDERNAME, post.from},
                   {talvens::test::JAM_SF_RECEIVERNAME, "All"},
                   {talvens::test::JAM_SF_SUBJECT, "Modem init strings"}};
    if (*post.oaddress != '\0') m.subfields.push_back({talvens::test::JAM_SF_OADDRESS, post.oaddress});
    if (*post.msgid != '\0') m.subfields.push_back({talvens::test::JAM_SF_MSGID, post.msgid});
    m.subfields.push_back({talvens::test::JAM_SF_PID, "ExampleEd 1.2"});
    m.subfields.push_back({talvens::test::JAM_SF_SEENBY, "9901/1 14 40 9902/99"});
    m.subfields.push_back({talvens::test::JAM_SF_PATH, "9901/1"});
    m.text = std::string(post.text) + "\r--- ExampleEd 1.2\r";
    if (*post.origin != '\0') m.text += std::string(" * Origin: ") + post.origin + "\r";
    tech.add_message(m);
  }
  // The last post was deleted by the area's maintenance.
  tech.set_attribute(tech.messages() - 1,
                     talvens::test::JAM_ATTR_DELETED | talvens::test::JAM_ATTR_ECHOMAIL);
  fs::create_directories(top / "jam", error);
  for (const auto& [name, bytes] : tech.files("tech"))
    if (!write_file(top / "jam" / name, bytes)) return 1;

  int number = 1;
  for (const NETMAIL& mail : netmails) {
    MESSAGE m;
    m.from = mail.from;
    m.to = mail.to;
    m.subject = mail.subject;
    m.date = mail.date;
    m.orig = mail.orig;
    m.dest = mail.dest;
    char intl[64];
    std::snprintf(intl, sizeof intl, "\x01INTL %u:%u/%u %u:%u/%u", mail.dest[0], mail.dest[1],
                  mail.dest[2], mail.orig[0], mail.orig[1], mail.orig[2]);
    m.control = intl;
    if (mail.orig[3] != 0) m.control += "\x01" "FMPT " + std::to_string(mail.orig[3]);
    if (*mail.msgid != '\0') m.control += std::string("\x01MSGID: ") + mail.msgid;
    m.body = std::string(mail.text) + "\r";
    if (*mail.origin != '\0') m.body += std::string("--- \r * Origin: ") + mail.origin + "\r";
    if (!write_file(top / "netmail" / (std::to_string(number++) + ".msg"), talvens::test::fido_message(m)))
      return 1;
  }
  fs::create_directories(top / "points", error);
  if (!write_file(top / "points" / "250.zip", stored_zip("250.pnt", DOM_NET_POINTS))) return 1;
  if (!write_nodediff(top)) return 1;
  return 0;
}
