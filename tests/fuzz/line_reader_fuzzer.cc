// The line reader over any bytes, with any buffer size, against a plain
// model of its contract: the text stream drops CRs and ends at Ctrl-Z, a
// line ends at a line feed, its content at the first other byte below 0x20,
// and a line longer than the buffer is cut.  An input of odd size has its
// first line read as the configuration's is, passing over a byte order mark.

#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"
#include "fuzz/fuzz_support.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t buffer_size = data[0];  // 0 to 255
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool bom = size % 2 == 1 && buffer_size >= 4;

  std::vector<std::string> expected;
  {
    std::string text;
    for (char c : bytes) {
      if (c == '\r') continue;
      if (c == 0x1A) break;
      text += c;
    }
    const std::size_t room = buffer_size == 0 ? 0 : buffer_size - 1;
    std::size_t at = 0;
    if (bom && text.starts_with("\xEF\xBB\xBF")) at = 3;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::size_t content = at;
      while (content < end && static_cast<unsigned char>(text[content]) >= 0x20) ++content;
      expected.push_back(text.substr(at, std::min(content - at, room)));
      at = end + 1;
    }
    // A BOM and nothing after it is still a line, an empty one.
    if (bom && text == "\xEF\xBB\xBF") expected.push_back("");
  }

  // Through a real file, as every reader gets its bytes.
  fuzz::write_bytes("lines.txt", bytes);
  STREAM* stream = stream_open("lines.txt", STREAM_MODE::read_text);
  if (stream == nullptr) std::abort();
  std::vector<char> line(buffer_size);
  std::size_t got = 0;
  for (std::int16_t length;
       (length = got == 0 && bom ? getline_after_bom(stream, line) : getline(stream, line)) != -1;
       ++got) {
    if (got >= expected.size()) fuzz::finding("a line too many");
    const std::string want = expected[got];
    if (static_cast<std::size_t>(length) != want.size() ||
        (buffer_size > 0 && std::string(line.data()) != want))
      fuzz::finding("line", std::to_string(got));
  }
  if (got != expected.size()) fuzz::finding("lines missing");
  if (!stream_close(stream)) fuzz::finding("close failed");
  return 0;
}
