// A nodelist run with a nodediff: the first byte switches the buffers,
// asks for zone 2 (a segment is read again from its start through the diff)
// and chooses how the section is cut; the rest is the list, then "\0DIFF\0",
// then the diff.  The list written must be the one written from the new
// list made here in memory when the diff verifies, else from the old list,
// whether the section is read in pieces or token by token.

#include <initializer_list>
#include <string>
#include <vector>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "nodelist/nodelist.h"
#include "support/byte_fields.h"

using namespace talvens;

namespace {

const NL_PIECING PIECINGS[4] = {{}, {1, NL_PIECE_MAX}, {1, 40}, {0, 1}};

// The lines of a text as a text stream reads them: every CR dropped, ended
// at a Ctrl-Z; a last line without a line end is a line.
std::vector<std::string> lines_of(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c == '\x1a') break;
    if (c != '\r') kept += c;
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < kept.size()) {
    const std::size_t end = kept.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(kept.substr(at));
      break;
    }
    lines.push_back(kept.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The new list the diff makes of the old one when it matches and verifies
// (CR LF lines); false otherwise.
bool apply(const std::vector<std::string>& old, const std::vector<std::string>& diff,
           std::string& made) {
  if (old.empty() || diff.empty() || old[0] != diff[0] || old[0].size() > 1024) return false;
  std::vector<std::string> now;
  std::size_t o = 0, d = 1;
  while (d < diff.size() && !diff[d].empty()) {
    std::string command = diff[d++];
    while (command.size() > 1 && (command.back() == ' ' || command.back() == '\t')) command.pop_back();
    const char c = command[0];
    if ((c != 'A' && c != 'C' && c != 'D') || command.size() < 2 || command.size() > 6) return false;
    unsigned n = 0;
    for (std::size_t i = 1; i < command.size(); ++i) {
      if (!is_digit(command[i])) return false;
      n = n * 10 + static_cast<unsigned>(command[i] - '0');
    }
    if (n < 1 || n > 32767) return false;
    for (unsigned i = 0; i < n; ++i) {
      if (c == 'A') {
        if (d == diff.size()) return false;
        now.push_back(diff[d++]);
      } else {
        if (o == old.size()) return false;
        if (c == 'C') now.push_back(old[o]);
        ++o;
      }
    }
  }
  if (now.empty() || now[0].size() > 1024) return false;
  std::string rest;
  for (std::size_t i = 1; i < now.size(); ++i) rest += now[i] + "\r\n";
  const std::size_t colon = now[0].rfind(':');
  if (colon == std::string::npos) return false;
  std::string stated = now[0].substr(colon + 1);
  while (!stated.empty() && (stated.front() == ' ' || stated.front() == '\t')) stated.erase(0, 1);
  while (!stated.empty() && is_blank(stated.back())) stated.pop_back();
  if (stated.empty() || stated.size() > 5) return false;
  unsigned value = 0;
  for (const char ch : stated) {
    if (!is_digit(ch)) return false;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (value != test::nodelist_crc(rest)) return false;
  made = now[0] + "\r\n" + rest;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = input.find(std::string_view("\0DIFF\0", 6));
  if (split == std::string_view::npos) return 0;
  const std::string_view list = input.substr(0, split), diff = input.substr(split + 6);
  // Archives are the decoders' targets.
  for (const std::string_view file : {list, diff})
    if (sniff_archive(file.substr(0, ARCHIVE_SNIFF_BYTES)).kind != ARCHIVE_KIND::plain) return 0;
  const std::int16_t zone = (data[0] & 2) ? 2 : 0;
  std::string made;
  const std::string expected_from(apply(lines_of(list), lines_of(diff), made) ? made : list);
  // A list the diff makes can begin as an archive does ("`\xEA" from an
  // added line): written to a file, it is then taken for one.
  if (sniff_archive(std::string_view(expected_from).substr(0, ARCHIVE_SNIFF_BYTES)).kind !=
      ARCHIVE_KIND::plain)
    return 0;

  std::string lists[3];
  for (int run = 0; run < 3; ++run) {
    fuzz::clear_dir();
    fuzz::write_bytes("NODELIST.123", run < 2 ? list : std::string_view(expected_from));
    if (run < 2) fuzz::write_bytes("NODEDIFF.130", diff);
    const auto& piecing = PIECINGS[run == 1 ? 3 : (data[0] >> 2) & 3];
    lists[run] = fuzz::run_for_list([&] {
      use_buffers = (data[0] & 1) ? SWITCH_ON : SWITCH_OFF;
      if (run < 2) set_nodediff("NODEDIFF.*");
      process_nodelist("NODELIST.*", zone, 0, 0, piecing);
    });
  }
  if (lists[0] != lists[1]) fuzz::finding("the pieces gave another list than the tokens");
  if (lists[0] != lists[2]) fuzz::finding("the diff made another list than the one made here");
  return 0;
}
