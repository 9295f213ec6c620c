// The manual page's nightly setup, followed as written: its blocks are read
// from the page itself (the roff comments "nightly: setup", "config", "job"
// and "cron" mark them), the setup is run as root and the cron line's
// command as the cron line's user, night after night, in a throwaway root.
// The page's absolute paths are moved under that root and its user `ftn`
// becomes a user id nothing else uses; nothing else of the commands is
// changed.  Needs root, to be another user; skipped otherwise.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace talvens::test {
namespace {

// The text of the .EX block after the roff comment `.\" nightly: NAME`,
// its roff escapes undone; fails the test on an escape it cannot read.
std::string manual_block(const std::string& page, const std::string& name) {
  const std::string marker = ".\\\" nightly: " + name + "\n.EX\n";
  const std::size_t at = page.find(marker);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no block " << name << " in the manual page";
    return "";
  }
  const std::size_t begin = at + marker.size();
  const std::size_t end = page.find(".EE\n", begin);
  std::string roff = page.substr(begin, end - begin);
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\') {
      text += roff[i];
      continue;
    }
    const char next = i + 1 < roff.size() ? roff[i + 1] : '\0';
    ++i;
    if (next == '-') {
      text += '-';
    } else if (next == 'e') {
      text += '\\';
    } else if (next != '&') {
      ADD_FAILURE() << "a roff escape \\" << next << " in block " << name;
    }
  }
  return text;
}

// A user and group id that no account has.
bool unused_ids(uid_t& uid, gid_t& gid) {
  for (unsigned id = 61000; id > 60000; --id) {
    if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) {
      uid = id;
      gid = id;
      return true;
    }
  }
  return false;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Runs `command` with /bin/sh, as root (uid 0) or as the given user with no
// other groups, in the environment cron gives a job.
int run_shell(const std::string& command, const std::string& root, uid_t uid, gid_t gid) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    }
    if (chdir(root.c_str()) != 0) _exit(126);
    const std::string path = "PATH=" + root + "/usr/bin:/usr/bin:/bin";
    const std::string home = "HOME=" + root;
    const char* env[] = {path.c_str(), home.c_str(), "SHELL=/bin/sh", "LOGNAME=ftn", nullptr};
    execle("/bin/sh", "sh", "-e", "-c", command.c_str(), static_cast<char*>(nullptr), env);
    _exit(127);
  }
  return wait_for(pid);
}

struct OWNER {
  uid_t uid;
  gid_t gid;
};
OWNER owner_of(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  return {info.st_uid, info.st_gid};
}

TEST(ManualNightly, TheNightlySetupWorksFromTheFirstNightAsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the job as another user";
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(unused_ids(uid, gid));

  std::ifstream page_file(std::string(TALVENS_SOURCE_DIR) + "/man/talvens.1");
  std::stringstream page;
  page << page_file.rdbuf();
  ScratchDir dir;
  const std::string R = dir.path();
  ASSERT_EQ(chmod(R.c_str(), 0755), 0);
  // The page's paths under the throwaway root, its user as the unused ids.
  auto place = [&](std::string text) {
    for (const char* prefix : {"/etc/ftn", "/var/lib/ftn", "/var/spool/ftn", "/usr/local/sbin"})
      replace_all(text, prefix, R + prefix);
    replace_all(text, "ftn:ftn", std::to_string(uid) + ":" + std::to_string(gid));
    return text;
  };
  const std::string setup = place(manual_block(page.str(), "setup"));
  const std::string config = place(manual_block(page.str(), "config"));
  const std::string job = place(manual_block(page.str(), "job"));
  std::istringstream cron_line(manual_block(page.str(), "cron"));
  std::string field, user, command;
  for (int i = 0; i < 5; ++i) cron_line >> field;  // the time
  cron_line >> user;
  std::getline(cron_line >> std::ws, command);
  ASSERT_EQ(user, "ftn");
  command = place(command);
  ASSERT_FALSE(setup.empty() || config.empty() || job.empty() || command.empty());

  // What the system offers the job: the program and a mail command, whose
  // messages land in a file.
  dir.write("usr/bin/mail", "#!/bin/sh\n{ echo \"mail $*\"; cat; } >> " + R + "/var/mail/sysop\n");
  ASSERT_EQ(chmod((R + "/usr/bin/mail").c_str(), 0755), 0);
  std::filesystem::copy_file(TALVENS_BIN, R + "/usr/bin/talvens");
  ASSERT_EQ(chmod((R + "/usr/bin/talvens").c_str(), 0755), 0);
  dir.write("var/mail/.keep", "");
  ASSERT_EQ(chmod((R + "/var/mail").c_str(), 01777), 0);

  // As root, before the first night: the setup, then the configuration and
  // the job saved where the page says.
  ASSERT_EQ(run_shell(setup, R, 0, 0), 0);
  dir.write("etc/ftn/talvens.cfg", config);
  dir.write("usr/local/sbin/userlist.sh", job);

  const std::string list = R + "/var/lib/ftn/userlist/talvens.lst";
  auto log_of_night = [&](const std::vector<std::string>& old_list,
                          const std::vector<std::string>& end) {
    std::vector<std::string> log = {
        "TALVENS: Output File: " + list,
        "TALVENS: Current Address: 2:250/1",
        "TALVENS: Buffering is ON",
        "TALVENS: Old List: " + list,
    };
    log.insert(log.end(), old_list.begin(), old_list.end());
    const std::vector<std::string> sources = {
        "TALVENS: Squish Spec: " + R + "/var/spool/ftn/msgbase/*.sqd",
        "TALVENS: Processing Filespec " + R + "/var/spool/ftn/msgbase/*.sqd",
        "TALVENS: Fido Directory: " + R + "/var/spool/ftn/netmail/",
        "TALVENS: Processing Fido Files " + R + "/var/spool/ftn/netmail/*.msg",
        "TALVENS: JAM Spec: " + R + "/var/spool/ftn/jam/*.jhr",
        "TALVENS: Processing Filespec " + R + "/var/spool/ftn/jam/*.jhr",
        "TALVENS: Nodediff Spec: " + R + "/var/spool/ftn/inbound/nodediff.*",
        "TALVENS: Nodelist: " + R + "/var/lib/ftn/nodelist/nodelist.*",
        "TALVENS: Using Zone: 2 Region: 0 Net: 0",
        "TALVENS: Nodelist Spec: " + R + "/var/lib/ftn/nodelist/nodelist.*",
        "TALVENS: Unable To Find " + R + "/var/lib/ftn/nodelist/nodelist.*",
        "TALVENS: Pointlist: " + R + "/var/lib/ftn/nodelist/pnt*.ndl",
        "TALVENS: Processing Filespec " + R + "/var/lib/ftn/nodelist/pnt*.ndl",
        "TALVENS: Private List: " + R + "/etc/ftn/private.lst",
        "TALVENS: Processing Private List: " + R + "/etc/ftn/private.lst",
        "TALVENS: Exclude List: " + R + "/etc/ftn/exclude.lst",
        "TALVENS: Processing Exclude List: " + R + "/etc/ftn/exclude.lst",
        "TALVENS: Memory Left: #",
    };
    log.insert(log.end(), sources.begin(), sources.end());
    log.insert(log.end(), end.begin(), end.end());
    return banner() + lines(log);
  };
  const std::vector<std::string> not_found = {"TALVENS: Warning: Old List " + list +
                                              " Not Found, Nothing Carried Forward"};
  const std::vector<std::string> carried = {"TALVENS: Processing Fido List: " + list};
  const std::vector<std::string> complete = {"TALVENS: Writing File " + list,
                                             "TALVENS: Excluded Entries: 0",
                                             "TALVENS: Succesful Completion Of Program",
                                             "TALVENS: Exiting with errorlevel 0"};
  // Every file of the root but the programs the test put there.
  auto files_left = [&] {
    std::map<std::string, std::string> files = dir.files();
    files.erase("usr/bin/talvens");
    files.erase("usr/bin/mail");
    files.erase("var/mail/.keep");
    return files;
  };
  std::map<std::string, std::string> expected = {
      {"etc/ftn/talvens.cfg", config},
      {"etc/ftn/private.lst", ""},
      {"etc/ftn/exclude.lst", ""},
      {"usr/local/sbin/userlist.sh", job},
  };

  // The first night: no old list, nothing to list.  No list is left, none
  // handed on, no mail.
  ASSERT_EQ(run_shell(command, R, uid, gid), 0);
  std::vector<std::string> empty_end = complete;
  empty_end.insert(empty_end.begin() + 1,
                   "TALVENS: Warning: Nothing Written To File " + list + ", Deleting");
  const std::string first_log = log_of_night(not_found, empty_end);
  EXPECT_EQ(mask(dir.read("var/lib/ftn/userlist/talvens.log")), first_log);
  expected["var/lib/ftn/userlist/talvens.log"] = dir.read("var/lib/ftn/userlist/talvens.log");
  EXPECT_EQ(files_left(), expected);

  // The second night, after the sysop wrote a name into the private list:
  // again no old list; the list is written and handed on.
  dir.write("etc/ftn/private.lst", "John Smith!2:250/10\n");
  expected["etc/ftn/private.lst"] = "John Smith!2:250/10\n";
  ASSERT_EQ(run_shell(command, R, uid, gid), 0);
  EXPECT_EQ(mask(dir.read("var/lib/ftn/userlist/talvens.log")), log_of_night(not_found, complete));
  const std::string second = list_line("Smith, John", "2:250/10");
  expected["var/lib/ftn/userlist/talvens.log"] = dir.read("var/lib/ftn/userlist/talvens.log");
  expected["var/lib/ftn/userlist/talvens.lst"] = second;
  expected["var/spool/ftn/files/talvens.lst"] = second;
  EXPECT_EQ(files_left(), expected);
  EXPECT_EQ(owner_of(list).uid, uid);

  // The third night: the old list carries John Smith forward, though the
  // private list now names only Ann Able, and is replaced by the new one.
  dir.write("etc/ftn/private.lst", "Ann Able!2:250/20\n");
  expected["etc/ftn/private.lst"] = "Ann Able!2:250/20\n";
  ASSERT_EQ(run_shell(command, R, uid, gid), 0);
  EXPECT_EQ(mask(dir.read("var/lib/ftn/userlist/talvens.log")), log_of_night(carried, complete));
  const std::string third = list_line("Able, Ann", "2:250/20") + second;
  expected["var/lib/ftn/userlist/talvens.log"] = dir.read("var/lib/ftn/userlist/talvens.log");
  expected["var/lib/ftn/userlist/talvens.lst"] = third;
  expected["var/spool/ftn/files/talvens.lst"] = third;
  EXPECT_EQ(files_left(), expected);
  EXPECT_EQ(owner_of(list).uid, uid);
  EXPECT_FALSE(dir.exists("var/mail/sysop"));

  // The trap the page warns of: a list root made (as the old page's touch
  // did) that the job's user may not write is refused when it is to be
  // written, the sysop is mailed, and the list stays as it was.
  ASSERT_EQ(chown(list.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  EXPECT_EQ(run_shell(command, R, uid, gid), 0);  // the job itself ends well: it mailed
  const std::string refused_log =
      log_of_night(carried, {"TALVENS: Error: Unable To Open File " + list + " In Write File",
                             "TALVENS: Abnormal Exit Code 48",
                             "TALVENS: This May Be A Result Of The Following DOS Error",
                             "TALVENS: Dos Error: Permission denied",
                             "TALVENS: Exiting with errorlevel 1"});
  EXPECT_EQ(mask(dir.read("var/lib/ftn/userlist/talvens.log")), refused_log);
  expected["var/lib/ftn/userlist/talvens.log"] = dir.read("var/lib/ftn/userlist/talvens.log");
  expected["var/mail/sysop"] = "mail -s talvens failed sysop\n"
                               "TALVENS: Error: Unable To Open File " + list + " In Write File\n"
                               "TALVENS: Abnormal Exit Code 48\n"
                               "TALVENS: This May Be A Result Of The Following DOS Error\n"
                               "TALVENS: Dos Error: Permission denied\n";
  EXPECT_EQ(files_left(), expected);
  EXPECT_EQ(owner_of(list).uid, 0u);
}

}  // namespace
}  // namespace talvens::test
