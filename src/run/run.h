// Run control: the entry point, the configuration file, the end of a run and
// the line reader shared by all line-oriented input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.h"
#include "talvens/exit_codes.h"
#include "talvens/globals.h"

namespace talvens {

// Drives the whole run; every path ends in myexit.
[[noreturn]] int main(int argc, char** argv);

// Writes the sample configuration file TALVENS.CFG.
void create_cfg();

// Reports the outcome and ends the process with errorlevel 0 (status 0) or
// 1 (any failure code).
[[noreturn]] void myexit(std::int16_t status);

// Reads one line into `line`: the line's length, or -1 when the input has
// ended.  Any byte below 0x20 (a tab too) ends a line and is consumed; every
// other byte, 0x80 to 0xFF included, is part of it.  A last line without a
// line end is still a line.  A line longer than the buffer (its size less
// one for the NUL) is cut there and the rest of that line is dropped.
std::int16_t getline(STREAM* file, std::span<char> line);

}  // namespace talvens
