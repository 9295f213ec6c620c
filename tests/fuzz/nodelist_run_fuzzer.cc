// A whole nodelist run: the first three bytes ask for a zone, region and
// net (each one of a few numbers, the seeds' among them; 0: none), the
// fourth switches the buffers and adds a second candidate file; the rest is
// the nodelist.

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "nodelist/nodelist.h"

using namespace talvens;

namespace {
const std::int16_t NUMBERS[8] = {0, 1, 2, 3, 10, 100, 250, -1};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  fuzz::clear_dir();
  fuzz::write_bytes("NODELIST.123",
                    std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
  if (data[3] & 2) fuzz::write_bytes("nodelist.txt", "Zone,9,Other,X,Nobody,-,300,\r\n");
  int code = fuzz::run_guarded([&] {
    use_buffers = (data[3] & 1) ? SWITCH_ON : SWITCH_OFF;
    process_nodelist("nodelist.*", NUMBERS[data[0] & 7], NUMBERS[data[1] & 7], NUMBERS[data[2] & 7]);
    fuzz::finish_run("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  fuzz::check_list_file("out.lst", true);
  return 0;
}
