// The private list reader over any file.

#include "fuzz/text_list_reader.h"
#include "textlists/textlists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvens::fuzz::read_text_list(data, size, "p.txt", talvens::process_pvtlist);
  return 0;
}
