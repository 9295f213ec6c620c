// Builders of Squish bases and *.MSG files for the scanner tests and the
// example generator, with helpers that edit their bytes in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvens::test {

// Little-endian fields written into (or, past the end, appended to) `bytes`.
void put_u16(std::string& bytes, std::size_t at, std::uint16_t value);
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value);

// A stored message as both formats carry it.
struct MESSAGE {
  std::string from;
  std::string to = "All";
  std::string subject;
  std::string date = "01 Jan 26  12:00:00";  // the 20-byte date text
  std::array<std::uint16_t, 4> orig{};       // zone, net, node, point
  std::array<std::uint16_t, 4> dest{};
  std::string control;  // kludge lines, each begun by 0x01
  std::string body;     // lines ended by CR
};

// A one-line message from `from` whose MSGID kludge gives `address`.
MESSAGE message_from(const std::string& from, const std::string& address);

// A NUL-padded field of `width` bytes; a longer text is cut to the width
// (so a name of exactly `width` characters has no NUL).
std::string field(const std::string& text, std::size_t width);

// The 238-byte message header followed by the control information (ended by
// a NUL) and the body.
std::string squish_message(const MESSAGE& message);
// The 190-byte header followed by the kludge lines (each ended by CR), the
// body and a NUL.
std::string fido_message(const MESSAGE& message);

// A 28-byte Squish frame header with a valid signature.
std::string frame_header(std::int32_t next_frame, std::int32_t prev_frame, std::uint32_t msg_length,
                         std::uint16_t frame_type = 0, std::uint32_t control_len = 0);

// A Squish data file built frame by frame.  Frames are appended at the end
// and linked in order; the header's num_msg counts them.
class SquishBase {
 public:
  SquishBase();

  // Appends a frame holding `message` and links it after the last one;
  // returns its index.
  std::size_t add_frame(const std::string& message, std::uint16_t frame_type = 0,
                        std::uint32_t control_len = 0);
  std::size_t add_message(const MESSAGE& message);

  std::size_t frame_offset(std::size_t frame) const { return offsets_.at(frame); }
  std::size_t frames() const { return offsets_.size(); }
  const std::string& bytes() const { return bytes_; }

  // Byte editing.
  void set_sq_hdr_size(std::uint16_t value) { put_u16(bytes_, 0, value); }
  void set_num_msg(std::uint32_t value) { put_u32(bytes_, 4, value); }
  void set_firstfrm(std::uint32_t value) { put_u32(bytes_, 104, value); }
  void set_squishid(std::size_t frame, std::uint32_t value);
  void set_next_frame(std::size_t frame, std::int32_t value);
  void set_msg_length(std::size_t frame, std::int32_t value);
  void set_frame_type(std::size_t frame, std::uint16_t value);
  void set_u32(std::size_t at, std::uint32_t value) { put_u32(bytes_, at, value); }
  // Cuts the file to its first `length` bytes.
  void truncate(std::size_t length) { bytes_.resize(length); }
  // Appends raw bytes (say, a message longer than its frame says).
  void append(const std::string& raw) { bytes_ += raw; }

 private:
  std::string bytes_;
  std::vector<std::size_t> offsets_;
};

}  // namespace talvens::test
