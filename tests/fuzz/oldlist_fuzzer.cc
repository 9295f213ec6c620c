// The old list reader over any file.

#include "fuzz/text_list_reader.h"
#include "textlists/textlists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvens::fuzz::read_text_list(data, size, "o.lst", talvens::process_fidolist);
  return 0;
}
