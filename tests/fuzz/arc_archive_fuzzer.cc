// The ARC reader over any bytes: its headers, the member it picks, and the
// stored, packed, squeezed, crunched and squashed decoders checked against
// the member's size and CRC-16.

#include "fuzz/archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvens::fuzz::read_archive(data, size, talvens::ARCHIVE_KIND::arc);
  return 0;
}
