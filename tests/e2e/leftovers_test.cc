// What a run leaves behind: the spill files of a run that fails or is
// stopped go with it, the merge writes no list without every spill file the
// run made, a merged spill file that cannot be removed is reported, and a
// console whose reader has gone does not stop the list being built.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

const std::string PREVIOUS_LIST = list_line("Previous, List", "9:9/9");
constexpr int NAMES = 1500;

// `count` private-list lines, "Ann00001 Smith!2:1/1" on.
std::string private_names(int from, int count) {
  std::string text;
  char line[64];
  for (int i = from; i < from + count; ++i) {
    std::snprintf(line, sizeof line, "Ann%05d Smith!2:%d/%d\r\n", i, i % 300 + 1, i % 100 + 1);
    text += line;
  }
  return text;
}

// The list a run that read private_names(0, count) writes.
std::string listed_names(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char name[32], address[32];
    std::snprintf(name, sizeof name, "Smith, Ann%05d", i);
    std::snprintf(address, sizeof address, "2:%d/%d", i % 300 + 1, i % 100 + 1);
    text += list_line(name, address);
  }
  return text;
}

// A failure after the list has spilled, and a merged spill file that cannot
// be removed: the whole transcript, and the files left.
TEST(Leftovers, SpillFilesGoWithTheRunThatMadeThem) {
  static const struct {
    const char* what;
    const char* config;
    long remove;  // the removal that fails, or 0
    std::vector<std::string> answer;
    int code;     // 0: the list is written
    std::vector<std::string> spills_left;
  } cases[] = {
      {"a failure after two spills", "pvtlist p.txt\r\npvtlist gone.txt\r\noutfile out.lst\r\n",
       0,
       {"TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt",
        "TALVENS: Memory Full - Making Temp File", "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.000", "TALVENS: Memory Full - Making Temp File",
        "TALVENS: Memory Left: #", "TALVENS: Writing File $talven$.001",
"TALVENS: Private List: gone.txt",
        "TALVENS: Error: Unable To Open Private List gone.txt In Process Pvtlist"},
       22,
       {}},
      {"a merged spill file that cannot be removed", "pvtlist p.txt\r\noutfile out.lst\r\n", 1,
       {"TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt",
        "TALVENS: Memory Full - Making Temp File", "TALVENS: Memory Left: #",
        "TALVENS: Writing File $talven$.000", "TALVENS: Memory Full - Making Temp File",
        "TALVENS: Memory Left: #", "TALVENS: Writing File $talven$.001",
"TALVENS: Output File: out.lst",
        "TALVENS: Memory Left: #", "TALVENS: Memory Left: #", "TALVENS: Writing File $talven$.002",
        "TALVENS: Combining Files $talven$.000 $talven$.001 to $talven$.003",
        "TALVENS: Warning: Unable To Delete Temp File $talven$.000 In Merge Temps",
        "TALVENS: Combining Files $talven$.003 $talven$.002 to out.lst"},
       0,
       {"$talven$.000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::map<std::string, std::string> given = {
        {"t.cfg", c.config}, {"p.txt", private_names(0, NAMES)}, {"out.lst", PREVIOUS_LIST}};
    for (const auto& [name, bytes] : given) dir.write(name, bytes);
    // What its first spill leaves of a small ceiling: a few spills.
    RunResult run = run_in_child(dir.path(), {"t.cfg"}, [&] {
      set_memory_ceiling(60000);
      faults.remove = c.remove;
    });
    EXPECT_EQ(mask(run.transcript),
              banner() + lines(c.answer) +
                  (c.code == 0 ? success_tail() : failure_tail(c.code, "No such file or directory")));
    std::map<std::string, std::string> expected = given;
    if (c.code == 0) expected["out.lst"] = listed_names(NAMES);
    std::vector<std::string> spills_left;
    for (const auto& [name, bytes] : dir.files()) {
      if (name.rfind("$talven$.", 0) != 0) continue;
      spills_left.push_back(name);
      expected[name] = bytes;
    }
    EXPECT_EQ(spills_left, c.spills_left);
    EXPECT_EQ(dir.files(), expected);
  }
}

// The merge takes the spill files the run made: one that has gone from the
// directory (removed here while the run waits for the rest of its private
// list on a FIFO) stops it with code 33 before any list is written, and the
// run removes the spill files it still has.
TEST(Leftovers, TheMergeWritesNoListWithoutEverySpillFileTheRunMade) {
  ScratchDir dir, logs;
  dir.write("t.cfg", "pvtlist p.fifo\r\noutfile out.lst\r\n");
  dir.write("out.lst", PREVIOUS_LIST);
  ASSERT_EQ(mkfifo(dir.at("p.fifo").c_str(), 0600), 0);
  const std::string log = logs.at("log");
  const int pid = start_binary(TALVENS_286_BIN, dir.path(), {"t.cfg"}, log);
  const int fifo = open(dir.at("p.fifo").c_str(), O_WRONLY);  // once the run reads it
  ASSERT_GE(fifo, 0);
  const std::string names = private_names(0, 12000);
  ASSERT_EQ(write(fifo, names.data(), names.size()), static_cast<ssize_t>(names.size()));
  bool spilled = false;
  for (int i = 0; i < 60000 && !spilled; ++i) {
    spilled = dir.exists("$talven$.000");
    if (!spilled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(spilled);
  ASSERT_EQ(unlink(dir.at("$talven$.000").c_str()), 0);
  close(fifo);
  EXPECT_EQ(wait_for(pid), 1);

  std::string transcript;
  {
    ScratchDir copy;
    transcript = mask(run_binary("/bin/cat", copy.path(), {log}).transcript);
  }
  EXPECT_EQ(transcript, banner() + lines({
                                       "TALVENS: Private List: p.fifo",
                                       "TALVENS: Processing Private List: p.fifo",
                                       "TALVENS: Memory Full - Making Temp File",
                                       "TALVENS: Memory Left: #",
                                       "TALVENS: Writing File $talven$.000",
                                       "TALVENS: Output File: out.lst",
                                       "TALVENS: Memory Left: #",
                                       "TALVENS: Memory Left: #",
                                       "TALVENS: Writing File $talven$.001",
                                       "TALVENS: Error: No Files To Merge In Merge Temps",
                                   }) + failure_tail(33, "No such file or directory"));
  EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{
                             {"t.cfg", "pvtlist p.fifo\r\noutfile out.lst\r\n"},
                             {"out.lst", PREVIOUS_LIST}}));
}

// Runs `binary` in `dir` with its console into a pipe whose reader takes
// `wanted` lines and goes, as `| grep -m3` does: those lines and the run's
// status.
RunResult run_into_short_reader(const std::string& binary, const std::string& dir,
                                const std::vector<std::string>& args, int wanted) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(ends[1]);
  RunResult result;
  char byte;
  for (int seen = 0; seen < wanted && read(ends[0], &byte, 1) == 1;) {
    result.transcript += byte;
    if (byte == '\n') ++seen;
  }
  close(ends[0]);
  result.status = wait_for(pid);
  return result;
}

// The console's reader goes after three lines, long before the run ends (in
// debug mode it prints a few lines for every name): the run builds its list,
// spills and merges as it would, and ends with errorlevel 0.
TEST(Leftovers, AConsoleWhoseReaderHasGoneStopsNothing) {
  for (const char* binary : {TALVENS_BIN, TALVENS_286_BIN}) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    const std::map<std::string, std::string> given = {
        {"t.cfg", "debug on\r\npvtlist p.txt\r\noutfile out.lst\r\n"},
        {"p.txt", private_names(0, 12000)},
        {"out.lst", PREVIOUS_LIST}};
    for (const auto& [name, bytes] : given) dir.write(name, bytes);
    RunResult run = run_into_short_reader(binary, dir.path(), {"t.cfg"}, 3);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(mask(run.transcript), lines({"TALVENS: Builds User Lists From Squish Message Bases",
                                           "TALVENS: TALVENS 1.0 Copyright (c) 2026",
                                           "TALVENS: Compiled at #"}));
    std::map<std::string, std::string> expected = given;
    expected["out.lst"] = listed_names(12000);
    EXPECT_EQ(dir.files(), expected);
  }
}

}  // namespace
}  // namespace talvens::test
