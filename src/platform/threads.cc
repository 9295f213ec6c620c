// Helper threads for work shared out among cores.
//
// Each helper runs on a stack of our own, kept for the next helpers: the C
// library would unmap a stack of its own, or advise the kernel to drop its
// pages, when the thread ends, and on a machine of many cores every such
// change stops them all to flush their address translations.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace talvens {

namespace {

#if defined(__SANITIZE_THREAD__)
#define TALVENS_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALVENS_THREAD_SANITIZER 1
#endif
#endif
#ifdef TALVENS_THREAD_SANITIZER
// The thread sanitizer's own frames need more than a megabyte of a stack.
constexpr std::size_t HELPER_STACK_BYTES = 4 * 1024 * 1024;
#else
constexpr std::size_t HELPER_STACK_BYTES = 256 * 1024;
#endif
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

namespace {

// The call under way: its helpers, and how its work is asked to end early.
std::atomic<bool> running{false};
pthread_t running_helpers[THREADS_MAX - 1];
unsigned running_started = 0;
void (*running_stop)(void*) = nullptr;
void* running_context = nullptr;

void join_helpers() {
  for (unsigned t = 0; t < running_started; ++t) pthread_join(running_helpers[t], nullptr);
  running_started = 0;
  running_stop = nullptr;
  running = false;
}

// Claims the helpers' stacks for a call: false when a call runs already
// (one from within its work, such as a spill sorting the list while a
// nodelist is read), which then works alone.  `stop`, when given, asks the
// work under way to end early (stop_helpers).
bool claim_helpers(void (*stop)(void*), void* context) {
  if (running.exchange(true)) return false;
  running_stop = stop;
  running_context = context;
  return true;
}

// Starts helpers on `helper` until `threads` run in all, this one counted.
void start_helpers(unsigned threads, HELPER_WORK* helper) {
  for (unsigned t = running_started + 1; t < threads && t < THREADS_MAX; ++t) {
    // A helper that cannot start leaves its share to the others.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) break;
    const bool created =
        pthread_attr_setstack(&attributes, helper_stacks[running_started], HELPER_STACK_BYTES) ==
            0 &&
        pthread_create(&running_helpers[running_started], &attributes, run_helper, helper) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) break;
    ++running_started;
  }
}

}  // namespace

void run_on_threads(unsigned threads, void (*work)(void*), void* context) {
  if (!claim_helpers(nullptr, nullptr)) {
    work(context);
    return;
  }
  HELPER_WORK helper{work, context};
  start_helpers(threads, &helper);
  work(context);
  join_helpers();
}

// The run ends while work is shared out (a failure met by the thread that
// takes the parts): the helpers finish what they hold and are joined, so
// that none is left reading what the end of the run releases, nor running
// on into the next run of a test that gets control back.
void stop_helpers() {
  if (!running) return;
  if (running_stop != nullptr) running_stop(running_context);
  join_helpers();
}

namespace {

// Waking a sleeping thread costs the waker a system call and, on a virtual
// machine, an interrupt of tens of microseconds: helpers are woken only
// once this many parts wait for one, and a helper that is awake goes on to
// the next part without being woken.
constexpr std::size_t WAKE_AT = 4;

struct IN_ORDER_RUN {
  explicit IN_ORDER_RUN(const PARTS_IN_ORDER& w) : work(w) {}
  const PARTS_IN_ORDER& work;
  // Helpers are started only once WAKE_AT parts wait, so that work of a
  // few parts costs no thread; `threads` is 1 for a call that works alone.
  unsigned threads = 1;
  bool started = false;
  HELPER_WORK helper{nullptr, nullptr};
  std::mutex lock;
  std::condition_variable readied_some, changed;
  std::size_t readied = 0;  // parts readied, numbered from 0
  std::size_t begun = 0;    // parts a thread has begun to make
  std::size_t linked = 0;   // parts linked, all in order
  bool made[PARTS_AHEAD] = {};
  bool closing = false;        // no more parts are readied
  bool lead_waits = false;     // the lead sleeps on `changed`
  unsigned waiting_links = 0;  // helpers sleeping on `changed`
};

// Makes part `part`, begun by this thread, which holds the lock.
void make_part(IN_ORDER_RUN& run, std::unique_lock<std::mutex>& hold, std::size_t part) {
  hold.unlock();
  run.work.make(run.work.context, part);
  hold.lock();
  if (run.work.link != nullptr) {
    while (run.linked != part) {
      ++run.waiting_links;
      run.changed.wait(hold);
      --run.waiting_links;
    }
    run.work.link(run.work.context, part);
    ++run.linked;
    if (run.waiting_links != 0) run.changed.notify_all();
    hold.unlock();
    run.work.finish(run.work.context, part);
    hold.lock();
  }
  run.made[part % PARTS_AHEAD] = true;
  if (run.lead_waits) run.changed.notify_all();
}

void lead_in_order(IN_ORDER_RUN& run) {
  bool more = true;  // ready has not said there is none
  std::unique_lock<std::mutex> hold(run.lock);
  for (std::size_t taken = 0;; ++taken) {
    while (more && run.readied - taken < PARTS_AHEAD) {
      const std::size_t part = run.readied;
      hold.unlock();
      more = run.work.ready(run.work.context, part);
      hold.lock();
      if (!more) break;
      run.made[part % PARTS_AHEAD] = false;
      ++run.readied;
      if (run.readied - run.begun < WAKE_AT) continue;
      if (!run.started) {
        run.started = true;
        hold.unlock();
        start_helpers(run.threads, &run.helper);
        hold.lock();
      }
      run.readied_some.notify_one();
    }
    if (taken == run.readied) break;
    if (run.begun == taken) {
      // Helpers are busy or asleep: the parts waiting are shared out.
      if (run.readied - run.begun > 1) run.readied_some.notify_all();
      ++run.begun;
      make_part(run, hold, taken);
    }
    while (!run.made[taken % PARTS_AHEAD]) {
      run.lead_waits = true;
      run.changed.wait(hold);
      run.lead_waits = false;
    }
    hold.unlock();
    const bool go_on = run.work.take(run.work.context, taken);
    hold.lock();
    if (!go_on) break;
  }
  run.closing = true;
  run.readied_some.notify_all();
}

void help_in_order(IN_ORDER_RUN& run) {
  std::unique_lock<std::mutex> hold(run.lock);
  for (;;) {
    if (run.closing) return;
    if (run.begun == run.readied) {
      run.readied_some.wait(hold);
      continue;
    }
    make_part(run, hold, run.begun++);
  }
}

}  // namespace

void run_in_order(unsigned threads, const PARTS_IN_ORDER& work) {
  IN_ORDER_RUN run(work);
  const bool owner = claim_helpers(
      [](void* context) {
        auto& run = *static_cast<IN_ORDER_RUN*>(context);
        std::lock_guard<std::mutex> hold(run.lock);
        run.closing = true;
        run.readied_some.notify_all();
      },
      &run);
  if (owner) run.threads = threads;
  run.helper = {[](void* context) { help_in_order(*static_cast<IN_ORDER_RUN*>(context)); }, &run};
  lead_in_order(run);
  if (owner) join_helpers();
}

}  // namespace talvens
