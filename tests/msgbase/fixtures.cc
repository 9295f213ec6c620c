/*
 * Composes message files in memory as byte strings, which a test can damage before writing them
 * out. Headers start as zero-filled strings, and put_u16 and put_u32 set fields at fixed offsets,
 * so fields not set stay zero. SquishBase puts each message behind a frame header and notes in
 * offsets_ where the frame begins. Its setters find the frame there and overwrite one field
 * without mending the rest. Adding a frame rewrites the counters and the previous frame's link, so
 * such edits belong after the last message.
 */
#include "msgbase/fixtures.h"


namespace talvens::test {

namespace {

constexpr std::uint32_t SQUISH_ID = 0xAFAE4453u;

// The four words stand side by side in the order of the array: with `at` 148 the zone is at 148,
// the net at 150, the node at 152 and the point at 154.
void put_address(std::string& bytes, std::size_t at, const std::array<std::uint16_t, 4>& a) {
  for (std::size_t i = 0; i < a.size(); ++i) put_u16(bytes, at + 2 * i, a[i]);
}

}  // namespace

void put_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  // A gap before `at` is filled with zeros: writing at 10 into a 4-byte string makes it 12 bytes
  // long. An edit past the end therefore lengthens the file.
  if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_u16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

MESSAGE message_from(const std::string& from, const std::string& address) {
  MESSAGE m;
  m.from = from;
  m.control = "\x01MSGID: " + address + " 1a2b3c4d";
  m.body = "Hello.\r";
  return m;
}

std::string field(const std::string& text, std::size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, '\0');
  return f;
}

std::string squish_message(const MESSAGE& m) {
  std::string h(4, '\0');  // attrib
  h += field(m.from, 36) + field(m.to, 36) + field(m.subject, 72);
  // The fields so far take 4 + 36 + 36 + 72 = 148 bytes, so the addresses follow without a gap. A
  // change to a field width would shift these offsets.
  put_address(h, 148, m.orig);
  put_address(h, 156, m.dest);
  h.resize(218, '\0');  // dates, UTC offset, reply links
  h += field(m.date, 20);
  std::string text = m.control;
  // The NUL is added just when there is control text, and add_message counts it in the control
  // length under the same condition; the two must change together.
  if (!text.empty()) text += '\0';
  return h + text + m.body;
}

std::string fido_message(const MESSAGE& m) {
  std::string h = field(m.from, 36) + field(m.to, 36) + field(m.subject, 72) + field(m.date, 20);
  h.resize(190, '\0');
  // Unlike in a Squish header, the parts of an address are scattered and the two addresses
  // interleave, so put_address can't be used.
  put_u16(h, 168, m.orig[2]);
  put_u16(h, 172, m.orig[1]);
  put_u16(h, 178, m.orig[0]);
  put_u16(h, 182, m.orig[3]);
  put_u16(h, 166, m.dest[2]);
  put_u16(h, 174, m.dest[1]);
  put_u16(h, 176, m.dest[0]);
  put_u16(h, 180, m.dest[3]);
  std::string text;
  for (std::size_t at = 0; at < m.control.size();) {
    // The search starts one past `at` to skip the 0x01 that begins the current piece; otherwise
    // the loop would not advance. Two kludges stored back to back become two lines, each ended by
    // CR.
    std::size_t next = m.control.find('\x01', at + 1);
    if (next == std::string::npos) next = m.control.size();
    text += m.control.substr(at, next - at) + "\r";
    at = next;
  }
  return h + text + m.body + '\0';
}

std::string frame_header(std::int32_t next_frame, std::int32_t prev_frame, std::uint32_t msg_length,
                         std::uint16_t frame_type, std::uint32_t control_len) {
  std::string frame(28, '\0');
  put_u32(frame, 0, SQUISH_ID);
  put_u32(frame, 4, static_cast<std::uint32_t>(next_frame));
  put_u32(frame, 8, static_cast<std::uint32_t>(prev_frame));
  // Both lengths get the same value, so a new frame has no slack behind its message.
  // set_msg_length later changes just the one at 16.
  put_u32(frame, 12, msg_length);  // frame_length
  put_u32(frame, 16, msg_length);
  put_u32(frame, 20, control_len);
  put_u16(frame, 24, frame_type);
  return frame;
}

SquishBase::SquishBase() : bytes_(256, '\0') {
  put_u16(bytes_, 0, 256);   // sq_hdr_size
  put_u32(bytes_, 20, 1);    // uid
  put_u16(bytes_, 130, 28);  // frame_info_size
  put_u32(bytes_, 120, 256); // file_size
}

std::size_t SquishBase::add_frame(const std::string& message, std::uint16_t frame_type,
                                  std::uint32_t control_len) {
  // The offset must be taken before the bytes grow. The first frame stands at 256; after a
  // 300-byte message the next stands at 256 + 28 + 300 = 584.
  const std::size_t at = bytes_.size();
  const auto prev = static_cast<std::int32_t>(offsets_.empty() ? 0 : offsets_.back());
  bytes_ += frame_header(0, prev, static_cast<std::uint32_t>(message.size()), frame_type,
                         control_len) +
            message;
  if (offsets_.empty())
    set_firstfrm(static_cast<std::uint32_t>(at));
  else
    set_next_frame(offsets_.size() - 1, static_cast<std::int32_t>(at));
  // Pushed after the linking above, which relies on the last entry still being the previous frame.
  offsets_.push_back(at);
  const auto count = static_cast<std::uint32_t>(offsets_.size());
  set_num_msg(count);
  put_u32(bytes_, 8, count);                                     // high_msg
  put_u32(bytes_, 20, count + 1);                                // uid
  put_u32(bytes_, 108, static_cast<std::uint32_t>(at));          // lastfrm
  put_u32(bytes_, 120, static_cast<std::uint32_t>(bytes_.size()));  // file_size
  return offsets_.size() - 1;
}

std::size_t SquishBase::add_message(const MESSAGE& message) {
  std::uint32_t control_len = message.control.empty()
                                  ? 0
                                  : static_cast<std::uint32_t>(message.control.size() + 1);
  return add_frame(squish_message(message), 0, control_len);
}

// An unknown frame index throws from at(). A frame that truncate() has cut away can still be
// edited, but the write makes the file grow again.
void SquishBase::set_squishid(std::size_t frame, std::uint32_t value) {
  put_u32(bytes_, frame_offset(frame), value);
}
void SquishBase::set_next_frame(std::size_t frame, std::int32_t value) {
  put_u32(bytes_, frame_offset(frame) + 4, static_cast<std::uint32_t>(value));
}
void SquishBase::set_msg_length(std::size_t frame, std::int32_t value) {
  put_u32(bytes_, frame_offset(frame) + 16, static_cast<std::uint32_t>(value));
}
void SquishBase::set_frame_type(std::size_t frame, std::uint16_t value) {
  put_u16(bytes_, frame_offset(frame) + 24, value);
}

}  // namespace talvens::test
