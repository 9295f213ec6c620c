/*
 * Lets fuzz targets run the program's code many times in one process and aborts when a result
 * breaks a check. Start-up moves the process into a scratch directory, sends stdout to a string
 * and makes the program's end-of-process hook throw; it must come first, because the file names
 * used here are relative to that directory. A guarded run catches what the hook throws, reads the
 * failure code out of the captured console, then frees and resets the global state for the next
 * input. The file checks look at what a run left in the directory.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "run/run.h"
#include "userlist/userlist.h"

namespace talvens::fuzz {

namespace fs = std::filesystem;

namespace {

std::string scratch;

}  // namespace

// Writes to stderr because stdout is the captured console. abort skips atexit handlers, so the
// scratch directory stays behind after a finding.
[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "FINDING: %s %s\n", what, detail.c_str());
  std::abort();
}

namespace {

struct RUN_ENDED {
  int status;
};

// The console of the current run.  myexit prints the failure code before it
// ends the process and the hook sees only the errorlevel, so the code is
// read back from here.  Only the last TRANSCRIPT_MAX bytes are kept.
std::string transcript;
bool transcript_cut = false;
constexpr std::size_t TRANSCRIPT_MAX = 1 << 20;

ssize_t console_write(void*, const char* data, std::size_t size) {
  transcript.append(data, size);
  if (transcript.size() > TRANSCRIPT_MAX) {
    // Cutting to half the limit keeps erasures rare: past 1048576 bytes the last 524288 stay, so
    // more than another 524288 must arrive before the next cut.
    transcript.erase(0, transcript.size() - TRANSCRIPT_MAX / 2);
    transcript_cut = true;
  }
  return static_cast<ssize_t>(size);
}

int exit_code_of_run() {
  const std::string tag = "TALVENS: Abnormal Exit Code ";
  std::size_t at = transcript.rfind(tag);
  if (at == std::string::npos) finding("errorlevel 1 without a code");
  return std::atoi(transcript.c_str() + at + tag.size());
}

// Every console line begins with the prefix.  Debug tracing echoes names
// as the input holds them, control bytes and all, so a traced run is not
// held to this.
void check_transcript() {
  if (transcript.find("TALVENS: Debug: ") != std::string::npos) return;
  std::size_t at = 0;
  // A cut can fall inside a line, so checking starts after the first line end. With none, npos + 1
  // wraps to 0 and the text is checked from its start.
  if (transcript_cut) at = transcript.find('\n') + 1;
  while (at < transcript.size()) {
    if (transcript.compare(at, 9, "TALVENS: ") != 0)
      finding("console line", transcript.substr(at, 80));
    std::size_t end = transcript.find('\n', at);
    if (end == std::string::npos) finding("console line without end");
    at = end + 1;
  }
}

void remove_scratch() {
  std::error_code ignored;
  if (!scratch.empty()) fs::remove_all(scratch, ignored);
}

bool is_list_name_char(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  std::string pattern = (fs::temp_directory_path() / "talvens-fuzz-XXXXXX").string();
  // mkdtemp writes the real name over the X's in pattern, so pattern can be entered and kept
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
  scratch = pattern;
  std::atexit(remove_scratch);
  // The console goes to the transcript.
  FILE* console_file =
      fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, console_write, nullptr, nullptr});
  if (console_file == nullptr) std::abort();
  stdout = console_file;
  end_process_hook = [](int status) { throw RUN_ENDED{status}; };
  reset_run_state();
}

// Returns 0 or the printed failure code if the run ended through the hook, and -1 if body returned
// by itself. Blocks that body leaves allocated are released here, so a check for leaks has to run
// inside body.
int run_guarded(const std::function<void()>& body, std::uint64_t ceiling) {
  set_memory_ceiling(ceiling);
  faults = FAULTS{};
  transcript.clear();
  transcript_cut = false;
  int code = -1;
  try {
    body();
  } catch (const RUN_ENDED& ended) {
    code = ended.status == 0 ? 0 : exit_code_of_run();
  }
  // Text still in the stream's buffer has to reach the transcript before it is checked.
  std::fflush(stdout);
  check_transcript();
  // The store and the exclusions first: their blocks are among those freed
  // below.
  store_release();
  exclusions_reset();
  release_everything();
  reset_run_state();
  faults = FAULTS{};
  return code;
}

// A code of -1 passes whatever the allowed codes are; 0 passes only when listed.
void expect_exit(int code, std::initializer_list<int> allowed) {
  if (code == -1) return;
  for (int a : allowed)
    if (a == code) return;
  finding("the run ended with code", std::to_string(code));
}

void clear_dir() {
  for (const auto& entry : fs::directory_iterator(scratch)) fs::remove_all(entry.path());
}

void write_bytes(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// symlink_status does not follow links, so a dangling link counts as existing.
bool file_exists(const std::string& name) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(name, ignored));
}

void finish_run(const char* filename) {
  if (use_temps == 0) {
    write_file(filename);
  } else {
    write_temp();
    merge_temps(filename);
  }
}

std::string run_for_list(const std::function<void()>& gather, std::initializer_list<int> allowed) {
  int code = run_guarded([&] {
    gather();
    finish_run("out.lst");
    check_nothing_left();
  });
  expect_exit(code, allowed);
  check_list_file("out.lst", true);
  std::string list = file_exists("out.lst") ? read_bytes("out.lst") : "";
  // Emptied so that a later call whose run writes no list does not read this one's lines.
  write_bytes("out.lst", "");
  return list;
}

// A missing file passes as an empty list.
void check_list_file(const std::string& name, bool sorted) {
  const std::string text = file_exists(name) ? read_bytes(name) : "";
  constexpr std::size_t LINE = LIST_LINE_LENGTH + 2;
  if (text.size() % LINE != 0) finding("list file length", std::to_string(text.size()));
  std::string_view previous;
  for (std::size_t at = 0; at < text.size(); at += LINE) {
    std::string_view line(text.data() + at, LINE);
    if (line.substr(LIST_LINE_LENGTH) != "\r\n") finding("list line end", std::string(line));
    for (char c : line.substr(0, LIST_LINE_LENGTH))
      if (!is_list_name_char(static_cast<unsigned char>(c)))
        finding("list byte", std::string(line));
    // Only the order of the keys is checked and equal keys pass, so lines that differ after the
    // key may stand in either order.
    std::string_view key = line.substr(0, MERGE_KEY_LENGTH);
    if (sorted && !previous.empty() && compare_blind(previous, key) > 0)
      finding("list order", std::string(previous) + " > " + std::string(key));
    previous = key;
  }
}

void check_nothing_left() {
  for (int i = 0; i < BUCKETS; ++i)
    if (head[i] != nullptr) finding("store not empty");
  if (memory_in_use() != 0) finding("blocks not freed", std::to_string(memory_in_use()));
  for (const auto& entry : fs::directory_iterator(scratch)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("$talven$", 0) == 0 || name.rfind(".talvens-", 0) == 0)
      finding("file left", name);
  }
}

}  // namespace talvens::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvens::fuzz::start();
  return 0;
}
