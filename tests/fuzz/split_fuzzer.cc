// Address parsing: scan_int16 against a model of "%d" cast to 16 bits, and
// split over any text, which never gives a number outside 0 to 32767.

#include <string>

#include "fuzz/fuzz_support.h"
#include "userlist/userlist.h"

using namespace talvens;

namespace {

bool model_scan(std::string_view text, std::int16_t& value, std::size_t& used) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  unsigned long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    v = (v * 10 + static_cast<unsigned>(text[i++] - '0')) % 65536;
  if (negative) v = (65536 - v) % 65536;
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  used = i;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string_view view = text;
  std::int16_t value = 0, model = 0;
  std::size_t used = 0;
  bool scanned = scan_int16(view, value);
  if (scanned != model_scan(text, model, used) ||
      (scanned && (value != model || view.size() != text.size() - used)))
    fuzz::finding("scan_int16");

  std::int16_t z = 1, net = 1, node = 1, p = 1;
  split(text, z, net, node, p);
  std::int16_t again[4];
  split(text, again[0], again[1], again[2], again[3]);
  if (z != again[0] || net != again[1] || node != again[2] || p != again[3])
    fuzz::finding("split is not repeatable");
  if (z < 0 || net < 0 || node < 0 || p < 0) fuzz::finding("split: a number below 0");
  if (z == 0 && (net != 0 || node != 0 || p != 0)) {
    // A zone of 0 is read as such ("0:1/2"); only a failed parse zeroes all.
    std::string_view rest = text;
    std::int16_t first = 1;
    if (!scan_int16(rest, first) || first != 0) fuzz::finding("split: partial result");
  }
  return 0;
}
