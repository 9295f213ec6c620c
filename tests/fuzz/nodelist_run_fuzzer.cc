// A whole nodelist run: the first three bytes ask for a zone, region and
// net (each one of a few numbers, the seeds' among them; 0: none), the
// fourth switches the buffers, adds a second candidate file and chooses how
// the section is cut into pieces; the rest is the nodelist.  The list must
// be the one the section gives read token by token.  A list that begins
// like an archive is read as one, and may end the run as one.

#include <string>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "nodelist/nodelist.h"

using namespace talvens;

namespace {
const std::int16_t NUMBERS[8] = {0, 1, 2, 3, 10, 100, 250, -1};
// Piece bytes and the longest a piece may grow; 0 bytes: token by token.
const NL_PIECING PIECINGS[4] = {{}, {1, NL_PIECE_MAX}, {1, 40}, {0, 1}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  fuzz::clear_dir();
  fuzz::write_bytes("NODELIST.123",
                    std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
  if (data[3] & 2) fuzz::write_bytes("nodelist.txt", "Zone,9,Other,X,Nobody,-,300,\r\n");
  std::string lists[2];
  for (int alone = 0; alone < 2; ++alone) {
    const auto& piecing = PIECINGS[alone ? 3 : (data[3] >> 2) & 3];
    lists[alone] = fuzz::run_for_list(
        [&] {
          use_buffers = (data[3] & 1) ? SWITCH_ON : SWITCH_OFF;
          process_nodelist("nodelist.*", NUMBERS[data[0] & 7], NUMBERS[data[1] & 7],
                           NUMBERS[data[2] & 7], piecing);
        },
        {EXIT_ARCHIVE_UNSUPPORTED, EXIT_ARCHIVE_DAMAGED});  // a list that begins as an archive does
  }
  if (lists[0] != lists[1]) fuzz::finding("the pieces gave another list than the tokens");
  return 0;
}
