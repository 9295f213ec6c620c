// The origin address of a message text: any bytes, with the size passed as
// the scanners pass it, never read beyond.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "msgbase/msgbase.h"
#include "userlist/userlist.h"

using namespace talvens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFF) return 0;
  // Exactly the text, so that any read past `size` is caught.
  std::vector<char> text(data, data + size);
  char address[NODENUM_SIZE];
  std::memset(address, 'x', sizeof address);
  address_from_msgtext(text.data(), address, static_cast<std::int16_t>(size));
  const std::size_t length = strnlen(address, sizeof address);
  if (length == sizeof address) fuzz::finding("address not ended");
  if (length > ADDRESS_MAX) fuzz::finding("address too long", address);
  if (length == 0) fuzz::finding("address empty");
  return 0;
}
