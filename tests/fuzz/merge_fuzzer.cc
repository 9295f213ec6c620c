// The merge of two list files: the first byte says where the input is cut
// into the two spill files, the second switches the buffers.

#include "fuzz/fuzz_support.h"
#include "listfile/listfile.h"
#include "run/run.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = text.size() * data[0] / 255;
  fuzz::clear_dir();
  fuzz::write_bytes("$talven$.000", text.substr(0, cut));
  fuzz::write_bytes("$talven$.001", text.substr(cut));
  int code = fuzz::run_guarded([&] {
    use_buffers = (data[1] & 1) ? SWITCH_ON : SWITCH_OFF;
    merge_temps("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  // Merged lines keep the form of their inputs' 60-character lines.
  const std::string out = fuzz::read_bytes("out.lst");
  for (std::size_t at = 0; at < out.size(); at += 62)
    if (out.size() - at < 62 || out.compare(at + 60, 2, "\r\n") != 0)
      fuzz::finding("merged line");
  return 0;
}
