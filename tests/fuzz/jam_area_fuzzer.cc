// A whole JAM area walk over any three files.  The input's first byte holds
// the switches (bit 0: debug on, bit 1: no index file, bit 2: no text file,
// bits 3 and 4: how many index records are walked at a time), the next four
// the lengths of the index and the text (16 bits each, little-endian, cut
// to what is left); then come the index, the text and, in the rest, the
// header file.  Damage is counted and passed over; it never ends the run.
// Outside debug mode the list must be the one the messages give walked one
// by one.

#include <algorithm>
#include <string>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msgbase.h"

using namespace talvens;

namespace {
// Index records walked at a time; 0: the messages one by one.
const std::size_t PIECINGS[4] = {512, 1, 2, 7};
}  // namespace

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
  std::string lists[2];
  const bool debug = flags & 1;
  for (int alone = 0; alone < (debug ? 1 : 2); ++alone) {
    lists[alone] = fuzz::run_for_list([&] {
      user_debug = debug ? SWITCH_ON : SWITCH_OFF;
      process_jam("*.jhr", alone ? 0 : PIECINGS[(flags >> 3) & 3]);
    });
  }
  if (!debug && lists[0] != lists[1])
    fuzz::finding("the walk in pieces gave another list than the messages one by one");
  return 0;
}
