// Nodelists as networks hand them out, read where they lie: a week's
// FidoNet diff, a small network's chain of diffs, its zipped and ARC lists,
// and a zipped FidoNet list; and talvens-286 over a zipped list with a diff.
// The real-data tests skip when the directory of real files is not there.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace talvens::test {
namespace {

namespace fs = std::filesystem;

const fs::path REALDATA = TALVENS_REALDATA_DIR;

bool missing(const std::vector<std::string>& files) {
  for (const std::string& file : files)
    if (!fs::is_regular_file(REALDATA / file)) return true;
  return false;
}

// Copies real files into `dir`, each modified `minute` minutes after the
// one before it, in the order given.
void copy_dated(const ScratchDir& dir, const std::vector<std::string>& files) {
  const auto start = fs::file_time_type::clock::now() - std::chrono::hours(24);
  int minute = 0;
  for (const std::string& file : files) {
    const std::string name = fs::path(file).filename().string();
    fs::copy_file(REALDATA / file, dir.at(name));
    fs::last_write_time(dir.at(name), start + std::chrono::minutes(++minute));
  }
}

RunResult run_config(const ScratchDir& dir, const std::string& config) {
  dir.write("talvens.cfg", config);
  return run_talvens(dir.path(), {"talvens.cfg"});
}

// The list a run over the one list `file` writes.
std::string list_of_alone(const std::string& file) {
  ScratchDir dir;
  copy_dated(dir, {file});
  RunResult run =
      run_config(dir, "nodelist " + fs::path(file).filename().string() + " 0 0 0\r\n");
  EXPECT_EQ(run.status, 0) << run.transcript;
  return dir.read("talvens.lst");
}

// The lines that follow the one naming the list, up to the first Processing
// line.
std::string after_list_line(const std::string& transcript) {
  const std::size_t at = transcript.find("TALVENS: Nodelist File Is: ");
  const std::size_t end = transcript.find("TALVENS: Processing", at);
  if (at == std::string::npos) return transcript;
  return transcript.substr(at, end - at);
}

TEST(Distribution, FidoNetListAndItsDiffWriteTheLaterList) {
  if (missing({"spool-nodepatch/NODELIST.362", "spool-nodepatch/NODEDIFF.003",
               "spool-nodepatch/NODELIST.003"}))
    GTEST_SKIP() << "no spool-nodepatch lists";
  ScratchDir dir;
  copy_dated(dir, {"spool-nodepatch/NODELIST.362", "spool-nodepatch/NODEDIFF.003"});
  RunResult run = run_config(dir, "nodediff NODEDIFF.*\r\nnodelist NODELIST.* 0 0 0\r\n");
  ASSERT_EQ(run.status, 0) << run.transcript;
  EXPECT_EQ(after_list_line(run.transcript),
            "TALVENS: Nodelist File Is: NODELIST.362\nTALVENS: Applied Nodediff NODEDIFF.003\n");
  EXPECT_EQ(dir.read("talvens.lst"), list_of_alone("spool-nodepatch/NODELIST.003"));
}

TEST(Distribution, ASmallNetworksChainOfDiffs) {
  if (missing({"tqwnet/TQWNET.093", "tqwnet/TQWNET.D35", "tqwnet/TQWNET.D42", "tqwnet/TQWNET.D63",
               "tqwnet/TQWNET.163"}))
    GTEST_SKIP() << "no tqwnet lists";
  {
    ScratchDir dir;
    copy_dated(dir, {"tqwnet/TQWNET.093", "tqwnet/TQWNET.D35", "tqwnet/TQWNET.D42",
                     "tqwnet/TQWNET.D63"});
    RunResult run = run_config(dir, "nodediff TQWNET.D*\r\nnodelist TQWNET.* 0 0 0\r\n");
    ASSERT_EQ(run.status, 0) << run.transcript;
    EXPECT_EQ(after_list_line(run.transcript),
              "TALVENS: Nodelist File Is: TQWNET.093\nTALVENS: Applied Nodediff TQWNET.D35\n"
              "TALVENS: Applied Nodediff TQWNET.D42\nTALVENS: Applied Nodediff TQWNET.D63\n");
    EXPECT_EQ(dir.read("talvens.lst"), list_of_alone("tqwnet/TQWNET.163"));
  }
  {
    // Without the first link nothing applies: the list is read as it is.
    ScratchDir dir;
    copy_dated(dir, {"tqwnet/TQWNET.093", "tqwnet/TQWNET.D42", "tqwnet/TQWNET.D63"});
    RunResult run = run_config(dir, "nodediff TQWNET.D*\r\nnodelist TQWNET.* 0 0 0\r\n");
    ASSERT_EQ(run.status, 0) << run.transcript;
    EXPECT_EQ(after_list_line(run.transcript), "TALVENS: Nodelist File Is: TQWNET.093\n");
    EXPECT_EQ(dir.read("talvens.lst"), list_of_alone("tqwnet/TQWNET.093"));
  }
}

TEST(Distribution, ArchivedListsWriteTheListsTheyHold) {
  const struct {
    const char* archive;
    const char* member;
    const char* plain;
  } cases[] = {
      {"tqwnet/archives/TQWNET.Z33", "tqwnet.233", "tqwnet/TQWNET.233"},
      {"tqwnet/archives/TQWNET.A02", "tqwnet.002", "tqwnet/archives/TQWNET.002"},
      {"mithgol-nodelist/nodelist.zip", "NODELIST.122", "mithgol-nodelist/NODELIST.122"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (missing({c.archive, c.plain})) continue;
    ScratchDir dir;
    copy_dated(dir, {c.archive});
    const std::string name = fs::path(c.archive).filename().string();
    RunResult run = run_config(dir, "nodelist " + name + " 0 0 0\r\n");
    ASSERT_EQ(run.status, 0) << run.transcript;
    EXPECT_EQ(after_list_line(run.transcript), "TALVENS: Nodelist File Is: " + name +
                                                   "\nTALVENS: Archive Member: " + c.member + "\n");
    EXPECT_EQ(dir.read("talvens.lst"), list_of_alone(c.plain));
  }
  // Beside the list it holds, the zip is the week's list only when it is
  // the newer: its name ends in no digits.
  if (missing({"mithgol-nodelist/nodelist.zip", "mithgol-nodelist/NODELIST.122"})) return;
  ScratchDir dir;
  copy_dated(dir, {"mithgol-nodelist/nodelist.zip", "mithgol-nodelist/NODELIST.122"});
  RunResult run = run_config(dir, "nodelist NODELIST.* 0 0 0\r\n");
  ASSERT_EQ(run.status, 0) << run.transcript;
  EXPECT_EQ(after_list_line(run.transcript), "TALVENS: Nodelist File Is: NODELIST.122\n");
}

// The 286 build reads a zipped FidoNet list and applies its diff within its
// 512 KiB: its list is talvens' own.
TEST(Distribution, TheSmallBuildReadsAZippedListWithItsDiff) {
  if (missing({"spool-nodepatch/NODELIST.362", "spool-nodepatch/NODEDIFF.003"}))
    GTEST_SKIP() << "no spool-nodepatch lists";
  if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zip";
  std::string lists[2];
  for (int small = 0; small < 2; ++small) {
    SCOPED_TRACE(small ? "talvens-286" : "talvens");
    ScratchDir dir;
    copy_dated(dir, {"spool-nodepatch/NODELIST.362"});
    ASSERT_EQ(std::system(("cd '" + dir.path() +
                           "' && zip -q -X NODELIST.Z62 NODELIST.362 && rm NODELIST.362")
                              .c_str()),
              0);
    copy_dated(dir, {"spool-nodepatch/NODEDIFF.003"});
    dir.write("talvens.cfg", "nodediff NODEDIFF.*\r\nnodelist NODELIST.* 0 0 0\r\n");
    RunResult run = small ? run_talvens_286(dir.path(), {"talvens.cfg"})
                          : run_talvens(dir.path(), {"talvens.cfg"});
    ASSERT_EQ(run.status, 0) << run.transcript;
    EXPECT_EQ(after_list_line(run.transcript),
              "TALVENS: Nodelist File Is: NODELIST.Z62\nTALVENS: Archive Member: NODELIST.362\n"
              "TALVENS: Applied Nodediff NODEDIFF.003\n");
    lists[small] = dir.read("talvens.lst");
  }
  EXPECT_FALSE(lists[0].empty());
  EXPECT_EQ(lists[0], lists[1]);
}

}  // namespace
}  // namespace talvens::test
