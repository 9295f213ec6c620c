/*
 * Builds the header, index and text files of a JAM area as three byte strings. jam_echo and
 * jam_message prepare a message as subfields and text, and JamBase::add_message appends it to all
 * three files, tying them together by offsets taken from their current sizes. The setters then
 * overwrite single fields and leave the counters, lengths and other files as they were, which is
 * how tests get damaged areas. files() hands out copies, so edits must come before it.
 */
#include "msgbase/jam_fixtures.h"

namespace talvens::test {

namespace {

constexpr std::uint32_t JAM_ID = 0x004D414Au;  // "JAM" NUL
constexpr std::size_t FIXED_HEADER_SIZE = 1024;
constexpr std::size_t MSG_HEADER_SIZE = 76;
constexpr std::uint32_t NO_CRC = 0xFFFFFFFFu;

// The point is left out when it is zero: {2, 250, 1, 5} gives 2:250/1.5 and {2, 250, 1, 0} gives
// 2:250/1.
std::string address_text(const std::array<std::uint16_t, 4>& a) {
  std::string text = std::to_string(a[0]) + ":" + std::to_string(a[1]) + "/" + std::to_string(a[2]);
  if (a[3] != 0) text += "." + std::to_string(a[3]);
  return text;
}

}  // namespace

std::string jam_subfield(std::uint16_t loid, const std::string& data) {
  std::string bytes;
  put_u16(bytes, 0, loid);
  put_u16(bytes, 2, 0);
  put_u32(bytes, 4, static_cast<std::uint32_t>(data.size()));
  // The data follows its 8-byte header with no NUL or padding, so the next subfield starts right
  // behind it: "2:250/1" takes 8 + 7 = 15 bytes.
  return bytes + data;
}

JAM_MESSAGE jam_echo(const std::string& from, const std::string& msgid, const std::string& origin,
                     const std::string& oaddress) {
  JAM_MESSAGE m;
  m.subfields = {{JAM_SF_SENDERNAME, from}, {JAM_SF_RECEIVERNAME, "All"}, {JAM_SF_SUBJECT, "Hello"}};
  // An empty argument leaves the subfield out and does not store an empty one. A test that needs
  // an empty MSGID has to list its subfields itself.
  if (!oaddress.empty()) m.subfields.push_back({JAM_SF_OADDRESS, oaddress});
  if (!msgid.empty()) m.subfields.push_back({JAM_SF_MSGID, msgid});
  m.subfields.push_back({JAM_SF_PID, "Ed 1.0"});
  m.subfields.push_back({JAM_SF_SEENBY, "250/1 2 3 10 20"});
  m.subfields.push_back({JAM_SF_PATH, "250/1"});
  m.text = "Hello all.\r\r--- Ed 1.0\r";
  if (!origin.empty()) m.text += " * Origin: " + origin + "\r";
  return m;
}

JAM_MESSAGE jam_message(const MESSAGE& message) {
  JAM_MESSAGE m;
  m.subfields = {{JAM_SF_SENDERNAME, message.from},
                 {JAM_SF_RECEIVERNAME, message.to},
                 {JAM_SF_SUBJECT, message.subject}};
  // The zone alone decides: an origin address with zone 0 gives no OADDRESS, whatever its net and
  // node are.
  if (message.orig[0] != 0) m.subfields.push_back({JAM_SF_OADDRESS, address_text(message.orig)});
  for (std::size_t at = 0; at < message.control.size();) {
    std::size_t next = message.control.find('\x01', at + 1);
    if (next == std::string::npos) next = message.control.size();
    std::string kludge = message.control.substr(at, next - at);
    if (!kludge.empty() && kludge[0] == '\x01') kludge.erase(0, 1);
    // The tag is dropped because the subfield's kind replaces it: 0x01 "MSGID: 2:250/1 1a2b"
    // becomes a MSGID subfield holding "2:250/1 1a2b". Other kludges keep their tag, and a lone
    // 0x01 is dropped.
    if (kludge.starts_with("MSGID: "))
      m.subfields.push_back({JAM_SF_MSGID, kludge.substr(7)});
    else if (kludge.starts_with("PID: "))
      m.subfields.push_back({JAM_SF_PID, kludge.substr(5)});
    else if (!kludge.empty())
      m.subfields.push_back({JAM_SF_FTSKLUDGE, kludge});
    at = next;
  }
  // SEEN-BY and PATH lines live in subfields, the rest of the body in the
  // text.
  for (std::size_t at = 0; at < message.body.size();) {
    std::size_t end = message.body.find('\r', at);
    // The end lies past the CR, so a line kept for the text keeps its ending. A last line without
    // a CR runs to the end of the body.
    end = end == std::string::npos ? message.body.size() : end + 1;
    const std::string line = message.body.substr(at, end - at);
    const std::string content = line.substr(0, line.find('\r'));
    if (content.starts_with("SEEN-BY: "))
      m.subfields.push_back({JAM_SF_SEENBY, content.substr(9)});
    else if (content.starts_with("\x01PATH: "))
      m.subfields.push_back({JAM_SF_PATH, content.substr(7)});
    else
      m.text += line;
    at = end;
  }
  return m;
}

JamBase::JamBase() : jhr_(FIXED_HEADER_SIZE, '\0') {
  put_u32(jhr_, 0, JAM_ID);
  put_u32(jhr_, 4, 0x6B273039);  // date created
  put_u32(jhr_, 16, NO_CRC);     // password CRC
  put_u32(jhr_, 20, 1);          // base message number
}

// Offsets are read before anything is appended. The first header stands at 1024; with 100 bytes of
// subfields it ends at 1024 + 76 + 100 = 1200, where the next begins. Bytes a test has put behind
// the last header are simply stepped over, since the current size counts.
std::size_t JamBase::add_message(const JAM_MESSAGE& message) {
  std::string subfields;
  for (const JAM_SUBFIELD& s : message.subfields) subfields += jam_subfield(s.loid, s.data);
  const std::size_t number = headers_.size();
  std::string header(MSG_HEADER_SIZE, '\0');
  put_u32(header, 0, JAM_ID);
  put_u16(header, 4, 1);  // revision
  put_u32(header, 8, static_cast<std::uint32_t>(subfields.size()));
  put_u32(header, 16, NO_CRC);                                  // MSGID CRC
  put_u32(header, 20, NO_CRC);                                  // REPLY CRC
  put_u32(header, 36, 0x6B273038);                              // date written
  put_u32(header, 44, 0x6B273039);                              // date processed
  // The stored number starts at 1, while the returned number, the index record and the setters
  // count from 0.
  put_u32(header, 48, static_cast<std::uint32_t>(number + 1));  // message number
  put_u32(header, 52, message.attribute);
  put_u32(header, 60, static_cast<std::uint32_t>(jdt_.size()));
  put_u32(header, 64, static_cast<std::uint32_t>(message.text.size()));
  put_u32(header, 68, NO_CRC);  // password CRC
  headers_.push_back(jhr_.size());
  set_index(number, static_cast<std::uint32_t>(jhr_.size()));
  jhr_ += header + subfields;
  jdt_ += message.text;
  put_u32(jhr_, 8, static_cast<std::uint32_t>(headers_.size()));   // modification counter
  // This counts all messages added; marking one deleted later with set_attribute does not lower
  // it.
  put_u32(jhr_, 12, static_cast<std::uint32_t>(headers_.size()));  // active messages
  return number;
}

std::map<std::string, std::string> JamBase::files(const std::string& stem) const {
  return {{stem + ".jhr", jhr_}, {stem + ".jdx", jdx_}, {stem + ".jdt", jdt_}};
}

void JamBase::set_signature(std::size_t message, std::uint32_t value) {
  put_u32(jhr_, header_offset(message), value);
}
void JamBase::set_revision(std::size_t message, std::uint16_t value) {
  put_u16(jhr_, header_offset(message) + 4, value);
}
// Just the stated length changes, not the subfields, so it can point past the end of the file or
// stop inside a subfield.
void JamBase::set_subfield_len(std::size_t message, std::uint32_t value) {
  put_u32(jhr_, header_offset(message) + 8, value);
}
void JamBase::set_attribute(std::size_t message, std::uint32_t value) {
  put_u32(jhr_, header_offset(message) + 52, value);
}
// The text file itself is untouched, and the values are not checked against its size, so a text
// beyond its end can be described.
void JamBase::set_text(std::size_t message, std::uint32_t offset, std::uint32_t length) {
  put_u32(jhr_, header_offset(message) + 60, offset);
  put_u32(jhr_, header_offset(message) + 64, length);
}
// Records are 8 bytes, so record 2 has its offset at 20. Setting record 4 in an index of three
// makes it 40 bytes long, with record 3 left all zeros. The parameter hides the method of the same
// name.
void JamBase::set_index(std::size_t record, std::uint32_t header_offset) {
  put_u32(jdx_, 8 * record, NO_CRC);  // receiver-name CRC
  put_u32(jdx_, 8 * record + 4, header_offset);
}

}  // namespace talvens::test
