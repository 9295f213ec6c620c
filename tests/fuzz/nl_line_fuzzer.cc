// Nodelist entries: every whitespace-delimited token of the input, cut as
// the token reader cuts it, goes to process_nl_line in turn.

#include <cstring>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "nodelist/nodelist.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::clear_dir();
  int code = fuzz::run_guarded([&] {
    std::strcpy(proc_nl_zone, "2");
    std::strcpy(proc_nl_net, "250");
    std::size_t at = 0;
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (at < text.size()) {
      while (at < text.size() && blank(text[at])) ++at;
      std::size_t end = at;
      while (end < text.size() && !blank(text[end])) ++end;
      if (end > at) process_nl_line(text.substr(at, std::min(end - at, NL_TOKEN_MAX)));
      at = end;
    }
    fuzz::finish_run("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  fuzz::check_list_file("out.lst", true);
  return 0;
}
