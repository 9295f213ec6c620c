// The exclude list reader over any file, and the list it leaves entries out
// of: the first byte switches the buffers (bit 0), spills the list before
// the end of the run, so that the merge leaves the entries out (bit 1), and
// spills the empty list first, so that with bit 1 off the one spill is
// copied (bit 2).  The rest is the exclude list.  The list written must be the list written
// without it, less exactly the lines the exclusions cover, and the count
// printed must be how many those are.

#include <string>
#include <vector>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "textlists/textlists.h"
#include "userlist/userlist.h"

using namespace talvens;

namespace {

// Names in both letter cases at addresses of every depth, some points.
void gather() {
  const char* given[] = {"Ann", "JOHN", "bob", "Cy"};
  const char* surname[] = {"Able", "Smith", "baker", "COLE", "Dunn"};
  int n = 0;
  for (const char* g : given) {
    for (const char* s : surname) {
      const std::string address = std::to_string(1 + n % 3) + ":" + std::to_string(n % 5) + "/" +
                                  std::to_string(n % 7) + "." + std::to_string(n % 4);
      add_to_list(std::string(g) + " " + s, address);
      ++n;
    }
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at + LIST_LINE_LENGTH + 2 <= text.size(); at += LIST_LINE_LENGTH + 2)
    found.push_back(text.substr(at, LIST_LINE_LENGTH));
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> whole = lines_of(fuzz::run_for_list(gather));
  const std::uint8_t mode = size > 0 ? data[0] : 0;
  fuzz::clear_dir();
  if (size > 0)
    fuzz::write_bytes("x.txt", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  else
    fuzz::write_bytes("x.txt", "");
  std::vector<bool> covered;
  unsigned long left_out = 0;
  int code = fuzz::run_guarded([&] {
    use_buffers = (mode & 1) ? SWITCH_ON : SWITCH_OFF;
    process_exclude("x.txt");
    if (mode & 4) write_temp();
    gather();
    if (mode & 2) write_temp();
    fuzz::finish_run("out.lst");
    for (const std::string& line : whole) covered.push_back(line_excluded(line.data()));
    left_out = excluded_entries;
    exclusions_reset();
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  fuzz::check_list_file("out.lst", true);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < whole.size(); ++i)
    if (!covered[i]) kept.push_back(whole[i]);
  const std::vector<std::string> written =
      lines_of(fuzz::file_exists("out.lst") ? fuzz::read_bytes("out.lst") : "");
  if (written != kept) fuzz::finding("the list is not the whole list less what is covered");
  if (left_out != whole.size() - kept.size())
    fuzz::finding("entries left out", std::to_string(left_out));
  return 0;
}
