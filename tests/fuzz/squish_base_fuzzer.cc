// A whole Squish base walk over any file: the input is the base, read with
// debug on when its last byte is odd; its next two bits choose how many
// frames are read at a time.  Damage is reported and passed over; it never
// ends the run.  Outside debug mode the list must be the one the frames give
// walked one by one.

#include <string>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msgbase.h"

using namespace talvens;

namespace {
// Frames read at a time; 0: one by one.
const std::size_t PIECINGS[4] = {512, 1, 2, 7};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::clear_dir();
  fuzz::write_bytes("area.sqd", std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint8_t last = size > 0 ? data[size - 1] : 0;
  const bool debug = last & 1;
  std::string lists[2];
  for (int alone = 0; alone < (debug ? 1 : 2); ++alone) {
    lists[alone] = fuzz::run_for_list([&] {
      user_debug = debug ? SWITCH_ON : SWITCH_OFF;
      process_squish("*.SQD", alone ? 0 : PIECINGS[(last >> 1) & 3]);
    });
  }
  if (!debug && lists[0] != lists[1])
    fuzz::finding("the walk in pieces gave another list than the frames one by one");
  return 0;
}
