// The program's entry point.  Both builds compile this file; talvens-286
// defines TALVENS_286 to run in the memory of an 80286-class machine.

#include "base/base.h"
#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // Before the first allocation: measuring the memory takes some.
  talvens::catch_memory_exhaustion();
#ifdef TALVENS_286
  talvens::memory_init(talvens::MEMORY_MODEL::pc_286);
#else
  talvens::memory_init(talvens::MEMORY_MODEL::host);
#endif
  talvens::main(argc, argv);
}
