// The store's entry points: lines "name!address" go to add_to_list, or to
// add_reversed when the line begins with '#'; the first byte picks the
// memory ceiling, the buffers, debug and the system address.  The list is
// then written as a run ends and checked; without a spill it must be
// exactly what a plain model of the store gives.

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "userlist/userlist.h"

using namespace talvens;

namespace {

// Names compared case-blind, as the store and the list file order them.
struct BLIND_LESS {
  bool operator()(const std::string& a, const std::string& b) const {
    return compare_blind(a, b) < 0;
  }
};

// The store as a map: the first spelling of a name, the last address.
struct MODEL {
  std::map<std::string, std::pair<std::string, std::string>, BLIND_LESS> entries;
  std::string own_address;

  void add_reversed(std::string_view name, std::string_view address) {
    if (name.size() > LIST_NAME_MAX || name.empty()) return;
    const char first = name[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) return;
    if (address.size() < ADDRESS_MIN || address.size() > ADDRESS_MAX) return;
    for (char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return;
    std::int16_t z, net, node, p;
    split(address, z, net, node, p);
    if (z == 0) return;
    char text[40];
    if (p == 0)
      std::snprintf(text, sizeof text, "%d:%d/%d", z, net, node);
    else
      std::snprintf(text, sizeof text, "%d:%d/%d.%d", z, net, node, p);
    // This system's own address (written as the list writes it) however the
    // entry wrote it: 1:2/3.0, 01:2/3, 1:2/3@net.
    if (text == own_address) return;
    auto [at, added] = entries.try_emplace(std::string(name), std::string(name), text);
    if (!added) at->second.second = text;
  }

  // The words of the name, one blank between each two.
  static std::string tidy(std::string_view name) {
    std::string words;
    for (std::size_t at = 0; at < name.size();) {
      std::size_t end = std::min(name.find(' ', at), name.size());
      if (end > at) words += (words.empty() ? "" : " ") + std::string(name.substr(at, end - at));
      at = end + 1;
    }
    return words;
  }

  void add_to_list(std::string_view given_name, std::string_view address) {
    const std::string name = tidy(given_name);
    std::size_t blank = name.rfind(' ');
    if (name.size() > LIST_NAME_MAX || blank == std::string::npos) return;
    add_reversed(name.substr(blank + 1) + ", " + name.substr(0, blank), address);
  }

  std::string list() const {
    std::string text;
    for (const auto& [key, entry] : entries) {
      char line[80];
      std::snprintf(line, sizeof line, "%-40s%20s\r\n", entry.first.c_str(), entry.second.c_str());
      text += line;
    }
    return text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::uint64_t ceilings[] = {fuzz::DEFAULT_CEILING, 200000, 60000, 30000};
  fuzz::clear_dir();
  MODEL model;
  if (options & 16) model.own_address = "1:2/3";
  bool spilled = false;
  int code = fuzz::run_guarded(
      [&] {
        use_buffers = (options & 4) ? SWITCH_ON : SWITCH_OFF;
        user_debug = (options & 8) ? SWITCH_ON : SWITCH_OFF;
        if (options & 16) set_system_address("1:2/3");
        std::string_view rest = text;
        while (!rest.empty()) {
          std::size_t end = rest.find('\n');
          std::string_view line = rest.substr(0, end);
          rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
          std::size_t bang = line.find('!');
          if (bang == std::string_view::npos) continue;
          if (!line.empty() && line[0] == '#') {
            add_reversed(line.substr(1, bang - 1), line.substr(bang + 1));
            model.add_reversed(line.substr(1, bang - 1), line.substr(bang + 1));
          } else {
            add_to_list(line.substr(0, bang), line.substr(bang + 1));
            model.add_to_list(line.substr(0, bang), line.substr(bang + 1));
          }
        }
        spilled = use_temps != 0;
        fuzz::finish_run("out.lst");
        fuzz::check_nothing_left();
      },
      ceilings[options & 3]);
  // Under the smaller ceilings the merge may find no room for its buffers.
  fuzz::expect_exit(code, {37, 38, 39});
  fuzz::check_list_file("out.lst", true);
  if (!spilled) {
    const std::string out = fuzz::file_exists("out.lst") ? fuzz::read_bytes("out.lst") : "";
    if (out != model.list()) fuzz::finding("list differs from the model", out + "\n---\n" + model.list());
  }
  return 0;
}
