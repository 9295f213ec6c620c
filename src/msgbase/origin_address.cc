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

std::size_t find_digit(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_digit(text[from])) ++from;
  return from;
}

// The run of address characters at `from`.
std::string_view address_run(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_address_char(text[end])) ++end;
  return text.substr(from, end - from);
}

// Moves past the digits at the start of `run`; false when there are none.
bool skip_number(std::string_view& run) {
  std::size_t digits = 0;
  while (digits < run.size() && is_digit(run[digits])) ++digits;
  run.remove_prefix(digits);
  return digits > 0;
}

// Moves past `c` at the start of `run`; false when it does not stand there.
bool skip_char(std::string_view& run, char c) {
  if (run.empty() || run[0] != c) return false;
  run.remove_prefix(1);
  return true;
}

// zone:net/node or zone:net/node.point, and nothing more.
bool is_full_address(std::string_view run) {
  if (!(skip_number(run) && skip_char(run, ':') && skip_number(run) && skip_char(run, '/') &&
        skip_number(run)))
    return false;
  return run.empty() || (skip_char(run, '.') && skip_number(run) && run.empty());
}

// The address run that a MSGID kludge's value gives: from its tag's colon,
// across whatever lies between, to the first digit in the text.  Empty when
// no digit follows.
std::string_view msgid_run(std::string_view text, std::size_t colon) {
  std::size_t digit = find_digit(text, colon);
  return address_run(text, digit);
}

// Copies an address run; a run longer than the result may be gives the
// placeholder.
void copy_address(std::string_view run, std::span<char, NODENUM_SIZE> address) {
  if (run.size() > NODENUM_SIZE - 1) run = PLACEHOLDER_ADDRESS;
  std::memcpy(address.data(), run.data(), run.size());
  address[run.size()] = '\0';
}

void set_placeholder(std::span<char, NODENUM_SIZE> address) {
  copy_address(PLACEHOLDER_ADDRESS, address);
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
  copy_address(address_run(line, digit), address);
}

}  // namespace

bool msgid_gives_address(std::string_view value) {
  return is_full_address(msgid_run(value, 0));
}

bool address_from_msgid(std::string_view value, std::span<char, NODENUM_SIZE> address) {
  const std::string_view run = msgid_run(value, 0);
  if (!is_full_address(run)) return false;
  copy_address(run, address);
  return true;
}

void address_from_msgtext(const char* text, std::span<char, NODENUM_SIZE> address,
                          std::int16_t size) {
  if (user_debug) console("TALVENS: Debug: address_from_msgtext");
  std::string_view msg(text, size > 0 ? static_cast<std::size_t>(size) : 0);

  std::size_t msgid = msg.find(MSGID_TAG);
  if (msgid != std::string_view::npos) {
    if (user_debug) console("TALVENS: Debug: Found Msgid");
    // A gated message's id (an Internet one, a bare serial) or a 3D
    // address names no system: such a MSGID counts as none, and the Origin
    // line is sought as if there were no kludge.
    std::string_view run = msgid_run(msg, msgid + MSGID_TAG.find(':'));
    if (is_full_address(run)) {
      copy_address(run, address);
      return;
    }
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
