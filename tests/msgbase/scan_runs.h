// Runs of the scanners for the tests: in a child process, or as a whole run
// of the program whose transcript and files are compared.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/base.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {

// Runs `scan` in a child process as a run would: in `dir`, after the
// start-of-run reset, with debug tracing on when asked.
inline RunResult scan_in_child(const ScratchDir& dir, bool debug,
                               const std::function<void()>& scan) {
  return capture_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    reset_run_state();
    memory_init(MEMORY_MODEL::host);
    if (debug) user_debug = SWITCH_ON;
    scan();
  });
}

// How a scanner's work is shared out in the tests: one by one (0), in
// pieces of one and of three, and in the run's own pieces.
inline std::vector<std::size_t> piecings(std::size_t run_pieces) { return {0, 1, 3, run_pieces}; }

// Outside debug mode `scan` in dir, in pieces of each of the piecings of
// `run_pieces`, gives the transcript and the list (written to out.lst)
// that it gives one by one.
inline void expect_pieces_alike(const ScratchDir& dir, std::size_t run_pieces,
                                const std::function<void(std::size_t piece_size)>& scan) {
  const std::vector<std::size_t> sizes = piecings(run_pieces);
  std::vector<std::string> transcripts, lists;
  for (std::size_t size : sizes) {
    RunResult run = scan_in_child(dir, false, [&] {
      scan(size);
      write_file("out.lst");
    });
    EXPECT_EQ(run.status, 0) << run.transcript;
    transcripts.push_back(run.transcript);
    lists.push_back(dir.read("out.lst"));
    remove_file(dir.at("out.lst"));
  }
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    EXPECT_EQ(transcripts[i], transcripts[0]) << "pieces of " << sizes[i];
    EXPECT_EQ(lists[i], lists[0]) << "pieces of " << sizes[i];
  }
}

inline const std::string SUCCESS = success_tail();

// Runs the program over talvens.cfg in `dir` and expects a complete run:
// the banner, `gathering` (the lines of the configuration), the writing of
// talvens.lst, and no file changed but talvens.lst, which holds `list`.
inline void expect_listing_run(const ScratchDir& dir, const std::vector<std::string>& gathering,
                               const std::string& list) {
  auto expected_files = dir.files();
  RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = gathering;
  expected.push_back("TALVENS: Memory Left: #");
  expected.push_back("TALVENS: Writing File talvens.lst");
  EXPECT_EQ(mask(run.transcript), banner() + lines(expected) + SUCCESS);
  expected_files["talvens.lst"] = list;
  EXPECT_EQ(dir.files(), expected_files);
}

}  // namespace talvens::test
