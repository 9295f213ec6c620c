// A whole JAM area walk over any three files.  The input's first byte holds
// the switches (bit 0: debug on, bit 1: no index file, bit 2: no text file),
// the next four the lengths of the index and the text (16 bits each,
// little-endian, cut to what is left); then come the index, the text and,
// in the rest, the header file.  Damage is counted and passed over; it never
// ends the run.

#include <algorithm>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msgbase.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  auto take = [&](std::size_t length) {
    std::string_view part = rest.substr(0, std::min(length, rest.size()));
    rest.remove_prefix(part.size());
    return part;
  };
  const std::string_view jdx = take(static_cast<std::size_t>(data[1] | data[2] << 8));
  const std::string_view jdt = take(static_cast<std::size_t>(data[3] | data[4] << 8));
  fuzz::clear_dir();
  fuzz::write_bytes("area.jhr", rest);
  if (!(flags & 2)) fuzz::write_bytes("area.jdx", jdx);
  if (!(flags & 4)) fuzz::write_bytes("AREA.JDT", jdt);
  int code = fuzz::run_guarded([&] {
    user_debug = (flags & 1) ? SWITCH_ON : SWITCH_OFF;
    process_jam("*.jhr");
    fuzz::finish_run("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  fuzz::check_list_file("out.lst", true);
  return 0;
}
