// A whole Squish base walk over any file: the input is the base, read with
// debug on when its last byte is odd.  Damage is reported and passed over;
// it never ends the run.

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msgbase.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::clear_dir();
  fuzz::write_bytes("area.sqd", std::string_view(reinterpret_cast<const char*>(data), size));
  int code = fuzz::run_guarded([&] {
    user_debug = (size > 0 && (data[size - 1] & 1)) ? SWITCH_ON : SWITCH_OFF;
    process_squish("*.SQD");
    fuzz::finish_run("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  fuzz::check_list_file("out.lst", true);
  return 0;
}
