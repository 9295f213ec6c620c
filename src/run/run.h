// The run driver: the entry point, the configuration file and its keywords,
// the banner and the end of the run.
#pragma once

#include "nodelist/nodelist.h"

namespace talvens {

// Drives the whole run; every path ends in myexit.  A nodelist's sections
// are cut into pieces as `nodelist_pieces` says (tests make them small).
[[noreturn]] int main(int argc, char** argv, const NL_PIECING& nodelist_pieces = {});

// Writes the sample configuration file TALVENS.CFG.
void create_cfg();

// Puts every module's state back to what a run starts with.
void reset_run_state();

}  // namespace talvens
