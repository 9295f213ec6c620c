// The Fido scanner: whole runs over *.MSG directories, the size limits, the
// joined paths, and files cut at every length.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "msgbase/fixtures.h"
#include "msgbase/msgbase.h"
#include "msgbase/scan_runs.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

// The address fields of the header stay zero here, so the address a test expects in the list has
// to come from the MSGID in `control` or from an Origin line in `body`.
MESSAGE message(const std::string& from, const std::string& control, const std::string& body) {
  MESSAGE m;
  m.from = from;
  m.to = "Sysop";
  m.subject = "Netmail";
  m.control = control;
  m.body = body;
  return m;
}

// A message file of exactly `size` bytes: the message, zero-padded.
std::string sized(const MESSAGE& m, std::size_t size) {
  std::string bytes = fido_message(m);
  // The resize cuts as well as pads. A size below the message's own length drops its tail, so 190
  // leaves the bare header and 100 ends inside the subject field.
  bytes.resize(size, '\0');
  return bytes;
}

// Files 1, 2, 10 and 11 give the four list lines. Files 12 to 16 match the search too but must add
// nothing to the list and leave the run successful. The list is ordered by the reversed names, not
// by file number.
TEST(FidoRun, MessageFilesOfADirectoryFillTheList) {
  ScratchDir dir;
  // The parameter ends in a backslash while the files are written under netmail/, so the run also
  // shows that both separators reach the same directory. The console lines keep the backslash as
  // it was given.
  dir.write("talvens.cfg", "fido netmail\\\r\n");
  dir.write("netmail/1.msg",
            fido_message(message("Ann Able", "\x01MSGID: 2:250/1.5@fidonet 1a2b3c4d", "Hi.\r")));
  // The upper-case extension must match *.msg as well. With no MSGID, the address comes from the
  // Origin line. The literal is split after \x87 because a hex escape takes in all hex digits that
  // follow, and the "a" of "ais" would become part of it.
  dir.write("netmail/2.MSG",
            fido_message(message("Bob Baker", "",
                                 "Hi.\r--- \r * Origin: Caf\x82 Fran\x87" "ais (2:250/2)\r")));
  dir.write("netmail/10.msg",
            fido_message(message("Cat Cole", "\x01MSGID: 2:250/1 1a2b3c4d", "Hi.\r")));
  const MESSAGE huge = message("Hal Huge", "\x01MSGID: 2:250/8 1", "Long.\r");
  // These two sizes sit on either side of the upper limit: at 16383 bytes the message is listed,
  // at 16384 it is not, although both hold a usable name and MSGID.
  dir.write("netmail/11.msg", sized(huge, 16383));
  dir.write("netmail/12.msg", sized(message("Ike Ill", "\x01MSGID: 2:250/9 1", "Long.\r"), 16384));
  // Cutting to 190 bytes keeps the whole header, name included, but loses the MSGID line that
  // follows it. The next file is shorter than the header itself.
  dir.write("netmail/13.msg", sized(message("Jan Just", "\x01MSGID: 2:250/10 1", ""), 190));
  dir.write("netmail/14.msg", sized(message("Kim Kurz", "", ""), 100));
  // The address is good but the sender's name is empty, which is enough to keep the message out of
  // the list.
  dir.write("netmail/15.msg", fido_message(message("", "\x01MSGID: 2:250/11 1", "")));
  // This name has exactly 36 characters, so it fills its field and no NUL ends it there. The
  // expected list has no line for it.
  dir.write("netmail/16.msg",
            fido_message(message("Abe Long-Name-Of-Thirty-Six-Chars-XY", "\x01MSGID: 2:250/12 1", "")));
  dir.write("netmail/readme.txt", "not a message");
  // The directory sub.msg matches the pattern by its name. It must be neither read as a message
  // nor searched, so the message inside it stays unlisted.
  dir.write("netmail/sub.msg/3.msg", fido_message(message("Sub Dir", "\x01MSGID: 2:250/13 1", "")));
  expect_listing_run(dir,
                     {
                         "TALVENS: Fido Directory: netmail\\",
                         "TALVENS: Processing Fido Files netmail\\*.msg",
                     },
                     list_line("Able, Ann", "2:250/1.5") + list_line("Baker, Bob", "2:250/2") +
                         list_line("Cole, Cat", "2:250/1") + list_line("Huge, Hal", "2:250/8"));
}

// The exact transcript is compared, so a debug line added, dropped or moved in the scanner or the
// user list fails here. The line `debug on` is read before debug takes effect; the two getline
// entries therefore belong to the fido line and to the end of the configuration.
TEST(FidoRun, DebugShowsOnlyTheScannerEntryAndTheAddressLines) {
  ScratchDir dir;
  dir.write("talvens.cfg", "debug on\r\nfido mail/\r\n");
  dir.write("mail/1.msg", fido_message(message("Ann Able", "\x01MSGID: 2:250/1 1", "")));
  // Bob has neither a MSGID nor an Origin line. His address becomes 0:0/0.0, which still passes
  // through add_reversed and split before zone 0 gets it rejected, so no insert_record follows.
  dir.write("mail/2.msg", fido_message(message("Bob Baker", "", "Hi.\r")));
  RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
  EXPECT_EQ(run.status, 0);
  const std::string d = "TALVENS: Debug: ";
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Debug is ON",
                           d + "getline",
                           "TALVENS: Fido Directory: mail/",
                           d + "process_fido (mail/)",
                           "TALVENS: Processing Fido Files mail/*.msg",
                           d + "address_from_msgtext",
                           d + "Found Msgid",
                           d + "add_to_list (Ann Able, 2:250/1)",
                           d + "add_reversed (Able, Ann, 2:250/1)",
                           d + "split (2:250/1)",
                           d + "insert_record (Able, Ann, 2, 250, 1, 0)",
                           d + "create_link (Able, Ann, 2, 250, 1, 0)",
                           d + "address_from_msgtext",
                           d + "add_to_list (Bob Baker, 0:0/0.0)",
                           d + "add_reversed (Baker, Bob, 0:0/0.0)",
                           d + "split (0:0/0.0)",
                           d + "Rejected (Zone = 0)",
                           d + "getline",
                           "TALVENS: Memory Left: #",
                           d + "write_file (talvens.lst)",
                           "TALVENS: Writing File talvens.lst",
                           d + "myexit (0)",
                       }) + SUCCESS);
}

// The directory exists but holds no *.msg file. That is a warning and not an error: the status
// stays 0, and the output file is begun and then deleted because nothing went into it.
TEST(FidoRun, EmptyDirectoryGivesTheProgressLineAndItsWarning) {
  ScratchDir dir;
  dir.write("talvens.cfg", "fido mail/\r\n");
  dir.write("mail/readme.txt", "no messages");
  RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.transcript), banner() + lines({
                                                 "TALVENS: Fido Directory: mail/",
                                                 "TALVENS: Processing Fido Files mail/*.msg",
                                                 "TALVENS: Warning: Nothing Found For mail/*.msg",
                                                 "TALVENS: Memory Left: #",
                                                 "TALVENS: Writing File talvens.lst",
                                                 "TALVENS: Warning: Nothing Written To File "
                                                 "talvens.lst, Deleting",
                                             }) + SUCCESS);
}

// Without its trailing separator the parameter is joined unchanged: the
// search finds mail1.msg beside the directory, and the joined name
// "mailmail1.msg" does not exist, so the file is passed over as vanished.
TEST(FidoRun, ParameterWithoutSeparatorIsJoinedUnchanged) {
  ScratchDir dir;
  dir.write("talvens.cfg", "fido mail\r\n");
  dir.write("mail1.msg", fido_message(message("Ann Able", "\x01MSGID: 2:250/1 1", "")));
  RunResult run = run_talvens(dir.path(), {"talvens.cfg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.transcript),
            banner() + lines({
                           "TALVENS: Fido Directory: mail",
                           "TALVENS: Processing Fido Files mail*.msg",
                           "TALVENS: Warning: mailmail1.msg Vanished Before It Could Be Read",
                           "TALVENS: Memory Left: #",
                           "TALVENS: Writing File talvens.lst",
                           "TALVENS: Warning: Nothing Written To File talvens.lst, Deleting",
                       }) + SUCCESS);
}

// A directory of many files is read on the helpers: the list, the
// transcript and the calls counted are those of reading each file here,
// as a run does while a fault is set to come (one that never comes).
TEST(FidoScan, FilesReadOnHelpersGiveWhatReadingThemOneByOneGives) {
  ScratchDir dir;
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    // Two messages in three have no MSGID and fall back to their Origin line. The nets differ, 250
    // against 251, so the list shows which source was used: file 129 gives 2:250/129, file 130
    // gives 2:251/130.
    const MESSAGE m = message("Ann Able" + n, i % 3 == 0 ? "\x01MSGID: 2:250/" + n + " 1" : "",
                              "Hi.\r * Origin: Home (2:251/" + n + ")\r");
    // Full messages, short ones, ones as long as may be read, and too long.
    const std::size_t size = i % 7 == 0 ? 16383 : i % 11 == 0 ? 120 : i % 13 == 0 ? 16384 : 0;
    // Size 0 stands for the message as built. The divisors are tried in the order 7, 11, 13, so
    // file 91 gets 16383 bytes and not 16384. A size of 120 ends inside the header.
    dir.write("mail/" + n + ".msg", size == 0 ? fido_message(m) : sized(m, size));
  }
  std::string transcripts[2];
  for (bool one_by_one : {false, true}) {
    // The first round leaves the faults alone and the second sets one. The flag also serves as the
    // index under which the transcript is kept.
    RunResult run = scan_in_child(dir, false, [&] {
      if (one_by_one) faults.close = 1000000;
      process_fido("mail/");
      write_file("out.lst");
      // The call counts and, below, the list itself are printed to the console, so the single
      // comparison of the transcripts covers them along with the scanner's own lines.
      console("opens %ld reads %ld closes %ld", call_counts.open, call_counts.read,
              call_counts.close);
      console("%s", dir.read("out.lst").c_str());
    });
    EXPECT_EQ(run.status, 0) << run.transcript;
    transcripts[one_by_one] = run.transcript;
  }
  EXPECT_EQ(transcripts[0], transcripts[1]);
  // Two runs that both listed nothing would also compare equal. File 129 is divisible by none of
  // 7, 11 and 13, so it is whole and must be in the list.
  EXPECT_NE(transcripts[0].find("Able129, Ann"), std::string::npos);
}

// What the scanner makes of a cut message is not checked, just that the child gets through all the
// lengths and ends with status 0.
TEST(FidoScan, FileCutAtEveryLengthIsReadSafely) {
  const std::string full = fido_message(
      message("Ann Able", "\x01MSGID: 2:250/1 1a2b3c4d", "Hi.\r * Origin: Home (2:250/2)\r"));
  ScratchDir dir(ScratchDir::WHERE::memory);
  RunResult run = scan_in_child(dir, false, [&] {
    // The upper bound is included, so the last round reads the uncut file. Here that is 190 header
    // bytes, 25 of MSGID line, 30 of body and a NUL, 246 in all.
    for (std::size_t length = 0; length <= full.size(); ++length) {
      alarm(30);  // a hang at any one length ends the child
      dir.write("mail/1.msg", full.substr(0, length));
      process_fido("mail/");
      write_file("cut.lst");
      // The marker is printed after the list is written, so in a failed run the last one names the
      // length before the one that failed.
      console("cut at %zu", length);
    }
  });
  EXPECT_EQ(run.status, 0) << last_of(run.transcript);
  // The newline in the searched text makes the number match whole; without it a longer number
  // beginning with the same digits would match too.
  EXPECT_NE(run.transcript.find("cut at " + std::to_string(full.size()) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace talvens::test
