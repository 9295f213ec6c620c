// The one way in which a run ends.

#include "base/base.h"

namespace talvens {

void myexit(std::int16_t status) {
  if (user_debug) console("TALVENS: Debug: myexit (%d)", status);
  int errorlevel = 0;
  if (status != 0) {
    console("TALVENS: Abnormal Exit Code %d", status);
    if (last_error != 0) {
      console("TALVENS: This May Be A Result Of The Following DOS Error");
      console("TALVENS: Dos Error: %s", error_text(last_error));
    }
    errorlevel = 1;
  } else {
    console("TALVENS: Succesful Completion Of Program");
  }
  console("TALVENS: Exiting with errorlevel %d", errorlevel);
  end_process(errorlevel);
}

}  // namespace talvens
