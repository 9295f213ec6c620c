// The body of the private list and old list targets: the input becomes the
// list file, read with the buffers on when its first byte is odd, line by
// line and then in pieces of a size the input picks, which must give the
// same list.
#pragma once

#include <string>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "textlists/textlists.h"

namespace talvens::fuzz {

inline void read_text_list(const std::uint8_t* data, std::size_t size, const char* name,
                           void (*reader)(std::string_view, std::size_t)) {
  static constexpr std::size_t PIECINGS[8] = {1,   7,    64,   TEXT_PIECE_BYTES,
                                              100, 1000, 4096, TEXT_PIECE_BYTES_LARGE};
  const std::size_t piecing = PIECINGS[size > 0 ? (data[0] >> 1) & 7 : 0];
  std::string lists[2];
  for (int pieces = 0; pieces < 2; ++pieces) {
    clear_dir();
    write_bytes(name, std::string_view(reinterpret_cast<const char*>(data), size));
    int code = run_guarded([&] {
      use_buffers = (size > 0 && (data[0] & 1)) ? SWITCH_ON : SWITCH_OFF;
      reader(name, pieces == 0 ? 0 : piecing);
      finish_run("out.lst");
      check_nothing_left();
    });
    expect_exit(code);
    check_list_file("out.lst", true);
    lists[pieces] = file_exists("out.lst") ? read_bytes("out.lst") : "";
  }
  if (lists[1] != lists[0]) finding("the list read in pieces differs from the list read line by line");
}

}  // namespace talvens::fuzz
