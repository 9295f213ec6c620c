// Times commands side by side for bench/run_bench.sh: each round runs every
// command once, in turn, so that a burst of load on a shared machine falls on
// all of them alike instead of on one side of a ratio.
//
//   side_by_side RUNS SPEC
//
// SPEC holds a command a line: its label, the directory it runs in and its
// arguments, separated by tabs.  Each command runs once first (it must exit
// with 0; its output goes to /dev/null), then RUNS rounds are timed.
// Printed: "label min median" in seconds, a line for each command, in the
// order of SPEC.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct COMMAND {
  std::string label;
  std::string dir;
  std::vector<std::string> args;
  std::vector<double> seconds;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
    fields.push_back(line.substr(at, tab - at));
  fields.push_back(line.substr(at));
  return fields;
}

// Runs the command to its end: its exit status, or -1 when it could not be
// started or did not exit.
int run(const COMMAND& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: side_by_side RUNS SPEC\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::ifstream spec(argv[2]);
  std::vector<COMMAND> commands;
  for (std::string line; std::getline(spec, line);) {
    if (line.empty()) continue;
    std::vector<std::string> fields = split_tabs(line);
    if (fields.size() < 3) {
      std::fprintf(stderr, "side_by_side: a line needs a label, a directory and a command\n");
      return 2;
    }
    commands.push_back({fields[0], fields[1], {fields.begin() + 2, fields.end()}, {}});
  }
  for (const COMMAND& command : commands) {
    if (run(command) != 0) {
      std::fprintf(stderr, "side_by_side: %s failed\n", command.label.c_str());
      return 1;
    }
  }
  for (int round = 0; round < runs; ++round) {
    for (COMMAND& command : commands) {
      const auto start = std::chrono::steady_clock::now();
      const int status = run(command);
      const auto end = std::chrono::steady_clock::now();
      if (status != 0) {
        std::fprintf(stderr, "side_by_side: %s failed\n", command.label.c_str());
        return 1;
      }
      command.seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
  }
  for (COMMAND& command : commands) {
    std::vector<double>& t = command.seconds;
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    const double median = n == 0 ? 0 : n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    std::printf("%s %.4f %.4f\n", command.label.c_str(), n == 0 ? 0 : t[0], median);
  }
  return 0;
}
