// Shared pieces of the nodelist and pointlist tests: files in the form the
// lists come in, the user list expected of them, and the entry parsers'
// console lines.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace talvens::test {

// Names surname first, each with its address.
using NAMES = std::vector<std::pair<std::string, std::string>>;

// Each line ended by CR LF, then Ctrl-Z.
std::string nodelist_text(const std::vector<std::string>& entries);

// The user list file holding `names`, in the list's case-blind order (the
// names here are plain ASCII).
std::string list_of(NAMES names);

// Two lists of lines or of names, one after the other.
template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The end of a successful run that writes talvens.lst, with or without a
// list written.
std::string ending(bool written);

// Writes `config` as talvens.cfg and runs the program on it in `dir`.
RunResult run_config(const ScratchDir& dir, const std::string& config);

// The console lines of the configuration lines `before` ahead of a source
// line: "buffers on" and "pvtlist p.txt" are known.
std::vector<std::string> settings_echo(std::string_view before);

// For tests of an entry parser in this process: every switch, bucket and
// text as at the start of a run, and the store emptied afterwards.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Runs `feed` with debug tracing on and keeps the lines that show what an
// entry parser did: its own console lines and the candidates it handed to
// the store ("(name, address)"); every other debug line is left out.
std::vector<std::string> traced_candidates(const std::function<void()>& feed);

}  // namespace talvens::test
