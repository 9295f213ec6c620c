/*
 * Builds the input the nodelist tests feed to the program and the text they compare its answer
 * with. The text helpers keep no state, so a test can join their results into one expected
 * transcript or file. EntryTest and traced_candidates work in the test's own process and share the
 * global user_debug, which both leave at 0.
 */
#include "nodelist/nodelist_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "base/base.h"
#include "platform/platform.h"
#include "run/run.h"

namespace talvens::test {

std::string nodelist_text(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + "\r\n";
  return text + "\x1a";
}

std::string list_of(NAMES names) {
  // Taking unsigned char keeps bytes above 127 from reaching toupper as negative values.
  auto blind = [](unsigned char x, unsigned char y) { return std::toupper(x) < std::toupper(y); };
  std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                        b.first.end(), blind);
  });
  std::string file;
  for (const auto& [name, address] : names) file += list_line(name, address);
  return file;
}

std::string ending(bool written) {
  std::vector<std::string> end = {"TALVENS: Memory Left: #", "TALVENS: Writing File talvens.lst"};
  // The warning follows the Writing File line and does not replace it.
  if (!written) end.push_back("TALVENS: Warning: Nothing Written To File talvens.lst, Deleting");
  return lines(end) + success_tail();
}

RunResult run_config(const ScratchDir& dir, const std::string& config) {
  dir.write("talvens.cfg", config);
  return run_talvens(dir.path(), {"talvens.cfg"});
}

std::vector<std::string> settings_echo(std::string_view before) {
  std::vector<std::string> echo;
  // "buffers on" counts only at the very front, "pvtlist p.txt" anywhere.
  if (before.starts_with("buffers on")) echo.push_back("TALVENS: Buffering is ON");
  if (before.find("pvtlist p.txt") != std::string_view::npos) {
    echo.push_back("TALVENS: Private List: p.txt");
    echo.push_back("TALVENS: Processing Private List: p.txt");
  }
  return echo;
}

void EntryTest::SetUp() {
  reset_run_state();
  memory_init(MEMORY_MODEL::host);
}

void EntryTest::TearDown() {
  empty_store();
  // Also covers a feed that throws before traced_candidates can clear the switch.
  user_debug = 0;
}

std::vector<std::string> traced_candidates(const std::function<void()>& feed) {
  user_debug = SWITCH_ON;
  ::testing::internal::CaptureStdout();
  feed();
  std::string out = ::testing::internal::GetCapturedStdout();
  user_debug = 0;
  std::vector<std::string> kept;
  std::istringstream in(out);
  const std::string debug = "TALVENS: Debug: ", handed = debug + "add_to_list ";
  for (std::string line; std::getline(in, line);) {
    // "TALVENS: Debug: add_to_list (Nobody, 2:2/0)" is kept as "(Nobody, 2:2/0)", "TALVENS: Debug:
    // getline" is dropped, and "TALVENS: Processing Zone: 2" stays whole.
    if (line.starts_with(handed))
      kept.push_back(line.substr(handed.size()));
    else if (!line.starts_with(debug))
      kept.push_back(line);
  }
  return kept;
}

}  // namespace talvens::test
