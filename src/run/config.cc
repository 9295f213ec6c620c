// The run driver: the banner, the configuration file and its keywords, the
// sample configuration, and the output at the end.

#include <cstring>
#include <string>

#include "msgbase/msgbase.h"
#include "nodelist/nodelist.h"
#include "run/run.h"
#include "textlists/textlists.h"
#include "userlist/userlist.h"

namespace talvens {

namespace {

constexpr const char* IDENTIFICATION = "TALVENS 1.0 Copyright (c) 2026";
static_assert(std::char_traits<char>::length(IDENTIFICATION) <= 36);

// Keywords and parameters, paths among them, are taken whole: a token may
// be as long as the line that holds it, and a longer line is refused.
constexpr std::size_t CONFIG_LINE_MAX = 254;
constexpr std::size_t TOKEN_MAX = CONFIG_LINE_MAX;

char output_file[TOKEN_MAX + 1];

// Copies `text` into `out`, cut to what `out` holds.
void copy_cut(std::string_view text, std::span<char> out) {
  std::size_t n = std::min(text.size(), out.size() - 1);
  std::memcpy(out.data(), text.data(), n);
  out[n] = '\0';
}

// The next blank-delimited token.  A token longer than `out` holds is cut
// there; its rest is passed over and does not become the next token.
bool read_token(std::string_view& text, std::span<char> out) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  std::size_t start = i;
  while (i < text.size() && !is_blank(text[i])) ++i;
  if (i == start) return false;
  copy_cut(text.substr(start, i - start), out);
  text.remove_prefix(i);
  return true;
}

// "on" over two characters, then "off" over three; otherwise the switch
// stays as it was.
void set_switch(std::uint16_t& which, const char* parameter, const char* on_line,
                const char* off_line, TEXT_FORMAT invalid_line) {
  if (begins_blind(parameter, "on")) {
    console("%s", on_line);
    which = SWITCH_ON;
  } else if (begins_blind(parameter, "off")) {
    console("%s", off_line);
    which = SWITCH_OFF;
  } else {
    console_text(invalid_line, parameter);
  }
}

// One keyword of the configuration file.  `parameter` is its first
// parameter; `config_line` the whole line, for a keyword that reads more;
// `nodelist_pieces` how the run cuts a nodelist's sections.
struct KEYWORD {
  const char* name;
  void (*handler)(const char* parameter, const char* config_line,
                  const NL_PIECING& nodelist_pieces);
};

void do_outfile(const char* parameter, const char*, const NL_PIECING&) {
  copy_cut(parameter, output_file);
  console("TALVENS: Output File: %s", output_file);
  // The list this run replaces tells how many names it will most likely
  // hold: a list changes little from one night to the next.
  store_expect(regular_file_bytes(output_file) / (LIST_LINE_LENGTH + 2));
}

void do_address(const char* parameter, const char*, const NL_PIECING&) {
  // The system's own address holds at most 29 characters.
  set_system_address(parameter);
  console("TALVENS: Current Address: %s", system_address);
}

void do_debug(const char* parameter, const char*, const NL_PIECING&) {
  set_switch(user_debug, parameter, "TALVENS: Debug is ON", "TALVENS: Debug is OFF",
             "TALVENS: %.*s not a valid option for DEBUG keyword");
}

void do_squish(const char* parameter, const char*, const NL_PIECING&) {
  console("TALVENS: Squish Spec: %s", parameter);
  process_squish(parameter);
}

void do_fido(const char* parameter, const char*, const NL_PIECING&) {
  console("TALVENS: Fido Directory: %s", parameter);
  process_fido(parameter);
}

// A zone, region or net of a `nodelist` line: a number of 0 to 32767, as
// the addresses hold (65537 is no zone 1).
bool scan_search_number(std::string_view& line, std::int16_t& value) {
  const char* at = line.data();
  std::int32_t number;
  if (!read_address_number(at, line.data() + line.size(), number) || number < 0) return false;
  line.remove_prefix(static_cast<std::size_t>(at - line.data()));
  value = static_cast<std::int16_t>(number);
  return true;
}

void do_nodelist(const char* parameter, const char* config_line,
                 const NL_PIECING& nodelist_pieces) {
  // The whole line again: two tokens, then zone, region and net.
  std::string_view line = config_line;
  char skipped[CONFIG_LINE_MAX + 1];
  std::int16_t nl_zone = 0, nl_region = 0, nl_net = 0;
  if (read_token(line, skipped) && read_token(line, skipped) &&
      scan_search_number(line, nl_zone) && scan_search_number(line, nl_region) &&
      scan_search_number(line, nl_net)) {
    console("TALVENS: Nodelist: %s", parameter);
    console("TALVENS: Using Zone: %d Region: %d Net: %d", nl_zone, nl_region, nl_net);
    process_nodelist(parameter, nl_zone, nl_region, nl_net, nodelist_pieces);
  } else {
    console("TALVENS: Bad Nodelist Search Parameters");
  }
}

void do_oldlist(const char* parameter, const char*, const NL_PIECING&) {
  console("TALVENS: Old List: %s", parameter);
  process_fidolist(parameter);
}

void do_pvtlist(const char* parameter, const char*, const NL_PIECING&) {
  console("TALVENS: Private List: %s", parameter);
  process_pvtlist(parameter);
}

void do_buffers(const char* parameter, const char*, const NL_PIECING&) {
  set_switch(use_buffers, parameter, "TALVENS: Buffering is ON", "TALVENS: Buffering is OFF",
             "TALVENS: %.*s not a valid option for BUFFERS keyword");
}

void do_jam(const char* parameter, const char*, const NL_PIECING&) {
  console("TALVENS: JAM Spec: %s", parameter);
  process_jam(parameter);
}

void do_pointlist(const char* parameter, const char*, const NL_PIECING&) {
  console("TALVENS: Pointlist: %s", parameter);
  process_pointlist(parameter);
}

void do_nodediff(const char* parameter, const char*, const NL_PIECING&) {
  console("TALVENS: Nodediff Spec: %s", parameter);
  set_nodediff(parameter);
}

void do_exclude(const char* parameter, const char*, const NL_PIECING&) {
  console("TALVENS: Exclude List: %s", parameter);
  process_exclude(parameter);
}

// Tried in this order; the first whose name the line's keyword begins with
// (case-blind) is carried out, so "debugging" is `debug`.
constexpr KEYWORD KEYWORDS[] = {
    {"outfile", do_outfile}, {"address", do_address}, {"debug", do_debug},
    {"squish", do_squish},   {"fido", do_fido},       {"nodelist", do_nodelist},
    {"oldlist", do_oldlist}, {"pvtlist", do_pvtlist}, {"buffers", do_buffers},
    {"jam", do_jam},
    {"pointlist", do_pointlist},
    {"nodediff", do_nodediff},
    {"exclude", do_exclude},
};

void execute_line(const char* config_line, const NL_PIECING& nodelist_pieces) {
  if (config_line[0] == ';') return;
  std::string_view rest = config_line;
  char keyword[TOKEN_MAX + 1] = "";
  char parameter[TOKEN_MAX + 1] = "";
  if (!read_token(rest, keyword) || !read_token(rest, parameter)) {
    console("TALVENS: No Parameter In Config File Keyword: %s", keyword);
    return;
  }
  for (const KEYWORD& k : KEYWORDS) {
    if (begins_blind(keyword, k.name)) {
      k.handler(parameter, config_line, nodelist_pieces);
      return;
    }
  }
  console("TALVENS: Invalid Keyword In Config File: %s", keyword);
}

// SIGINT, SIGTERM and SIGHUP end the run as a failure does.
void stopped_by_signal(int signal_number) {
  exit_after(EXIT_STOPPED_BY_SIGNAL, "TALVENS: Error: Stopped By Signal %d", signal_number);
}

}  // namespace

void reset_run_state() {
  base_reset();
  userlist_reset();
  nodelist_reset();
  output_file[0] = '\0';
  forget_inputs();
  last_error = 0;
}

void create_cfg() {
  if (user_debug) console("TALVENS: Debug: create_cfg");
  STREAM* sample = stream_open("TALVENS.CFG", STREAM_MODE::write_text);
  if (sample == nullptr) {
    exit_after(EXIT_SAMPLE_CREATE,
               "TALVENS: Error: Unable To Create Sample Config File TALVENS.CFG In Create Cfg");
  }
  stream_write(sample,
               ";\n"
               "; Talvens Example Config File\n"
               ";\n"
               "; Output file\n"
               ";\n"
               "outfile talvens.lst\n"
               ";\n"
               "; your address\n"
               ";\n"
               "address 1:2/3\n"
               ";\n"
               "; Path to Squish Files\n"
               ";\n"
               "squish c:\\squish\\msg\\*.sqd\n"
               ";\n"
               "; Path to netmail area\n"
               ";\n"
               "fido c:\\netmail\\\n"
               ";\n"
               "; End Of Example Config, See Docs For More Details\n"
               ";\n");
  if (!stream_close(sample)) {
    exit_after(EXIT_SAMPLE_CLOSE,
               "TALVENS: Error: Unable To Close Sample Config File TALVENS.CFG In Create Cfg");
  }
}

int main(int argc, char** argv, const NL_PIECING& nodelist_pieces) {
  catch_signals(stopped_by_signal);
  catch_memory_exhaustion();
  console("TALVENS: Builds User Lists From Squish Message Bases");
  console("TALVENS: %s", IDENTIFICATION);
  console("TALVENS: Compiled at %s on %s", build_time(), build_date());
  console("TALVENS: Memory Available: %lu", static_cast<unsigned long>(free_memory()));
  console("TALVENS: User Debug Enabled");
  console("TALVENS: Use \"Debug on\" In Config To Enable");
  console("TALVENS: Use \"Debug off\" In Config To Disable");
  console("TALVENS: Debug Generates A Lot Of Output");

  store_release();
  output_file[0] = '\0';

  // Before anything is looked at: a run that is already here may be about
  // to write its first spill file.
  if (!lock_directory()) {
    exit_after(EXIT_DIRECTORY_IN_USE, "TALVENS: Error: Another Run Is Using This Directory");
  }
  FIND_DATA ffblk;
  if (find_first("$talven$.*", ffblk)) {
    exit_after(EXIT_TEMP_FILES_EXIST,
               "TALVENS: Error: Temp Files Exist, Please Delete or Rename $TALVEN$.*");
  }
  remove_dead_temporaries("");

  // The path on the command line is taken whole.
  std::string cfgnam;
  if (argc == 2) {
    cfgnam = argv[1];
  } else if (FIND_DATA default_cfg; find_first("talvens.cfg", default_cfg)) {
    cfgnam = "TALVENS.CFG";
  } else {
    console("TALVENS: Useage: TALVENS [config]");
    console("TALVENS: Default Config File is TALVENS.CFG");
    console("TALVENS: Creating example config file talvens.cfg");
    create_cfg();
    exit_after(EXIT_NO_DEFAULT_CONFIG, "TALVENS: Error: Default Config File Not Found");
  }

  STREAM* config = stream_open(cfgnam, STREAM_MODE::read_text);
  if (config == nullptr) {
    exit_after(EXIT_CONFIG_OPEN, "TALVENS: Error: Unable To Open Config File %s", cfgnam.c_str());
  }
  // One byte more than a line may hold: a line that fills it is too long.
  // Cut, its path would name another file, so none of it is carried out.
  char config_line[CONFIG_LINE_MAX + 2];
  unsigned line_number = 1;
  for (std::int16_t status = getline_after_bom(config, config_line); status != -1;
       status = getline(config, config_line), ++line_number) {
    if (static_cast<std::size_t>(status) > CONFIG_LINE_MAX && config_line[0] != ';') {
      exit_after(EXIT_CONFIG_LINE_TOO_LONG, "TALVENS: Error: Configuration Line %u Too Long",
                 line_number);
    }
    execute_line(config_line, nodelist_pieces);
  }

  // A wildcard name, or none, gives the default name in the current
  // directory.
  if (std::strchr(output_file, '*') != nullptr) copy_cut("talvens.lst", output_file);
  if (std::strchr(output_file, '?') != nullptr) copy_cut("talvens.lst", output_file);
  if (output_file[0] == '\0') copy_cut("talvens.lst", output_file);

  if (!stream_close(config)) {
    exit_after(EXIT_CONFIG_CLOSE, "TALVENS: Error: Unable To Close Config File %s", cfgnam.c_str());
  }

  std::uint32_t avail_mem = free_memory();
  console("TALVENS: Memory Left: %lu", static_cast<unsigned long>(avail_mem));
  if (use_temps == 0) {
    write_file(output_file);
  } else {
    write_temp();
    merge_temps(output_file);
  }
  if (exclude_lists != 0)
    console("TALVENS: Excluded Entries: %lu", excluded_entries);
  myexit(EXIT_OK);
}

}  // namespace talvens
