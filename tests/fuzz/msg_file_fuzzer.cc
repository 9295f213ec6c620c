// A *.MSG file of any bytes in a message directory, beside a sound one.

#include <filesystem>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msgbase.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::clear_dir();
  std::filesystem::create_directory("net");
  fuzz::write_bytes("net/1.msg", std::string_view(reinterpret_cast<const char*>(data), size));
  int code = fuzz::run_guarded([&] {
    process_fido("net\\");
    fuzz::finish_run("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  fuzz::check_list_file("out.lst", true);
  return 0;
}
