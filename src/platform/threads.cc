// Helper threads for work shared out among cores.
//
// Each helper runs on a stack of our own, kept for the next helpers: the C
// library would unmap a stack of its own, or advise the kernel to drop its
// pages, when the thread ends, and on a machine of many cores every such
// change stops them all to flush their address translations.

#include <pthread.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"

namespace talvens {

namespace {

constexpr std::size_t HELPER_STACK_BYTES = 256 * 1024;
alignas(4096) unsigned char helper_stacks[THREADS_MAX - 1][HELPER_STACK_BYTES];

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
  // The helpers' stacks are in use while a call runs: a call from within
  // one (a spill sorting the list while a nodelist is read) works alone.
  static std::atomic<bool> running{false};
  if (running.exchange(true)) {
    work(context);
    return;
  }
  HELPER_WORK helper{work, context};
  pthread_t helpers[THREADS_MAX - 1];
  unsigned started = 0;
  for (unsigned t = 1; t < threads && t < THREADS_MAX; ++t) {
    // A helper that cannot start leaves its share to the others.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) break;
    const bool created =
        pthread_attr_setstack(&attributes, helper_stacks[started], HELPER_STACK_BYTES) == 0 &&
        pthread_create(&helpers[started], &attributes, run_helper, &helper) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) break;
    ++started;
  }
  work(context);
  for (unsigned t = 0; t < started; ++t) pthread_join(helpers[t], nullptr);
  running = false;
}

}  // namespace talvens
