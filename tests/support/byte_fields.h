// Bytes as the file formats of the tests' own fixtures hold them: little
// endian fields, and the checksums of nodelists, ZIP and ARC members worked
// bit by bit, apart from the program's own tables.  Header only, for the
// tests, the fuzz targets and the example's generator alike.
#pragma once

#include <cstdint>
#include <string>

namespace talvens::test {

inline void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// The CRC-16 a nodelist states (polynomial 0x1021, start 0).
inline unsigned nodelist_crc(const std::string& bytes) {
  unsigned crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return crc;
}

// ARC's CRC-16 of a member's original bytes (polynomial 0xA001 reflected,
// start 0).
inline std::uint16_t arc_crc(const std::string& bytes) {
  unsigned crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return static_cast<std::uint16_t>(crc);
}

// ZIP's CRC-32 (reflected, polynomial 0xEDB88320).
inline std::uint32_t zip_crc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

}  // namespace talvens::test
