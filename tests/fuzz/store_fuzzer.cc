// The store's entry points: lines "name!address" go to add_to_list, or to
// add_reversed when the line begins with '#'; the first byte picks the
// memory ceiling, the buffers, debug and the system address.  The list is
// then written as a run ends and checked.

#include <string>

#include "fuzz/fuzz_support.h"
#include "liststore/liststore.h"
#include "run/run.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::uint64_t ceilings[] = {fuzz::DEFAULT_CEILING, 200000, 60000, 30000};
  fuzz::clear_dir();
  int code = fuzz::run_guarded(
      [&] {
        use_buffers = (options & 4) ? SWITCH_ON : SWITCH_OFF;
        user_debug = (options & 8) ? SWITCH_ON : SWITCH_OFF;
        if (options & 16) std::snprintf(system_address, sizeof system_address, "1:2/3");
        std::string_view rest = text;
        while (!rest.empty()) {
          std::size_t end = rest.find('\n');
          std::string_view line = rest.substr(0, end);
          rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
          std::size_t bang = line.find('!');
          if (bang == std::string_view::npos) continue;
          if (!line.empty() && line[0] == '#')
            add_reversed(line.substr(1, bang - 1), line.substr(bang + 1));
          else
            add_to_list(line.substr(0, bang), line.substr(bang + 1));
        }
        fuzz::finish_run("out.lst");
        fuzz::check_nothing_left();
      },
      ceilings[options & 3]);
  fuzz::expect_exit(code);
  fuzz::check_list_file("out.lst", true);
  return 0;
}
