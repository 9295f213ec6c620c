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
