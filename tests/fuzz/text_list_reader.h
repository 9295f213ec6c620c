// The body of the private list and old list targets: the input becomes the
// list file, read with the buffers on when its first byte is odd.
#pragma once

#include <string>

#include "base/base.h"
#include "fuzz/fuzz_support.h"

namespace talvens::fuzz {

inline void read_text_list(const std::uint8_t* data, std::size_t size, const char* name,
                           void (*reader)(std::string_view)) {
  clear_dir();
  write_bytes(name, std::string_view(reinterpret_cast<const char*>(data), size));
  int code = run_guarded([&] {
    use_buffers = (size > 0 && (data[0] & 1)) ? SWITCH_ON : SWITCH_OFF;
    reader(name);
    finish_run("out.lst");
    check_nothing_left();
  });
  expect_exit(code);
  check_list_file("out.lst", true);
}

}  // namespace talvens::fuzz
