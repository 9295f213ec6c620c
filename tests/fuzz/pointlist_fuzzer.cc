// A pointlist run: the first byte switches the buffers (bit 0), sets this
// system's address for a fake net without a Zone entry (bit 1), cuts the
// rest into two files at its first NUL byte (bit 2) and switches debug
// tracing (bit 3); the rest is the pointlist.  Whatever the input, only
// points may be listed.

#include <cstring>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "nodelist/nodelist.h"
#include "userlist/userlist.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::clear_dir();
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = (data[0] & 4) ? text.find('\0') : std::string_view::npos;
  fuzz::write_bytes("PNT1.NDL", text.substr(0, cut));
  if (cut != std::string_view::npos) fuzz::write_bytes("pnt2.ndl", text.substr(cut + 1));
  int code = fuzz::run_guarded([&] {
    use_buffers = (data[0] & 1) ? SWITCH_ON : SWITCH_OFF;
    user_debug = (data[0] & 8) ? SWITCH_ON : SWITCH_OFF;
    if (data[0] & 2) set_system_address("2:2448/1");
    process_pointlist("pnt*.ndl");
    fuzz::finish_run("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code, {EXIT_ARCHIVE_UNSUPPORTED, EXIT_ARCHIVE_DAMAGED});  // read as an archive
  fuzz::check_list_file("out.lst", true);
  const std::string list = fuzz::file_exists("out.lst") ? fuzz::read_bytes("out.lst") : "";
  for (std::size_t at = 0; at < list.size(); at += LIST_LINE_LENGTH + 2) {
    const std::string_view address = std::string_view(list).substr(at + 40, 20);
    if (address.find('.') == std::string_view::npos)
      fuzz::finding("not a point", std::string(address));
  }
  return 0;
}
