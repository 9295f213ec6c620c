// Shared pieces of the fuzz targets: a scratch directory as the current
// directory, runs of the program's code that may end through myexit, and
// the checks that every finished run must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace talvens::fuzz {

// Once per process: a fresh scratch directory becomes the current
// directory (removed at exit), standard output goes to /dev/null, and the
// end of a run comes back to run_guarded instead of ending the process.
void start();

// The exit code with which `body` ended the run through myexit, or -1 when
// it returned.  Either way nothing stays open or allocated afterwards, and
// every switch, bucket and fault counter is as at the start of a run; the
// memory ceiling becomes `ceiling`.
inline constexpr std::uint64_t DEFAULT_CEILING = 64u << 20;
int run_guarded(const std::function<void()>& body, std::uint64_t ceiling = DEFAULT_CEILING);

// Ends the process with a finding (libFuzzer saves the input).
[[noreturn]] void finding(const char* what, const std::string& detail = "");

// Aborts unless `code` is -1 or one of `allowed`.
void expect_exit(int code, std::initializer_list<int> allowed = {});

// Removes every file and directory in the scratch directory.
void clear_dir();
// Writes `bytes` to `name` in the scratch directory (its directory must exist).
void write_bytes(const std::string& name, std::string_view bytes);
std::string read_bytes(const std::string& name);
bool file_exists(const std::string& name);

// What the end of a run does with the gathered list: writes it to
// `filename`, or spills it and merges the spill files.
void finish_run(const char* filename);

// Checks a user list file: lines of 60 characters and CR LF, each with a
// name of printable characters in 40 columns and an address of at least one
// number in the next 20; with `sorted`, names never descend (case-blind).
// A missing file counts as an empty list.
void check_list_file(const std::string& name, bool sorted);

// Checks that the store is empty, every block freed and no spill file or
// temporary file left.
void check_nothing_left();

// Runs `gather` guarded as a whole run with the end above (out.lst, checked
// sorted, then nothing left) and returns the list it wrote, emptied for the
// next run.
std::string run_for_list(const std::function<void()>& gather,
                         std::initializer_list<int> allowed = {});

}  // namespace talvens::fuzz
