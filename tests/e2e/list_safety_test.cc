// Nothing lost, nothing clobbered: a device or FIFO named as the output is
// written where it is, a second run in the same directory is turned away, an
// output that is one of the run's inputs is refused, a stopped run leaves
// the previous list, and a list that replaces another is on the disk before
// it takes its place.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

const std::string PREVIOUS_LIST = list_line("Previous, List", "9:9/9");

// `count` private-list lines of distinct names, `tag` in each.
std::string private_names(int count, const std::string& tag) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "Given" + tag + std::to_string(i) + " Sur" + std::string(1, static_cast<char>('a' + i % 26)) +
            std::to_string(i) + "!1:" + std::to_string(1 + i % 300) + "/" + std::to_string(i % 30000) +
            "\r\n";
  return text;
}

// The list a lone, unhindered run writes from `files`.
std::string list_of(const std::map<std::string, std::string>& files) {
  ScratchDir dir;
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0) << run.transcript;
  return dir.read("out.lst");
}

// The regular files of `dir` without the spill files a failed run leaves.
std::map<std::string, std::string> files_but_spills(const ScratchDir& dir) {
  std::map<std::string, std::string> files = dir.files();
  std::erase_if(files, [](const auto& file) { return file.first.rfind("$talven$.", 0) == 0; });
  return files;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- Devices and FIFOs

enum TARGET { NULL_DEVICE, FULL_DEVICE, FIFO, CONSOLE };

// A device node like /dev/null or /dev/full in `dir`, made when the test
// runs as root on a file system that allows devices; else the system's own,
// which a run that is not root could not replace.
std::string device_node(const ScratchDir& dir, const char* name, unsigned minor) {
  const std::string system = std::string("/dev/") + name;
  if (geteuid() != 0) {
    std::printf("not root: the system's %s stands for a node of the test's own\n", system.c_str());
    return system;
  }
  if (mknod(dir.at(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return system;
  int fd = open(dir.at(name).c_str(), O_WRONLY);
  if (fd < 0) {  // a file system mounted nodev
    unlink(dir.at(name).c_str());
    return system;
  }
  close(fd);
  return name;
}

TEST(ListSafety, DevicesAndFifosAreWrittenWhereTheyAre) {
  static const struct {
    const char* what;
    TARGET target;
    int names;
    int code;  // 0: success
  } cases[] = {
      {"a node like /dev/null: a dry run", NULL_DEVICE, 2, 0},
      {"an empty list into a node like /dev/null", NULL_DEVICE, 0, 0},
      {"a node like /dev/full", FULL_DEVICE, 2, 50},
      {"a FIFO", FIFO, 2, 0},
      {"an empty list into a FIFO", FIFO, 0, 0},
      {"standard output, sent to a log", CONSOLE, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir, logs;
    std::string outfile;
    struct stat before {};
    switch (c.target) {
      case NULL_DEVICE: outfile = device_node(dir, "null", 3); break;
      case FULL_DEVICE: outfile = device_node(dir, "full", 7); break;
      case FIFO:
        outfile = "fifo";
        ASSERT_EQ(mkfifo(dir.at(outfile).c_str(), 0644), 0);
        break;
      case CONSOLE: outfile = "/dev/stdout"; break;
    }
    const std::string node = outfile[0] == '/' ? outfile : dir.at(outfile);
    ASSERT_EQ(stat(node.c_str(), &before), 0);
    const std::map<std::string, std::string> files = {
        {"t.cfg", "pvtlist p.txt\r\noutfile " + outfile + "\r\n"},
        {"p.txt", private_names(c.names, "")}};
    for (const auto& [name, bytes] : files) dir.write(name, bytes);

    // The run is read from as it goes, so that a FIFO never fills.
    const std::string log = logs.at("log");
    int fifo = c.target == FIFO ? open(node.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    int pid = start_binary(TALVENS_BIN, dir.path(), {"t.cfg"}, log);
    std::string received;
    int status = -1;
    for (bool ended = false;;) {
      char chunk[4096];
      ssize_t n = fifo >= 0 ? read(fifo, chunk, sizeof chunk) : 0;
      if (n > 0) {
        received.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (ended) break;
      int wait_status = 0;
      if (waitpid(pid, &wait_status, WNOHANG) == pid) {
        ended = true;
        status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        continue;  // one more read for what is left in the FIFO
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fifo >= 0) close(fifo);

    const std::string list =
        c.names == 0 ? "" : list_line("Sura0, Given0", "1:1/0") + list_line("Surb1, Given1", "1:2/1");
    std::vector<std::string> expected = {
        "TALVENS: Private List: p.txt", "TALVENS: Processing Private List: p.txt",
        "TALVENS: Output File: " + outfile, "TALVENS: Memory Left: #",
        "TALVENS: Writing File " + outfile};
    if (c.names == 0) expected.push_back("TALVENS: Warning: Nothing Written To File " + outfile + ", Deleting");
    std::string transcript = banner() + lines(expected);
    if (c.target == CONSOLE) transcript += list;  // the list goes into the log, in its place
    if (c.code == 0) {
      transcript += success_tail();
    } else {
      transcript += lines({"TALVENS: Error: Unable To Close File " + outfile + " In Write File"}) +
                    failure_tail(c.code, "No space left on device");
    }
    EXPECT_EQ(status, c.code == 0 ? 0 : 1);
    EXPECT_EQ(mask(read_file(log)), transcript);
    if (c.target == FIFO) {
      EXPECT_EQ(received, list);
    }

    struct stat after {};
    ASSERT_EQ(stat(node.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dir.files(), files);  // no file in the node's place, nothing left beside it
  }
}

// ---- One run per directory

TEST(ListSafety, SecondRunInTheDirectoryEndsAtOnceWithCode53) {
  // Enough names for talvens-286 to spill and merge.
  const std::map<std::string, std::string> sources[] = {
      {{"t.cfg", "pvtlist a.txt\r\noutfile out.lst\r\n"}, {"a.txt", private_names(80000, "a")}},
      {{"t.cfg", "pvtlist b.txt\r\noutfile out.lst\r\n"}, {"b.txt", private_names(80000, "b")}},
  };
  const std::string own_list[] = {list_of(sources[0]), list_of(sources[1])};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir, logs;
    // The two runs read different configurations: the first and the second
    // are each started with their own.
    dir.write("a.cfg", sources[0].at("t.cfg"));
    dir.write("b.cfg", sources[1].at("t.cfg"));
    dir.write("a.txt", sources[0].at("a.txt"));
    dir.write("b.txt", sources[1].at("b.txt"));
    const auto given = dir.files();
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const int pids[] = {
        start_binary(TALVENS_286_BIN, dir.path(), {"a.cfg"}, logs.at("a"), gate[0]),
        start_binary(TALVENS_286_BIN, dir.path(), {"b.cfg"}, logs.at("b"), gate[0])};
    ASSERT_EQ(write(gate[1], "go", 2), 2);  // both at once
    close(gate[0]);
    close(gate[1]);
    const int status[] = {wait_for(pids[0]), wait_for(pids[1])};
    const std::string transcript[] = {mask(logs.read("a")), mask(logs.read("b"))};

    ASSERT_EQ(status[0] + status[1], 1) << transcript[0] << transcript[1];
    const int winner = status[0] == 0 ? 0 : 1;
    EXPECT_EQ(transcript[1 - winner],
              banner() + lines({"TALVENS: Error: Another Run Is Using This Directory"}) +
                  failure_tail(53, "Resource temporarily unavailable"));
    EXPECT_TRUE(transcript[winner].ends_with(success_tail()));
    EXPECT_NE(transcript[winner].find("TALVENS: Combining Files"), std::string::npos);
    auto expected = given;
    expected["out.lst"] = own_list[winner];
    EXPECT_EQ(dir.files(), expected);
  }
}

// ---- An output that is an input

TEST(ListSafety, OutputThatIsAnInputIsRefusedAndEveryFileStaysAsItWas) {
  const std::string nodelist =
      "Zone,1,Z,L,Zed_One,-,300,\r\nHost,100,N,L,Hal_Host,-,300,\r\n,1,N,L,Nan_Node,-,300,\r\n";
  static const struct {
    const char* what;
    std::string config;
    std::uint64_t ceiling;  // 0: the machine's
    std::vector<std::string> tail;  // the console from the last "Output File" line on
  } cases[] = {
      {"the private list, named in another case",
       "pvtlist private.lst\r\noutfile PRIVATE.LST\r\n",
       0,
       {"TALVENS: Output File: PRIVATE.LST", "TALVENS: Memory Left: #",
        "TALVENS: Error: Output File PRIVATE.LST Is Input File private.lst"}},
      {"the configuration",
       "pvtlist private.lst\r\noutfile t.cfg\r\n",
       0,
       {"TALVENS: Output File: t.cfg", "TALVENS: Memory Left: #",
        "TALVENS: Error: Output File t.cfg Is Input File t.cfg"}},
      {"the nodelist",
       "nodelist NODELIST.* 0 0 0\r\noutfile nodelist.001\r\n",
       0,
       {"TALVENS: Output File: nodelist.001", "TALVENS: Memory Left: #",
        "TALVENS: Error: Output File nodelist.001 Is Input File NODELIST.001"}},
      {"a symbolic link to the private list",
       "pvtlist private.lst\r\noutfile link.lst\r\n",
       0,
       {"TALVENS: Output File: link.lst", "TALVENS: Memory Left: #",
        "TALVENS: Error: Output File link.lst Is Input File private.lst"}},
      {"the private list, as the merge's output",
       "pvtlist private.lst\r\noutfile private.lst\r\n",
       60000,
       {"TALVENS: Combining Files $talven$.000 $talven$.001 to private.lst",
        "TALVENS: Error: Output File private.lst Is Input File private.lst"}},
      {"the private list, as the copy of the only spill file",
       "pvtlist private.lst\r\noutfile private.lst\r\n",
       20000,
       {"TALVENS: Warning: Not Enough Files To Merge In Merge Temps",
        "TALVENS: Error: Output File private.lst Is Input File private.lst"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("t.cfg", c.config);
    dir.write("private.lst", private_names(c.ceiling == 20000 ? 1 : 800, ""));
    dir.write("NODELIST.001", nodelist);
    ASSERT_EQ(symlink("private.lst", dir.at("link.lst").c_str()), 0);
    const auto given = dir.files();
    RunResult run = run_in_child(dir.path(), {"t.cfg"}, [&] {
      if (c.ceiling != 0) set_memory_ceiling(c.ceiling);
    });
    EXPECT_EQ(run.status, 1);
    const std::string tail = lines(c.tail) + failure_tail(54, "No such file or directory");
    EXPECT_TRUE(mask(run.transcript).ends_with(tail)) << run.transcript;
    EXPECT_EQ(files_but_spills(dir), given);
  }
}

TEST(ListSafety, TheOldListMayBeTheOutput) {
  ScratchDir dir;
  dir.write("t.cfg", "oldlist talvens.lst\r\npvtlist p.txt\r\n");
  dir.write("TALVENS.LST", PREVIOUS_LIST);
  dir.write("p.txt", "Al Adams!1:1/1\r\n");
  RunResult run = run_talvens(dir.path(), {"t.cfg"});
  EXPECT_EQ(run.status, 0) << run.transcript;
  EXPECT_EQ(dir.read("TALVENS.LST"), list_line("Adams, Al", "1:1/1") + PREVIOUS_LIST);
}

// ---- Signals

// Waits until the file `log` holds `text`; false after 60 seconds.
bool wait_for_text(const std::string& log, const std::string& text) {
  for (int i = 0; i < 60000; ++i) {
    if (read_file(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ListSafety, StoppedRunLeavesThePreviousListAndNoTemporaryFile) {
  static const struct {
    const char* what;
    int signal_number;
    const char* binary;
    int names;
    const char* when;  // the console line after which the signal comes
    const char* dos_error;
  } cases[] = {
      {"SIGTERM while the list is written", SIGTERM, TALVENS_BIN, 300000,
       "TALVENS: Writing File out.lst\n", "No such file or directory"},
      {"SIGHUP while the list is written", SIGHUP, TALVENS_BIN, 300000,
       "TALVENS: Writing File out.lst\n", "No such file or directory"},
      {"SIGINT while spill files are merged", SIGINT, TALVENS_286_BIN, 80000,
       "TALVENS: Combining Files", "No such file or directory"},
      {"SIGKILL while the list is written", SIGKILL, TALVENS_BIN, 300000,
       "TALVENS: Writing File out.lst\n", nullptr},
      {"SIGKILL while spill files are merged", SIGKILL, TALVENS_286_BIN, 80000,
       "TALVENS: Combining Files", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir, logs;
    const std::map<std::string, std::string> files = {
        {"t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n"},
        {"p.txt", private_names(c.names, "")},
        {"out.lst", PREVIOUS_LIST}};
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
    const std::string log = logs.at("log");
    int pid = start_binary(c.binary, dir.path(), {"t.cfg"}, log);
    ASSERT_TRUE(wait_for_text(log, c.when));
    kill(pid, c.signal_number);
    const int status = wait_for(pid);
    const std::string transcript = read_file(log);

    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), '\n');  // the log ends with a whole line
    if (c.signal_number == SIGKILL) {
      EXPECT_EQ(status, 128 + SIGKILL);
      // A named temporary file, where the file system has no unnamed ones,
      // goes at the next start; spill files stop it.
      const RunResult next = run_talvens(dir.path(), {"missing.cfg"});
      EXPECT_EQ(next.status, 1);
      if (c.binary == std::string(TALVENS_286_BIN)) {
        EXPECT_NE(next.transcript.find("TALVENS: Error: Temp Files Exist"), std::string::npos);
      } else {
        EXPECT_TRUE(transcript.ends_with(c.when)) << transcript;
      }
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(mask(transcript)
                      .ends_with(lines({"TALVENS: Error: Stopped By Signal " +
                                        std::to_string(c.signal_number)}) +
                                 failure_tail(55, c.dos_error)))
          << transcript;
    }
    // The previous list and every input as they were; the spill files of a
    // stopped run are gone with it, and only a kill leaves them, to stop
    // the next run.
    EXPECT_EQ(files_but_spills(dir), files);
    if (c.signal_number == SIGKILL && c.binary == std::string(TALVENS_286_BIN)) {
      EXPECT_NE(dir.files().size(), files.size());
    } else {
      EXPECT_EQ(dir.files(), files);
    }
  }
}

// Where the file system has no unnamed files, a run that is killed leaves
// its named temporary file; the next run removes it from the current
// directory at its start and from a directory it writes in, but never one
// whose process still runs or that a process holds.
TEST(ListSafety, TemporaryFilesOfRunsThatAreGoneAreRemovedAtTheNextStart) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(wait_for(gone), 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  ScratchDir dir;
  const std::map<std::string, std::string> kept = {
      {"t.cfg", "pvtlist p.txt\r\noutfile sub/out.lst\r\n"},
      {"p.txt", "Al Adams!1:1/1\r\n"},
      {".talvens-" + alive + "-1.tmp", "a running writer's"},
      {".talvens-" + dead + "-3.tmp", "held by a running process"},
      {".talvens-notours.tmp", "not of our naming"},
      {"other/.talvens-" + dead + "-4.tmp", "in a directory the run does not write in"},
  };
  for (const auto& [name, bytes] : kept) dir.write(name, bytes);
  dir.write(".talvens-" + dead + "-1.tmp", "left by a killed run");
  dir.write("sub/.talvens-" + dead + "-2.tmp", "left beside the list");
  int held = open(dir.at(".talvens-" + dead + "-3.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult run = run_in_child(dir.path(), {"t.cfg"}, [] { faults.named_temporaries = true; });
  close(held);
  EXPECT_EQ(run.status, 0) << run.transcript;
  auto expected = kept;
  expected["sub/out.lst"] = list_line("Adams, Al", "1:1/1");
  EXPECT_EQ(dir.files(), expected);
}

// As under nohup: a run started with SIGHUP ignored is not stopped by it.
// The private list is a FIFO, so that the signal comes while the run waits
// for its names.
TEST(ListSafety, SignalStartedIgnoredStaysIgnored) {
  ScratchDir dir, logs;
  dir.write("t.cfg", "pvtlist p.fifo\r\noutfile out.lst\r\n");
  ASSERT_EQ(mkfifo(dir.at("p.fifo").c_str(), 0644), 0);
  int names = open(dir.at("p.fifo").c_str(), O_RDWR | O_CLOEXEC);  // does not wait for a reader
  ASSERT_GE(names, 0);
  const std::string log = logs.at("log");
  auto* before = signal(SIGHUP, SIG_IGN);
  int pid = start_binary(TALVENS_BIN, dir.path(), {"t.cfg"}, log);
  signal(SIGHUP, before);
  ASSERT_TRUE(wait_for_text(log, "TALVENS: Processing Private List: p.fifo\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into its read
  kill(pid, SIGHUP);
  const std::string text = "Al Adams!1:1/1\r\n";
  ASSERT_EQ(write(names, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(names);
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_TRUE(read_file(log).ends_with(success_tail())) << read_file(log);
  EXPECT_EQ(dir.read("out.lst"), list_line("Adams, Al", "1:1/1"));
}

// ---- Power cuts

// Under strace: the temporary file is flushed to the disk before it is
// renamed over the previous list, and the directory after.
TEST(ListSafety, ReplacementIsFlushedToTheDiskBeforeAndAfterTheRename) {
  std::string strace;
  for (const char* path : {"/usr/bin/strace", "/bin/strace"})
    if (access(path, X_OK) == 0) strace = path;
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir, logs;
  dir.write("t.cfg", "pvtlist p.txt\r\noutfile out.lst\r\n");
  dir.write("p.txt", "Al Adams!1:1/1\r\n");
  dir.write("out.lst", PREVIOUS_LIST);
  const std::string trace = logs.at("trace");
  RunResult run = run_binary(strace, dir.path(),
                             {"-f", "-o", trace, "-e", "trace=openat,fsync,rename,renameat,renameat2",
                              // The leak checker of a sanitized build cannot run under a tracer.
                              "-E", "ASAN_OPTIONS=detect_leaks=0", TALVENS_BIN, "t.cfg"});
  std::vector<std::string> calls;
  std::istringstream text(read_file(trace));
  for (std::string line; std::getline(text, line);) {
    std::size_t start = line.find_first_not_of("0123456789 ");  // the process id
    if (start != std::string::npos) calls.push_back(line.substr(start));
  }
  if (run.status != 0 || calls.empty()) GTEST_SKIP() << "strace cannot trace here: " << run.transcript;
  ASSERT_EQ(dir.read("out.lst"), list_line("Adams, Al", "1:1/1"));

  // The file written: opened O_TMPFILE or as ".talvens-...", its descriptor.
  auto descriptor = [](const std::string& call) {
    std::size_t eq = call.rfind("= ");
    return eq == std::string::npos ? std::string() : call.substr(eq + 2);
  };
  std::size_t rename_at = calls.size(), file_fsync = calls.size(), dir_fsync = calls.size();
  std::string file_fd, dir_fd;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& call = calls[i];
    if (call.starts_with("openat(") &&
        (call.find("O_TMPFILE") != std::string::npos || call.find("\".talvens-") != std::string::npos))
      file_fd = descriptor(call);
    if (call.starts_with("fsync(" + file_fd + ")") && !file_fd.empty() && rename_at == calls.size())
      file_fsync = i;
    if (call.starts_with("rename") && call.find("\"out.lst\"") != std::string::npos) rename_at = i;
    if (rename_at < i && call.starts_with("openat(AT_FDCWD, \".\", O_RDONLY") &&
        call.find("O_DIRECTORY") != std::string::npos)
      dir_fd = descriptor(call);
    if (rename_at < i && !dir_fd.empty() && call.starts_with("fsync(" + dir_fd + ")")) dir_fsync = i;
  }
  std::string all;
  for (const std::string& call : calls) all += call + "\n";
  EXPECT_LT(file_fsync, rename_at) << all;
  EXPECT_LT(rename_at, dir_fsync) << all;
  EXPECT_LT(dir_fsync, calls.size()) << all;
}

}  // namespace
}  // namespace talvens::test
