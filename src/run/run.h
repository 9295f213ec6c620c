// The run driver: the entry point, the configuration file and its keywords,
// the banner and the end of the run.
#pragma once

namespace talvens {

// Drives the whole run; every path ends in myexit.
[[noreturn]] int main(int argc, char** argv);

// Writes the sample configuration file TALVENS.CFG.
void create_cfg();

// Puts every module's state back to what a run starts with.
void reset_run_state();

}  // namespace talvens
