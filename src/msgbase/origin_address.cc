// The sender's address in a message's text: the MSGID kludge, else the
// Origin line.

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/base.h"
#include "msgbase/msgbase.h"

namespace talvens {

namespace {

constexpr std::string_view MSGID_TAG = "\x01MSGID: ";
constexpr std::string_view ORIGIN_TAG = " * Origin: ";
// An Origin line is used only when it ends within this many bytes of its
// leading blank.
constexpr std::size_t ORIGIN_WINDOW = 80;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// '.', '/', the digits and ':'.
bool is_address_char(char c) { return c >= 0x2E && c <= 0x3A; }

std::size_t find_digit(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_digit(text[from])) ++from;
  return from;
}

// Copies the run of address characters at `from`; a run longer than the
// result may be gives the placeholder.
void copy_address(std::string_view text, std::size_t from, std::span<char, NODENUM_SIZE> address) {
  std::size_t end = from;
  while (end < text.size() && is_address_char(text[end])) ++end;
  std::string_view run = text.substr(from, end - from);
  if (run.size() > NODENUM_SIZE - 1) run = PLACEHOLDER_ADDRESS;
  std::memcpy(address.data(), run.data(), run.size());
  address[run.size()] = '\0';
}

void set_placeholder(std::span<char, NODENUM_SIZE> address) {
  copy_address(PLACEHOLDER_ADDRESS, 0, address);
}

// The Origin line from its leading blank to its end: a control byte or the
// end of the text.  Accented letters (CP437, CP850, CP866 and the like) are
// part of the line.  Empty when the line runs past the window.
std::string_view cut_origin_line(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  for (std::size_t i = 0; i < ORIGIN_WINDOW; ++i) {
    if (i == rest.size() || static_cast<unsigned char>(rest[i]) < 0x20) return rest.substr(0, i);
  }
  return {};
}

void address_from_origin(std::string_view line, std::span<char, NODENUM_SIZE> address) {
  std::size_t open = line.rfind('(');
  if (open == std::string_view::npos || line.find(')', open) == std::string_view::npos) {
    set_placeholder(address);
    return;
  }
  std::size_t digit = find_digit(line, open);
  if (digit == line.size()) {
    set_placeholder(address);
    return;
  }
  copy_address(line, digit, address);
}

}  // namespace

void address_from_msgtext(const char* text, std::span<char, NODENUM_SIZE> address,
                          std::int16_t size) {
  if (user_debug) console("TALVENS: Debug: address_from_msgtext");
  std::string_view msg(text, size > 0 ? static_cast<std::size_t>(size) : 0);

  std::size_t msgid = msg.find(MSGID_TAG);
  if (msgid != std::string_view::npos) {
    if (user_debug) console("TALVENS: Debug: Found Msgid");
    // From the tag's colon on, across whatever lies between, to the first
    // digit in the text.
    std::size_t digit = find_digit(msg, msgid + MSGID_TAG.find(':'));
    if (digit == msg.size()) {
      set_placeholder(address);
      return;
    }
    copy_address(msg, digit, address);
    return;
  }

  // The tag begins with a blank, the commonest byte of a text: a search
  // that skips ahead by the tag's length does far fewer compares than one
  // that stops at every blank.
  static const std::boyer_moore_horspool_searcher origin_tag(ORIGIN_TAG.begin(), ORIGIN_TAG.end());
  const auto found = std::search(msg.begin(), msg.end(), origin_tag);
  std::size_t origin = found == msg.end() ? std::string_view::npos
                                          : static_cast<std::size_t>(found - msg.begin());
  if (origin == std::string_view::npos) {
    set_placeholder(address);
    return;
  }
  if (user_debug) console("TALVENS: Debug: Found Origin");
  std::string_view line = cut_origin_line(msg, origin);
  if (line.empty()) {
    set_placeholder(address);
    return;
  }
  address_from_origin(line, address);
}

}  // namespace talvens
