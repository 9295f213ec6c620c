// The merge of two list files: the first byte says where the input is cut
// into the two spill files, the second switches the buffers.  The output
// must be what a plain model of the merge gives: the lines of exactly 60
// characters of each input, taken in turn by their 36-character keys; on
// equal keys the name columns of the first input's line and the address
// columns of the second's.

#include <vector>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "userlist/userlist.h"

using namespace talvens;

namespace {

// The lines the merge sees: each line, ended by a line feed, up to its
// first other byte below 0x20, when that content is exactly 60 bytes.
std::vector<std::string_view> list_lines(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::size_t content = at;
    while (content < end && static_cast<unsigned char>(text[content]) >= 0x20) ++content;
    if (content - at == LIST_LINE_LENGTH) found.push_back(text.substr(at, LIST_LINE_LENGTH));
    at = end + 1;
  }
  return found;
}

std::string model_merge(std::string_view first, std::string_view second) {
  const std::vector<std::string_view> a = list_lines(first), b = list_lines(second);
  std::string out;
  auto put = [&](std::string_view line) { out += std::string(line) + "\r\n"; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    int order = compare_blind(a[i].substr(0, MERGE_KEY_LENGTH), b[j].substr(0, MERGE_KEY_LENGTH));
    if (order > 0) {
      put(b[j++]);
    } else if (order < 0) {
      put(a[i++]);
    } else {
      put(std::string(a[i++].substr(0, LIST_NAME_COLUMNS)) +
          std::string(b[j++].substr(LIST_NAME_COLUMNS)));
    }
  }
  for (; i < a.size(); ++i) put(a[i]);
  for (; j < b.size(); ++j) put(b[j]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = text.size() * data[0] / 255;
  fuzz::clear_dir();
  fuzz::write_bytes("$talven$.000", text.substr(0, cut));
  fuzz::write_bytes("$talven$.001", text.substr(cut));
  int code = fuzz::run_guarded([&] {
    use_buffers = (data[1] & 1) ? SWITCH_ON : SWITCH_OFF;
    spill_files = {0, 1};
    merge_temps("out.lst");
    fuzz::check_nothing_left();
  });
  fuzz::expect_exit(code);
  if (fuzz::read_bytes("out.lst") != model_merge(text.substr(0, cut), text.substr(cut)))
    fuzz::finding("merge differs from the model");
  return 0;
}
