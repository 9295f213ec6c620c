// Builders of JAM areas (header, index and text files) for the scanner
// tests, the fuzz seeds and the example generator, with helpers that edit
// their bytes in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "msgbase/fixtures.h"

namespace talvens::test {

// Subfield kinds (LoID).
enum JAM_SUBFIELD_ID : std::uint16_t {
  JAM_SF_OADDRESS = 0,
  JAM_SF_DADDRESS = 1,
  JAM_SF_SENDERNAME = 2,
  JAM_SF_RECEIVERNAME = 3,
  JAM_SF_MSGID = 4,
  JAM_SF_REPLYID = 5,
  JAM_SF_SUBJECT = 6,
  JAM_SF_PID = 7,
  JAM_SF_FTSKLUDGE = 2000,
  JAM_SF_SEENBY = 2001,
  JAM_SF_PATH = 2002,
};

inline constexpr std::uint32_t JAM_ATTR_ECHOMAIL = 0x01000000u;
inline constexpr std::uint32_t JAM_ATTR_NETMAIL = 0x02000000u;
inline constexpr std::uint32_t JAM_ATTR_DELETED = 0x80000000u;

struct JAM_SUBFIELD {
  std::uint16_t loid;
  std::string data;
};

// One message as a JAM area holds it: its subfields in order, its text.
struct JAM_MESSAGE {
  std::vector<JAM_SUBFIELD> subfields;
  std::string text;  // CR line ends
  std::uint32_t attribute = JAM_ATTR_ECHOMAIL;
};

// A subfield's bytes: LoID, HiID 0, DatLen, the data.
std::string jam_subfield(std::uint16_t loid, const std::string& data);

// An echomail message as a tosser stores it: SENDERNAME, RECEIVERNAME,
// SUBJECT, OADDRESS (when given), MSGID (when given), PID, SEEN-BY and
// PATH, and a text ended by a tear line and an Origin line (when given).
JAM_MESSAGE jam_echo(const std::string& from, const std::string& msgid,
                     const std::string& origin = "", const std::string& oaddress = "");

// The same message as `message` carries it: its names and subject, its
// kludge lines as subfields (MSGID, PID, the others as FTSKLUDGE), its body
// as the text but for its SEEN-BY and PATH lines, which become subfields,
// and its origin address, when not zero, as the OADDRESS.
JAM_MESSAGE jam_message(const MESSAGE& message);

// A JAM area built message by message: each header is appended to the
// header file, each text to the text file, and one index record per
// message points at its header.
class JamBase {
 public:
  JamBase();

  // Appends a message; returns its number (from 0).
  std::size_t add_message(const JAM_MESSAGE& message);

  std::size_t messages() const { return headers_.size(); }
  std::size_t header_offset(std::size_t message) const { return headers_.at(message); }
  const std::string& jhr() const { return jhr_; }
  const std::string& jdx() const { return jdx_; }
  const std::string& jdt() const { return jdt_; }
  // The three files of area `stem`: stem.jhr, stem.jdx and stem.jdt.
  std::map<std::string, std::string> files(const std::string& stem) const;

  // Byte editing.  A message's header fields:
  void set_signature(std::size_t message, std::uint32_t value);
  void set_revision(std::size_t message, std::uint16_t value);
  void set_subfield_len(std::size_t message, std::uint32_t value);
  void set_attribute(std::size_t message, std::uint32_t value);
  void set_text(std::size_t message, std::uint32_t offset, std::uint32_t length);
  // The header offset of index record `record` (the record is added when
  // the index is shorter).
  void set_index(std::size_t record, std::uint32_t header_offset);
  // Raw bytes of the header, index or text file.
  std::string& jhr_bytes() { return jhr_; }
  std::string& jdx_bytes() { return jdx_; }
  std::string& jdt_bytes() { return jdt_; }

 private:
  std::string jhr_, jdx_, jdt_;
  std::vector<std::size_t> headers_;
};

}  // namespace talvens::test
