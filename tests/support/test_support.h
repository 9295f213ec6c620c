// Shared helpers for the tests: scratch directories, runs of the real
// binaries and in-process runs in a child, and transcript masking.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nodelist/nodelist.h"

namespace talvens::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  enum class WHERE { temp, memory };
  // `memory` puts it on /dev/shm where there is one: for a sweep that writes
  // the list hundreds of times, whose fsyncs cost nothing there.
  explicit ScratchDir(WHERE where = WHERE::temp);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` to `name` (directories created as needed).
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every regular file below the directory, by relative path, with its bytes.
  std::map<std::string, std::string> files() const;

 private:
  std::string path_;
};

struct RunResult {
  std::string transcript;  // standard output, as printed
  int status = -1;         // the exit status (errorlevel)
};

// Runs a real binary in `dir` with `args` (the program name is added).
RunResult run_binary(const std::string& binary, const std::string& dir,
                     const std::vector<std::string>& args);
RunResult run_talvens(const std::string& dir, const std::vector<std::string>& args);
RunResult run_talvens_286(const std::string& dir, const std::vector<std::string>& args);
// As run_talvens, with the child held to limits set before the exec: files
// it writes may not grow past `file_size_limit` bytes (0: no limit; SIGXFSZ
// is ignored, so a write past it just fails), and it is killed (status 137)
// after `seconds`.
RunResult run_talvens_limited(const std::string& dir, const std::vector<std::string>& args,
                              std::uint64_t file_size_limit, unsigned seconds);

// As run_talvens, with the resource limit `resource` (RLIMIT_AS,
// RLIMIT_DATA) of the child set to `bytes` before the exec.
RunResult run_talvens_rlimited(const std::string& dir, const std::vector<std::string>& args,
                               int resource, std::uint64_t bytes);
// The same of any binary.
RunResult run_binary_rlimited(const std::string& binary, const std::string& dir,
                              const std::vector<std::string>& args, int resource,
                              std::uint64_t bytes);

// Whether the test binaries were built with AddressSanitizer or
// ThreadSanitizer, which reserve terabytes of address space for their shadow
// memory and so cannot run under an address-space limit.
bool built_with_shadow_memory();
// Whether they were built with ThreadSanitizer, which makes plain code some
// tens of times slower.
bool built_with_thread_sanitizer();

// Runs talvens and talvens-286, each in a directory of its own holding
// `files` (t.cfg among them, the configuration they are given), and checks
// that both end well, that the small one spilled and merged, and that both
// leave the same files behind.
struct BOTH_RUNS {
  RunResult whole, spilled;
  std::map<std::string, std::string> files;  // what the large one left
};
BOTH_RUNS run_both_builds(const std::map<std::string, std::string>& files);

// Starts a real binary in `dir` without waiting for it, its console going
// to the file `log`; with a `gate` (the read end of a pipe) the child waits
// for a byte on it before the exec, so that several children can be let go
// at once.  Returns the process id.
int start_binary(const std::string& binary, const std::string& dir,
                 const std::vector<std::string>& args, const std::string& log, int gate = -1);
// Waits for a process that start_binary started: its exit status, or 128
// and the number of the signal that ended it.
int wait_for(int pid);

// Runs talvens::main in a forked child in `dir`, after the start-of-run
// reset and `setup` (which may set faults or the memory ceiling), with a
// nodelist's sections cut as `nodelist_pieces` says.
RunResult run_in_child(const std::string& dir, const std::vector<std::string>& args,
                       const std::function<void()>& setup = {},
                       const NL_PIECING& nodelist_pieces = {});

// Calls `body` in a forked child with standard output captured; for code
// that ends the process through myexit.
RunResult capture_in_child(const std::function<void()>& body);

// Frees every entry of the store and leaves it empty, as writing the list
// would, without writing anything.
void empty_store();

// The transcript with the figures that differ from run to run masked: the
// build stamp and the memory figures become "#".
std::string mask(const std::string& transcript);

// The eight banner lines as mask() leaves them.
std::string banner();

// Lines joined with '\n' after each, for expected transcripts.
std::string lines(const std::vector<std::string>& text);

// The last lines of a run that ended with failure `code`: the code, then,
// when `dos_error` is given, the two lines of the last error's text, then
// errorlevel 1.
std::string failure_tail(int code, const std::string& dos_error = "");
// The last two lines of a complete run.
std::string success_tail();
// The end of a long transcript, to show where a child stopped.
std::string last_of(const std::string& transcript, std::size_t bytes = 1000);

// One list line as the writer writes it: name, address, CR LF.
std::string list_line(const std::string& name, const std::string& address);

// A private list of `count` lines, each a name of its own at 1:1/1 on.
std::string pvtlist_names(int count);

}  // namespace talvens::test
