// Helper threads for work shared out among cores.
//
// Each helper gets a small stack: the C library keeps the stacks of ended
// threads for the next ones, where stacks of the default 8 MiB would be
// unmapped again, and on a machine of many cores every unmapping stops them
// all to flush their address translations.

#include <pthread.h>

#include <thread>

#include "platform/platform.h"

namespace talvens {

namespace {

constexpr std::size_t HELPER_STACK_BYTES = 256 * 1024;

struct HELPER_WORK {
  void (*work)(void*);
  void* context;
};

void* run_helper(void* argument) {
  const auto* helper = static_cast<const HELPER_WORK*>(argument);
  helper->work(helper->context);
  return nullptr;
}

}  // namespace

unsigned cores() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

void run_on_threads(unsigned threads, void (*work)(void*), void* context) {
  HELPER_WORK helper{work, context};
  pthread_t helpers[THREADS_MAX];
  unsigned started = 0;
  pthread_attr_t attributes;
  const bool have_attributes = pthread_attr_init(&attributes) == 0;
  if (have_attributes) pthread_attr_setstacksize(&attributes, HELPER_STACK_BYTES);
  for (unsigned t = 1; t < threads && t < THREADS_MAX; ++t) {
    // A helper that cannot start leaves its share to the others.
    if (pthread_create(&helpers[started], have_attributes ? &attributes : nullptr, run_helper,
                       &helper) != 0)
      break;
    ++started;
  }
  if (have_attributes) pthread_attr_destroy(&attributes);
  work(context);
  for (unsigned t = 0; t < started; ++t) pthread_join(helpers[t], nullptr);
}

}  // namespace talvens
