// Spill files: "$talven$." and three hexadecimal digits, in the current
// directory.

#include <cstdio>

#include "platform/platform.h"
#include "userlist/userlist.h"

namespace talvens {

std::int16_t use_temps;
std::vector<int> spill_files;
int highest_spill = -1;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The hexadecimal digits after "$talven$." up to the first other character.
int spill_number(std::string_view name) {
  constexpr std::size_t PREFIX = 9;  // "$talven$."
  if (name.size() <= PREFIX) return -1;
  int number = -1;
  for (std::size_t i = PREFIX; i < name.size() && i < PREFIX + 3; ++i) {
    int digit = hex_value(name[i]);
    if (digit < 0) break;
    number = (number < 0 ? 0 : number) * 16 + digit;
  }
  return number;
}

void write_temp() {
  if (user_debug) console("TALVENS: Debug: write_temp");
  console("TALVENS: Memory Left: %lu", static_cast<unsigned long>(free_memory()));
  std::string filename;
  make_temp_filename(filename);
  // Never of use to a later run, which would refuse to start beside it.
  remove_if_run_fails(filename);
  if (write_file(filename, LIST_FILE::spill)) {
    spill_files.push_back(spill_number(filename));
    highest_spill = spill_files.back();
  } else {
    keep_if_run_fails(filename);
  }
  ++use_temps;
}

void* alloc_after_spill(std::size_t size, const char* notice) {
  void* block = mem_alloc(size);
  if (block != nullptr) return block;
  console("%s", notice);
  write_temp();
  return mem_alloc(size);
}

void make_temp_filename(std::string& filename) {
  if (user_debug) console("TALVENS: Debug: make_temp_filename");
  // A search that fails (no memory for the listing) shows none, yet the
  // run's own spill files are there: none of their numbers is given again.
  int maxseq = highest_spill;
  FIND_DATA find;
  for (bool found = find_first("$talven$.???", find); found; found = find_next(find)) {
    int sequence = spill_number(find.name);
    if (sequence > maxseq) maxseq = sequence;
  }
  if (maxseq == 0xFFF) {
    exit_after(EXIT_TOO_MANY_TEMPS, "TALVENS: Error: Too Many Temp Files In Make Temp Filename");
  }
  filename = spill_name(maxseq + 1);
}

std::string spill_name(int number) {
  char name[13];
  std::snprintf(name, sizeof name, "$talven$.%03X", static_cast<unsigned>(number) & 0xFFFu);
  return name;
}

}  // namespace talvens
