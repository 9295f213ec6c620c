// The line reader over any bytes, with any buffer size, against a plain
// model of its contract: the text stream drops CRs and ends at Ctrl-Z, a
// line ends at a byte below 0x20, and a line longer than the buffer is cut.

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
    while (at < text.size()) {
      std::size_t end = at;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20) ++end;
      expected.push_back(text.substr(at, std::min(end - at, room)));
      at = end + 1;
    }
  }

  // Through a real file, as every reader gets its bytes.
  fuzz::write_bytes("lines.txt", bytes);
  STREAM* stream = stream_open("lines.txt", STREAM_MODE::read_text);
  if (stream == nullptr) std::abort();
  std::vector<char> line(buffer_size);
  std::size_t got = 0;
  for (std::int16_t length; (length = getline(stream, line)) != -1; ++got) {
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
