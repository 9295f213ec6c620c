// The ZIP reader over any bytes: its directory, the member it picks, and
// stored or deflated data checked against their size and CRC-32.

#include "fuzz/archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvens::fuzz::read_archive(data, size, talvens::ARCHIVE_KIND::zip);
  return 0;
}
