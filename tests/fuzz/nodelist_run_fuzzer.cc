// A whole nodelist run: the first three bytes ask for a zone, region and
// net (0 to 3 each; 0: none), the fourth switches the buffers and adds a
// second candidate file; the rest is the nodelist.

#include "fuzz/fuzz_support.h"
#include "nodelist/nodelist.h"
#include "run/run.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  fuzz::clear_dir();
  fuzz::write_bytes("NODELIST.123",
                    std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
  if (data[3] & 2) fuzz::write_bytes("nodelist.txt", "Zone,9,Other,X,Nobody,-,300,\r\n");
  int code = fuzz::run_guarded([&] {
    use_buffers = (data[3] & 1) ? SWITCH_ON : SWITCH_OFF;
    process_nodelist("nodelist.*", data[0] & 3, data[1] & 3, data[2] & 3);
    fuzz::finish_run("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  fuzz::check_list_file("out.lst", true);
  return 0;
}
