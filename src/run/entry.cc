// The program's entry point.  Both builds compile this file; talvens-286
// defines TALVENS_286 to run in the memory of an 80286-class machine.

#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
#ifdef TALVENS_286
  talvens::memory_init(talvens::MEMORY_MODEL::pc_286);
#else
  talvens::memory_init(talvens::MEMORY_MODEL::host);
#endif
  talvens::main(argc, argv);
}
