/*
 * Gives the tests directories to work in, child processes to run the program in, and the texts to
 * expect from it. Most runs go through capture_in_child, which forks, sends the child's standard
 * output to an unnamed file and reads it back once the child has ended; the child either execs a
 * binary or calls talvens::main itself. start_binary instead returns at once with a pid for
 * wait_for and writes to a log. Transcripts pass through mask() before they are compared with
 * banner().
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "run/run.h"
#include "userlist/userlist.h"

extern char** environ;

namespace talvens::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(WHERE where) {
  // /dev/shm first where asked for and it takes a directory, else the
  // system's temporary directory.
  std::vector<fs::path> bases;
  if (where == WHERE::memory) bases.emplace_back("/dev/shm");
  bases.push_back(fs::temp_directory_path());
  for (const fs::path& base : bases) {
    std::string pattern = (base / "talvens-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable buffer with its own terminating
    // null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) continue;
    path_ = buffer.data();
    return;
  }
  std::abort();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  // The name must be relative: an absolute one would replace the scratch path altogether.
  fs::path file = fs::path(path_) / name;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file reads as an empty string, just like an empty one; exists() tells the two apart.
std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ScratchDir::exists(const std::string& name) const {
  return fs::exists(fs::symlink_status(fs::path(path_) / name));
}

std::map<std::string, std::string> ScratchDir::files() const {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    // is_regular_file follows links, hence the second test. Directories are left out, so an empty
    // one does not show in the map.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::string relative = fs::relative(entry.path(), path_).string();
    all[relative] = read(relative);
  }
  return all;
}

namespace {

std::string slurp_fd(int fd) {
  std::string text;
  // The child wrote through the same open file description, so the shared offset stands at the end
  // of its output.
  lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

int capture_file() {
  char name[] = "/tmp/talvens-out-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) std::abort();
  // Without a name the file lasts only as long as its descriptors, so nothing is left behind even
  // if the test dies.
  unlink(name);
  return fd;
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // The shell's convention: a run killed by SIGKILL (9) gives 137.
  return 128 + WTERMSIG(wait_status);
}

// In a child: becomes `binary` in `dir`; `before_exec` runs just before the
// exec.
[[noreturn]] void exec_in(const std::string& binary, const std::string& dir,
                          const std::vector<std::string>& args,
                          const std::function<void()>& before_exec) {
  // _exit, not exit: the exit handlers and stdio buffers inherited from the test program must not
  // be run or flushed by the child.
  if (chdir(dir.c_str()) != 0) _exit(127);
  before_exec();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // A relative binary would be looked up from dir, as the chdir has already happened.
  execv(binary.c_str(), argv.data());
  _exit(127);
}

// Runs `binary` in `dir`; `before_exec` runs in the child just before the exec.
RunResult run_binary_with(const std::string& binary, const std::string& dir,
                          const std::vector<std::string>& args,
                          const std::function<void()>& before_exec) {
  return capture_in_child([&] { exec_in(binary, dir, args, before_exec); });
}

}  // namespace

RunResult run_binary(const std::string& binary, const std::string& dir,
                     const std::vector<std::string>& args) {
  return run_binary_with(binary, dir, args, [] {});
}

RunResult run_talvens(const std::string& dir, const std::vector<std::string>& args) {
  return run_binary(TALVENS_BIN, dir, args);
}

RunResult run_talvens_286(const std::string& dir, const std::vector<std::string>& args) {
  return run_binary(TALVENS_286_BIN, dir, args);
}

RunResult run_talvens_limited(const std::string& dir, const std::vector<std::string>& args,
                              std::uint64_t file_size_limit, unsigned seconds) {
  return run_binary_with(TALVENS_BIN, dir, args, [&] {
    // Zero sets no size limit. Ignoring SIGXFSZ survives the exec, so a write past the limit fails
    // with an error instead of killing the program. The captured transcript is a regular file too
    // and falls under the same limit.
    if (file_size_limit != 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // The alarm outlives the exec and kills a run that hangs.
    alarm(seconds);
  });
}

RunResult run_talvens_rlimited(const std::string& dir, const std::vector<std::string>& args,
                               int resource, std::uint64_t bytes) {
  return run_binary_rlimited(TALVENS_BIN, dir, args, resource, bytes);
}

RunResult run_binary_rlimited(const std::string& binary, const std::string& dir,
                              const std::vector<std::string>& args, int resource,
                              std::uint64_t bytes) {
  return run_binary_with(binary, dir, args, [&] {
    rlimit limit{bytes, bytes};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  });
}

bool built_with_thread_sanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

bool built_with_shadow_memory() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return built_with_thread_sanitizer();
}

int start_binary(const std::string& binary, const std::string& dir,
                 const std::vector<std::string>& args, const std::string& log, int gate) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    exec_in(binary, dir, args, [&] {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
      char byte;
      // With a gate, the child waits for one byte before the exec, so a caller can start several
      // and release them together. A gate closed without a byte ends it with 125.
      if (gate >= 0 && ::read(gate, &byte, 1) != 1) _exit(125);
    });
  }
  return pid;
}

int wait_for(int pid) {
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid) return -1;
  return exit_status(wait_status);
}

namespace {

// The status of a child in which an assertion failed; the parent then fails
// the test, since a failure recorded in the child alone would be lost.
constexpr int CHILD_ASSERTION_FAILED = 98;

// Reached at the end of a body and through atexit; _exit replaces whatever status the child was
// leaving with. Failures recorded before the fork count too, as the child inherits them.
void end_child_on_failure() {
  if (!::testing::Test::HasFailure()) return;
  std::fflush(stdout);
  _exit(CHILD_ASSERTION_FAILED);
}

}  // namespace

RunResult capture_in_child(const std::function<void()>& body) {
  // Flushed before the fork, or text still in the buffer would be copied into the child and
  // printed into its transcript.
  std::fflush(stdout);
  int out = capture_file();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    // Also for a body that ends the process through myexit.
    std::atexit(end_child_on_failure);
    body();
    // _exit below does not flush stdio; it also keeps the test program's own exit handlers from
    // running in the child.
    std::fflush(stdout);
    end_child_on_failure();
    _exit(0);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  RunResult result{slurp_fd(out), exit_status(wait_status)};
  close(out);
  // 98 is therefore reserved: a binary that ended with it would be reported as a failed assertion.
  if (result.status == CHILD_ASSERTION_FAILED)
    ADD_FAILURE() << "an assertion failed in the child:\n" << result.transcript;
  return result;
}

RunResult run_in_child(const std::string& dir, const std::vector<std::string>& args,
                       const std::function<void()>& setup, const NL_PIECING& nodelist_pieces) {
  return capture_in_child([&] {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // State is reset before setup runs, so what setup changes, faults included, stands when main
    // starts. It all happens in the child and leaves the test process untouched.
    reset_run_state();
    memory_init(MEMORY_MODEL::host);
    faults = FAULTS{};
    if (setup) setup();
    std::vector<std::string> owned = {"talvens"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    talvens::main(static_cast<int>(owned.size()), argv.data(), nodelist_pieces);
  });
}

// The files must include t.cfg. Each build works in its own directory, and both must leave the
// same files with the same bytes.
BOTH_RUNS run_both_builds(const std::map<std::string, std::string>& files) {
  ScratchDir big, small;
  for (ScratchDir* dir : {&big, &small})
    for (const auto& [name, bytes] : files) dir->write(name, bytes);
  BOTH_RUNS runs{run_talvens(big.path(), {"t.cfg"}), run_talvens_286(small.path(), {"t.cfg"}),
                 big.files()};
  EXPECT_EQ(runs.whole.status, 0) << runs.whole.transcript;
  EXPECT_EQ(runs.spilled.status, 0) << runs.spilled.transcript;
  // Proves that the 286 build really went through two spill files; otherwise equal results would
  // say nothing about combining them.
  EXPECT_NE(runs.spilled.transcript.find("TALVENS: Combining Files $talven$.000 $talven$.001 to "),
            std::string::npos);
  EXPECT_EQ(small.files(), runs.files);
  return runs;
}

std::string mask(const std::string& transcript) {
  static const char* const masked_lines[] = {"TALVENS: Compiled at ", "TALVENS: Memory Available: ",
                                             "TALVENS: Memory Left: "};
  std::string masked;
  std::size_t at = 0;
  while (at < transcript.size()) {
    std::size_t end = transcript.find('\n', at);
    if (end == std::string::npos) end = transcript.size();
    std::string line = transcript.substr(at, end - at);
    // "TALVENS: Memory Left: 123456" becomes "TALVENS: Memory Left: #". The prefix must stand at
    // the start of the line.
    for (const char* prefix : masked_lines)
      if (line.rfind(prefix, 0) == 0) line = std::string(prefix) + "#";
    masked += line;
    if (end < transcript.size()) masked += '\n';
    at = end + 1;
  }
  return masked;
}

std::string banner() {
  return lines({
      "TALVENS: Builds User Lists From Squish Message Bases",
      "TALVENS: TALVENS 1.0 Copyright (c) 2026",
      "TALVENS: Compiled at #",
      "TALVENS: Memory Available: #",
      "TALVENS: User Debug Enabled",
      "TALVENS: Use \"Debug on\" In Config To Enable",
      "TALVENS: Use \"Debug off\" In Config To Disable",
      "TALVENS: Debug Generates A Lot Of Output",
  });
}

std::string lines(const std::vector<std::string>& text) {
  std::string joined;
  for (const std::string& line : text) joined += line + "\n";
  return joined;
}

void empty_store() { store_release(); }

// The code goes only into the text; the errorlevel line says 1 whatever the code. An empty
// dos_error leaves out both DOS lines.
std::string failure_tail(int code, const std::string& dos_error) {
  std::string tail = "TALVENS: Abnormal Exit Code " + std::to_string(code) + "\n";
  if (!dos_error.empty())
    tail += lines({"TALVENS: This May Be A Result Of The Following DOS Error",
                   "TALVENS: Dos Error: " + dos_error});
  return tail + "TALVENS: Exiting with errorlevel 1\n";
}

std::string success_tail() {
  return lines({"TALVENS: Succesful Completion Of Program", "TALVENS: Exiting with errorlevel 0"});
}

std::string last_of(const std::string& transcript, std::size_t bytes) {
  return transcript.substr(transcript.size() > bytes ? transcript.size() - bytes : 0);
}

std::string list_line(const std::string& name, const std::string& address) {
  char line[128];
  // "Smith, John" gets 29 blanks after it and "2:250/1" 13 before it: 40 + 20 columns and CRLF, 62
  // bytes. Longer fields widen the line.
  std::snprintf(line, sizeof line, "%-40s%20s\r\n", name.c_str(), address.c_str());
  return line;
}

std::string pvtlist_names(int count) {
  std::string text;
  // For i = 27 the line is "Given27 Surb27!1:1/28": 27 % 26 = 1 picks the b, and the number keeps
  // each name and address distinct.
  for (int i = 0; i < count; ++i)
    text += "Given" + std::to_string(i) + " Sur" + std::string(1, static_cast<char>('a' + i % 26)) +
            std::to_string(i) + "!1:1/" + std::to_string(i + 1) + "\r\n";
  return text;
}

}  // namespace talvens::test
