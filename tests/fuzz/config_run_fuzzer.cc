// A whole run of the program over a fuzzed configuration file, in a
// directory that holds one source of each kind for it to name.  An input
// that begins ";" and a number runs under that memory ceiling; one that
// begins ";!", a letter (o, a, c, w, m or r) and a number makes that call of
// that kind (open, attach, close, write, allocation, read) fail.  A run that
// fails must leave the previous lists as they were and no temporary file.
//
// Inputs that could name a file outside the directory (a path that begins
// with a separator, or "..") are passed over, and so are those that name a
// spill file, which a run must leave behind for the sysop to see.

#include <filesystem>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "msgbase/fixtures.h"
#include "msgbase/jam_fixtures.h"
#include "run/run.h"
#include "userlist/userlist.h"

using namespace talvens;

namespace {

bool stays_inside(std::string_view text) {
  if (text.find("..") != std::string_view::npos) return false;
  for (std::size_t at = 0; (at = text.find('$', at)) != std::string_view::npos; ++at)
    if (compare_blind(text.substr(at, 8), "$talven$") == 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/' && text[i] != '\\') continue;
    if (i == 0 || static_cast<unsigned char>(text[i - 1]) <= 0x20) return false;
  }
  return true;
}

std::uint64_t ceiling_of(std::string_view text) {
  if (text.size() < 2 || text[0] != ';' || text[1] < '0' || text[1] > '9')
    return fuzz::DEFAULT_CEILING;
  std::uint64_t value = 0;
  for (std::size_t i = 1; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return value;
}

std::string squish_area() {
  test::SquishBase base;
  base.add_message(test::message_from("Ann Able", "2:250/1"));
  base.add_message(test::message_from("Bob Baker", "1:2/3"));
  return base.bytes();
}

std::map<std::string, std::string> jam_area() {
  test::JamBase base;
  base.add_message(test::jam_echo("Dan Dale", "2:250/4 1"));
  base.add_message(test::jam_echo("Eve East", "<1@gate.example> 2", "Gate (2:250/5)"));
  return base.files("area");
}

// ";!c3": the third close fails.
void arm_fault(std::string_view text) {
  if (text.size() < 4 || text.substr(0, 2) != ";!") return;
  long n = 0;
  for (std::size_t i = 3; i < text.size() && i < 7 && text[i] >= '0' && text[i] <= '9'; ++i)
    n = n * 10 + (text[i] - '0');
  switch (text[2]) {
    case 'o': faults.open = n; break;
    case 'a': faults.attach = n; break;
    case 'c': faults.close = n; break;
    case 'w': faults.write = n; break;
    case 'm': faults.alloc = n; break;
    case 'r': faults.read = n; break;
    default: break;
  }
}

const std::string PREVIOUS = "Previous, List                                         9:9/9\r\n";

void check_no_temporary() {
  for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
    if (entry.path().filename().string().rfind(".talvens-", 0) == 0)
      fuzz::finding("temporary file left", entry.path().string());
}

void write_sources() {
  fuzz::write_bytes("out.lst", PREVIOUS);
  fuzz::write_bytes("talvens.lst", PREVIOUS);
  static const std::string area = squish_area();
  static const std::string message = test::fido_message(test::message_from("Cy Cole", "1:1/1"));
  std::filesystem::create_directory("net");
  fuzz::write_bytes("AREA.SQD", area);
  static const std::map<std::string, std::string> jam = jam_area();
  for (const auto& [name, bytes] : jam) fuzz::write_bytes(name, bytes);
  fuzz::write_bytes("net/1.msg", message);
  fuzz::write_bytes("p.txt", "John Smith!1:2/3\r\nAnn Other!2:250/1.5\r\nbad line\r\n");
  fuzz::write_bytes("o.lst",
                    "Smith, John                                            1:2/4\r\n"
                    "Zed, Old                                             3:3/3.1\r\n");
  fuzz::write_bytes("NODELIST.001",
                    ";A test nodelist\r\n"
                    "Zone,1,Zone_One,Here,Zed_One,-,300,\r\n"
                    "Region,10,R_Ten,Here,Rob_Ten,-,300,\r\n"
                    "Host,100,Net_Hundred,Here,Hal_Host,-,300,\r\n"
                    ",1,Node_One,Here,Nan_Node,-,300,\r\n"
                    "Zone,2,Zone_Two,There,Zed_Two,-,300,\r\n"
                    ",5,Five,There,Fay_Five,-,300,\r\n");
  fuzz::write_bytes("x.txt", "; left out\r\nann other\r\nZed, Old\r\n1:100/*\r\n2:*\r\n1:2/3\r\nbad\r\n");
  fuzz::write_bytes("NET100.NDL", "Host,100,Net,Here,Hal_Host,-,300,\r\n,2,N,H,Ned_Two,-,300,\r\n");
  fuzz::write_bytes("PNT100.PNT",
                    ";S Boss,1:100/xxx\r\nBoss,1:100/1\r\n,1,P,Here,Pia_Point,-,300,\r\n"
                    "Host,24100,2448/1,Fake,Hal_Host,-,300,\r\n,2,P,Here,Pat_Point,-,300,\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!stays_inside(text)) return 0;
  fuzz::clear_dir();
  write_sources();
  fuzz::write_bytes("t.cfg", text);
  const bool faulty = text.starts_with(";!");
  int code = fuzz::run_guarded(
      [&] {
        arm_fault(text);
        char program[] = "talvens", config[] = "t.cfg";
        char* argv[] = {program, config, nullptr};
        talvens::main(2, argv);
      },
      ceiling_of(text));
  // Without a fault: success, or a source or output that cannot be had, or
  // memory too short.
  // A fido directory is joined to the found names as given, so one without
  // its trailing separator ("net/1") or with a wildcard finds files whose
  // joined name does not exist (passed over as vanished) or cannot be
  // opened for another reason, such as a file standing where a directory
  // should (code 11).  The pointlist and JAM buffers, like the others, may
  // not be had under a small ceiling (codes 56 and 60).  An output that names
  // a file the run has read is refused (code 54).  An exclude list may be
  // missing (code 69) or too large for a small ceiling (code 70).  A
  // configuration line may be too long (code 72).
  if (!faulty)
    fuzz::expect_exit(code, {0, 22, 26, 48, 30, 36, 33, 47, 7, 10, 11, 14, 21, 25, 37, 38, 39, 51,
                             52, 54, 56, 60, 69, 70, 72});
  if (code == -1) fuzz::finding("main returned");
  if (code == 0) fuzz::check_nothing_left();
  if (code > 0) {
    if (fuzz::read_bytes("out.lst") != PREVIOUS || fuzz::read_bytes("talvens.lst") != PREVIOUS)
      fuzz::finding("a failed run changed a previous list");
    check_no_temporary();
  }
  return 0;
}
