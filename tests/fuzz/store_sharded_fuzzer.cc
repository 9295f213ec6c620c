// A long batch stored in shards against the same names stored one at a
// time: lines "name!address" are made ready and sent round again and again
// with a number before the given name (names that share surnames and
// beginnings, new ones and ones seen before); the first byte picks the
// memory ceiling and where the batches are cut.  Both ways must count the
// same memory, spill the same files and write the same list.

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "userlist/userlist.h"

using namespace talvens;

namespace {

struct OUTCOME {
  int code = 0;
  std::uint64_t counted = 0;
  std::map<std::string, std::string> spills;
  std::string list;
  bool operator==(const OUTCOME&) const = default;
};

OUTCOME store_all(std::span<const READY_NAME> names, std::size_t cut, std::uint64_t ceiling) {
  fuzz::clear_dir();
  OUTCOME outcome;
  outcome.code = fuzz::run_guarded(
      [&] {
        for (std::size_t at = 0; at < names.size(); at += cut)
          add_ready_batch(names.subspan(at, std::min(cut, names.size() - at)));
        outcome.counted = memory_in_use();
        for (const auto& file : std::filesystem::directory_iterator("."))
          outcome.spills[file.path().filename().string()] = fuzz::read_bytes(file.path().string());
        fuzz::finish_run("out.lst");
        fuzz::check_nothing_left();
      },
      ceiling);
  // Under the smaller ceilings the merge may find no room for its buffers.
  fuzz::expect_exit(outcome.code, {37, 38, 39});
  outcome.list = fuzz::file_exists("out.lst") ? fuzz::read_bytes("out.lst") : "";
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::uint64_t ceilings[] = {fuzz::DEFAULT_CEILING, 1u << 20, 2u << 20, 4u << 20};
  static const std::size_t cuts[] = {8192, 9000, 10000, 16384, 40000, 12000, 2500, 60000};
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t bang = line.find('!');
    if (bang != std::string_view::npos)
      lines.emplace_back(line.substr(0, bang), line.substr(bang + 1));
  }
  if (lines.empty()) return 0;
  // Enough names to fill the smaller ceilings more than once.
  std::vector<READY_NAME> names;
  const std::size_t rounds = 60000 / lines.size() + 1;
  for (std::size_t round = 0; round < rounds && names.size() < 60000; ++round) {
    for (const auto& [name, address] : lines) {
      READY_NAME& ready = names.emplace_back();
      const std::string given = "n" + std::to_string(round % 4000) + " " + name;
      if (!ready_name(given, ready) || !ready_address(address, ready)) names.pop_back();
    }
  }
  const std::uint64_t ceiling = ceilings[options & 3];
  const OUTCOME one_by_one = store_all(names, 1, ceiling);
  const OUTCOME batched = store_all(names, cuts[options >> 2 & 7], ceiling);
  if (!(batched == one_by_one)) {
    fuzz::finding("batches stored in shards differ from names stored one by one",
                  "counted " + std::to_string(batched.counted) + " against " +
                      std::to_string(one_by_one.counted) + ", spills " +
                      std::to_string(batched.spills.size()) + " against " +
                      std::to_string(one_by_one.spills.size()));
  }
  return 0;
}
