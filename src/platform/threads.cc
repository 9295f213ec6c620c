// Helper threads for work shared out among cores.
//
// The helpers are made once, when work first wants them, and wait between
// calls for the next: making a thread costs a system call, and on a machine
// of many cores every change to the address space stops them all to flush
// their address translations.  Each runs on a stack of its own with a guard
// page below it, so that a frame too deep for it stops the run at once
// instead of writing over what lies beneath.  The stop
// signals are blocked in them: a signal is acted on by this thread, at its
// next platform call.

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <new>
#include <thread>

#include "platform/platform.h"

namespace talvens {

namespace {

constexpr std::size_t PAGE_BYTES = 4096;  // the system's small page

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

// What a call hands its helpers: each runs help() once.  stop() asks the
// work under way to end early (the run ends while it is shared out).
class HELPER_JOB {
 public:
  virtual void help() = 0;
  virtual void stop() {}

 protected:
  ~HELPER_JOB() = default;
};

// Two calls may have helpers at once: one whose work calls again (the
// store sharing out a batch that the parts of a nodelist gave, while
// helpers make the next parts) has the helpers the first left idle.
constexpr unsigned CALLS = 2;

// The helpers, made once and kept to the end of the process (never
// destroyed: a helper may still wait on its signal as the process ends).
struct POOL {
  LOCK lock;
  std::condition_variable wake, done;
  struct CALL {
    HELPER_JOB* job = nullptr;
    unsigned wanted = 0;   // helpers the job may still have
    unsigned working = 0;  // helpers in its help()
  };
  CALL calls[CALLS] GUARDED_BY(lock);
  unsigned made = 0;  // this thread's alone
};
// A child forked from the process has none of its threads: it begins with
// no helpers, whatever the parent's pool holds (pool_forgotten_in_child).
POOL* the_pool = new POOL;
POOL& pool() { return *the_pool; }

thread_local bool is_helper = false;

void* helper_main(void*) {
  is_helper = true;
  POOL& p = pool();
  HOLD hold(p.lock);
  for (;;) {
    unsigned call = 0;
    while (p.calls[call].wanted == 0) {
      if (++call < CALLS) continue;
      call = 0;
      hold.wait(p.wake);
    }
    POOL::CALL& mine = p.calls[call];
    --mine.wanted;
    ++mine.working;
    HELPER_JOB* job = mine.job;
    hold.unlock();
    job->help();
    hold.lock();
    if (--mine.working == 0 && mine.wanted == 0) p.done.notify_all();
  }
}

// The helpers' stacks, each with a guard page below it, mapped before the
// program starts: it counts them among what it uses at its start, as it
// does its other memory; mapped only when a helper is made, they would come
// out of the room that the memory ceiling leaves for what is allocated
// outside the count.  (Not a static array: a leak checker that reads every
// global would meet the guard pages.)
constexpr std::size_t GUARD_BYTES = PAGE_BYTES;
constexpr std::size_t HELPER_BYTES = GUARD_BYTES + HELPER_STACK_BYTES;
// The helpers' stacks and the pager's, the last.
constexpr unsigned THREAD_STACKS = THREADS_MAX;
constexpr unsigned PAGER_STACK = THREADS_MAX - 1;
unsigned char* const helper_stacks = [] {
  void* mapped = mmap(nullptr, THREAD_STACKS * HELPER_BYTES, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
}();

// Makes one more thread of the platform's own, on stack `index`: false
// when the system gives no thread.
bool make_thread(unsigned index, void* (*main)(void*)) {
  if (helper_stacks == nullptr) return false;
  unsigned char* const guard = helper_stacks + index * HELPER_BYTES;
  if (mprotect(guard, GUARD_BYTES, PROT_NONE) != 0) return false;
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal_number);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  pthread_attr_t attributes;
  bool created = pthread_attr_init(&attributes) == 0;
  pthread_t thread;
  if (created) {
    created = pthread_attr_setstack(&attributes, guard + GUARD_BYTES, HELPER_STACK_BYTES) == 0 &&
              pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attributes, main, nullptr) == 0;
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!created) mprotect(guard, GUARD_BYTES, PROT_READ | PROT_WRITE);
  return created;
}

// The calls under way, in the order they claimed helpers; only this
// thread claims them (a helper's own calls work alone), and only this
// thread ends the run.
unsigned calls_running = 0;
HELPER_JOB* running_jobs[CALLS] = {};

// Claims helpers for a call: its number, or CALLS when it works alone (on
// a helper, or with CALLS calls under way already).
unsigned claim_helpers(HELPER_JOB& job) {
  if (is_helper || calls_running == CALLS) return CALLS;
  running_jobs[calls_running] = &job;
  return calls_running++;
}

void pool_forgotten_in_child();

// Hands call `call`'s job to up to `count` helpers that no other call
// holds, making those not made yet (none, where a forked child could not
// be made to forget them).
void start_helpers(unsigned call, unsigned count) {
  static const bool forgotten_in_child =
      pthread_atfork(nullptr, nullptr, pool_forgotten_in_child) == 0;
  if (!forgotten_in_child) count = 0;
  POOL& p = pool();
  HOLD hold(p.lock);
  unsigned held = 0;
  for (unsigned other = 0; other < CALLS; ++other)
    if (other != call) held += p.calls[other].working + p.calls[other].wanted;
  if (count > THREADS_MAX - 1 - held) count = THREADS_MAX - 1 - held;
  while (p.made < held + count && make_thread(p.made, helper_main)) ++p.made;
  const unsigned idle = p.made - held;
  p.calls[call].job = running_jobs[call];
  p.calls[call].wanted = count < idle ? count : idle;
  p.wake.notify_all();
}

void pool_forgotten_in_child() {
  the_pool = new POOL;
  calls_running = 0;
  for (HELPER_JOB*& job : running_jobs) job = nullptr;
}

// Waits until no helper works on call `call`'s job, the last claimed.
// `every`: each helper handed the job runs it (work that shares itself out
// counts on its threads); else those not yet begun never do.
void release_helpers(unsigned call, bool every) {
  POOL& p = pool();
  {
    HOLD hold(p.lock);
    if (!every) p.calls[call].wanted = 0;
    while (p.calls[call].working != 0 || p.calls[call].wanted != 0) hold.wait(p.done);
    p.calls[call].job = nullptr;
  }
  running_jobs[call] = nullptr;
  calls_running = call;
}

}  // namespace

bool on_helper_thread() { return is_helper; }

unsigned cores() {
  // Read once: the C library reads it from a file at each ask.
  static const unsigned count = [] {
    const unsigned online = std::thread::hardware_concurrency();
    return online == 0 ? 1 : online;
  }();
  return count;
}

bool run_on_threads(unsigned threads, THREAD_WORK& work) {
  struct JOB final : HELPER_JOB {
    explicit JOB(THREAD_WORK& w) : work(w) {}
    void help() override {
      try {
        work.run();
      } catch (const std::bad_alloc&) {
        short_of_memory = true;
      }
    }
    THREAD_WORK& work;
    std::atomic<bool> short_of_memory{false};
  } job(work);
  const unsigned call = claim_helpers(job);
  if (call == CALLS) {
    work.run();
    return true;
  }
  if (threads > 1) start_helpers(call, threads - 1);
  work.run();
  release_helpers(call, true);
  return !job.short_of_memory;
}

// The run ends while work is shared out (a failure met by the thread that
// takes the parts): the helpers finish what they hold, so that none is
// left reading what the end of the run releases, nor running on into the
// next run of a test that gets control back.
namespace {
std::atomic<bool> stopping{false};  // stop_helpers is under way
}  // namespace

void stop_helpers() {
  if (calls_running == 0) return;
  stopping = true;
  while (calls_running != 0) {
    const unsigned call = calls_running - 1;
    running_jobs[call]->stop();
    release_helpers(call, false);
  }
  stopping = false;
}

bool helpers_stopping() { return stopping.load(std::memory_order_relaxed); }

namespace {

// Waking a sleeping thread costs the waker a system call and, on a virtual
// machine, an interrupt of tens of microseconds: helpers are woken only
// once this many parts wait for one, and a helper that is awake goes on to
// the next part without being woken.
constexpr std::size_t WAKE_AT = 4;

class IN_ORDER_RUN final : public HELPER_JOB {
 public:
  explicit IN_ORDER_RUN(PARTS_IN_ORDER& w) : work(w) {}
  void help() override;
  void stop() override {
    HOLD hold(lock);
    closing = true;
    readied_some.notify_all();
  }
  // False when a part was not made for want of memory.
  bool lead();

  PARTS_IN_ORDER& work;
  // Helpers are started only once WAKE_AT parts wait, so that work of a
  // few parts costs no thread; `threads` is 1 for a call that works alone.
  unsigned threads = 1;
  unsigned call = CALLS;

 private:
  // Holds the lock but while it makes the part.
  void make_part(std::size_t part) REQUIRES(lock);

  LOCK lock;
  std::condition_variable readied_some, changed;
  bool started GUARDED_BY(lock) = false;
  std::size_t readied GUARDED_BY(lock) = 0;  // parts readied, numbered from 0
  std::size_t begun GUARDED_BY(lock) = 0;    // parts a thread has begun to make
  bool made[PARTS_AHEAD] GUARDED_BY(lock) = {};
  bool short_of_memory[PARTS_AHEAD] GUARDED_BY(lock) = {};  // its maker found none
  bool closing GUARDED_BY(lock) = false;     // no more parts are readied
  bool lead_waits GUARDED_BY(lock) = false;  // the lead sleeps on `changed`
};

// Makes part `part`, begun by this thread, which holds the lock.
void IN_ORDER_RUN::make_part(std::size_t part) {
  lock.unlock();
  bool whole = true;
  try {
    work.make(part);
  } catch (const std::bad_alloc&) {  // on a helper, which cannot end the run
    whole = false;
  }
  lock.lock();
  short_of_memory[part % PARTS_AHEAD] = !whole;
  made[part % PARTS_AHEAD] = true;
  if (lead_waits) changed.notify_all();
}

bool IN_ORDER_RUN::lead() {
  bool more = true;  // ready has not said there is none
  bool whole = true;
  HOLD hold(lock);
  for (std::size_t taken = 0;; ++taken) {
    while (more && readied - taken < PARTS_AHEAD) {
      const std::size_t part = readied;
      hold.unlock();
      more = work.ready(part);
      hold.lock();
      if (!more) break;
      made[part % PARTS_AHEAD] = false;
      ++readied;
      if (readied - begun < WAKE_AT) continue;
      if (!started) {
        started = true;
        if (threads > 1) {
          hold.unlock();
          start_helpers(call, threads - 1);
          hold.lock();
        }
      }
      readied_some.notify_one();
    }
    if (taken == readied) break;
    if (begun == taken) {
      // Helpers are busy or asleep: the parts waiting are shared out.
      if (readied - begun > 1) readied_some.notify_all();
      ++begun;
      make_part(taken);
    }
    while (!made[taken % PARTS_AHEAD]) {
      lead_waits = true;
      hold.wait(changed);
      lead_waits = false;
    }
    if (short_of_memory[taken % PARTS_AHEAD]) {
      whole = false;
      break;
    }
    hold.unlock();
    const bool go_on = work.take(taken);
    hold.lock();
    if (!go_on) break;
  }
  closing = true;
  readied_some.notify_all();
  return whole;
}

void IN_ORDER_RUN::help() {
  HOLD hold(lock);
  for (;;) {
    if (closing) return;
    if (begun == readied) {
      hold.wait(readied_some);
      continue;
    }
    make_part(begun++);
  }
}

}  // namespace

bool run_in_order(unsigned threads, PARTS_IN_ORDER& work) {
  IN_ORDER_RUN run(work);
  run.call = claim_helpers(run);
  const bool owner = run.call != CALLS;
  if (owner) run.threads = threads;
  const bool whole = run.lead();
  if (owner) release_helpers(run.call, false);
  return whole;
}

namespace {

// Writes a byte in each page that bytes [begin, end) of `region` lie in
// (a region need not begin a page), keeping what it holds: a read alone
// would map the shared zero page, to be replaced at the first real write.
void write_each_page(void* region, std::size_t begin, std::size_t end) {
  auto* const bytes = static_cast<unsigned char*>(region);
  for (std::size_t at = begin; at < end; at += PAGE_BYTES)
    __atomic_fetch_or(bytes + at, 0, __ATOMIC_RELAXED);
  if (begin < end) __atomic_fetch_or(bytes + end - 1, 0, __ATOMIC_RELAXED);
}

}  // namespace

// ---- Regions made ready ahead, work done behind -------------------------------
// A thread of the platform's own, the pager, maps each region asked for
// ahead and writes each of its pages once, so that whoever takes it finds
// its pages there instead of waiting for the system to clear them, one
// fault at a time, in the middle of its work.  Between regions it does the
// work handed to it to be done behind this thread (a file's bytes written,
// a removed file let go), in the order it was handed on.

namespace {

struct AHEAD {
  std::size_t bytes = 0;  // 0: the place is free
  void* region = nullptr;
  bool made = false;     // the pager is done with it (region null: refused)
  bool dropped = false;  // no longer wanted: to be unmapped behind
};
constexpr std::size_t REGIONS_AHEAD = 4;
// A region being faulted in on the thread that wants it, which the pager
// joins when it is free: each takes the next huge page of it until none is
// left.
struct FAULTING {
  void* region = nullptr;
  std::size_t bytes = 0;
  std::atomic<std::size_t> next{0};
};
void fault_in_share(FAULTING& faulting) {
  for (std::size_t at; (at = faulting.next.fetch_add(HUGE_PAGE)) < faulting.bytes;)
    write_each_page(faulting.region, at, std::min(faulting.bytes, at + HUGE_PAGE));
}
struct PAGER {
  LOCK lock;
  std::condition_variable asked, made;
  AHEAD ahead[REGIONS_AHEAD] GUARDED_BY(lock);
  FAULTING* faulting GUARDED_BY(lock) = nullptr;  // asked for, not yet joined
  bool joined GUARDED_BY(lock) = false;           // the pager works on one
  // The work handed on to be done behind and not yet begun, oldest first,
  // and the count of the jobs handed on and of those done: the jobs are
  // done in the order they came, so job n (from 1) is done once n are.
  BEHIND_JOB* first_behind GUARDED_BY(lock) = nullptr;
  BEHIND_JOB* last_behind GUARDED_BY(lock) = nullptr;
  std::uint64_t behind_handed GUARDED_BY(lock) = 0;
  std::uint64_t behind_done GUARDED_BY(lock) = 0;
  // Whether the pager runs; it is made at the first call that asks ahead,
  // and the asks are ignored when it cannot be made.  This thread's alone.
  bool started = false;
  bool failed = false;
};
// Never destroyed: the pager may still wait on its signal as the process
// ends.  A child forked from the process has no pager, whatever the
// parent's holds: it begins with none.
PAGER* the_pager = new PAGER;
PAGER& pager() { return *the_pager; }
void pager_forgotten_in_child() { the_pager = new PAGER; }

void* pager_main(void*) {
  PAGER& p = pager();
  HOLD hold(p.lock);
  for (;;) {
    if (p.faulting != nullptr) {
      FAULTING* faulting = p.faulting;
      p.faulting = nullptr;
      p.joined = true;
      hold.unlock();
      fault_in_share(*faulting);
      hold.lock();
      p.joined = false;
      p.made.notify_all();
      continue;
    }
    // Work done behind comes before regions asked for ahead: it may be
    // waited for already.  A job is let go before it runs; it may end
    // itself.
    if (BEHIND_JOB* job = p.first_behind) {
      p.first_behind = job->next;
      if (p.first_behind == nullptr) p.last_behind = nullptr;
      hold.unlock();
      job->run();
      hold.lock();
      ++p.behind_done;
      p.made.notify_all();
      continue;
    }
    AHEAD* next = nullptr;
    for (AHEAD& ahead : p.ahead)
      if (ahead.bytes != 0 && !ahead.made && !ahead.dropped) next = &ahead;
    if (next == nullptr) {
      hold.wait(p.asked);
      continue;
    }
    const std::size_t bytes = next->bytes;
    hold.unlock();
    void* region = region_map(bytes);
    if (region != nullptr) write_each_page(region, 0, bytes);
    hold.lock();
    next->region = region;
    next->made = true;
    p.made.notify_all();
  }
}

}  // namespace

namespace {

// Whether the pager runs, made if it is not yet.
bool pager_runs() {
  PAGER& p = pager();
  if (p.failed) return false;
  if (!p.started) {
    static const bool forgotten_in_child =
        pthread_atfork(nullptr, nullptr, pager_forgotten_in_child) == 0;
    if (!forgotten_in_child) return false;
    p.started = make_thread(PAGER_STACK, pager_main);
    p.failed = !p.started;
  }
  return p.started;
}

}  // namespace

void region_fault_in(void* region, std::size_t bytes) {
  if (bytes < HUGE_PAGE) return;
  FAULTING faulting;
  faulting.region = region;
  faulting.bytes = bytes;
  // Nothing here allocates: no helper can fail.  A huge page is faulted in
  // whole: one alone is not worth a helper.
  if (bytes < 2 * HUGE_PAGE) {
    fault_in_share(faulting);
    return;
  }
  // The helpers are most often held by the reading that hands on the
  // names: the pager, free between the regions it makes ahead, joins in.
  PAGER& p = pager();
  const bool asked = !on_helper_thread() && pager_runs();
  if (asked) {
    HOLD hold(p.lock);
    p.faulting = &faulting;
    p.asked.notify_one();
  }
  (void)share_out(std::min(cores(), THREADS_MAX), [&] { fault_in_share(faulting); });
  if (asked) {
    HOLD hold(p.lock);
    if (p.faulting == &faulting) p.faulting = nullptr;  // not joined: the pager was busy
    while (p.joined) hold.wait(p.made);
  }
}

void region_ahead(std::size_t bytes) {
  PAGER& p = pager();
  if (bytes == 0 || !pager_runs()) return;
  HOLD hold(p.lock);
  // One region of a size waits at a time: an ask made again is the same.
  for (const AHEAD& ahead : p.ahead)
    if (ahead.bytes == bytes && !ahead.dropped) return;
  for (AHEAD& ahead : p.ahead) {
    if (ahead.bytes != 0) continue;
    ahead = AHEAD{bytes, nullptr, false};
    p.asked.notify_one();
    return;
  }
}

void* region_take(std::size_t bytes, bool wait) {
  PAGER& p = pager();
  if (p.started) {
    HOLD hold(p.lock);
    for (AHEAD& ahead : p.ahead) {
      if (ahead.bytes != bytes || ahead.dropped) continue;
      if (!ahead.made && !wait) break;
      while (!ahead.made) hold.wait(p.made);
      void* region = ahead.region;
      ahead = AHEAD{};
      if (region != nullptr) return region;
      break;
    }
  }
  return region_map(bytes);
}

std::uint64_t hand_behind(BEHIND_JOB& job) {
  if (!memory_plentiful() || !pager_runs()) return 0;
  PAGER& p = pager();
  HOLD hold(p.lock);
  job.next = nullptr;
  if (p.last_behind != nullptr) {
    p.last_behind->next = &job;
  } else {
    p.first_behind = &job;
  }
  p.last_behind = &job;
  p.asked.notify_one();
  return ++p.behind_handed;
}

void wait_behind(std::uint64_t job) {
  PAGER& p = pager();
  if (!p.started) return;
  HOLD hold(p.lock);
  // A number past those handed on is of a pager the process forgot (a
  // child's copy of its parent's).
  const std::uint64_t until = job != 0 && job < p.behind_handed ? job : p.behind_handed;
  while (p.behind_done < until) hold.wait(p.made);
}

namespace {

// The regions dropped, unmapped on the pager: it makes none meanwhile, so
// each is made or not begun.
struct DROP_AHEAD final : BEHIND_JOB {
  void run() override {
    PAGER& p = pager();
    AHEAD dropped[REGIONS_AHEAD];
    {
      HOLD hold(p.lock);
      for (std::size_t i = 0; i < REGIONS_AHEAD; ++i) {
        if (!p.ahead[i].dropped) continue;
        dropped[i] = p.ahead[i];
        p.ahead[i] = AHEAD{};
      }
    }
    for (const AHEAD& ahead : dropped)
      if (ahead.region != nullptr) region_unmap(ahead.region, ahead.bytes);
    delete this;
  }
};

}  // namespace

void regions_ahead_drop() {
  PAGER& p = pager();
  if (!p.started) return;
  {
    HOLD hold(p.lock);
    bool any = false;
    for (AHEAD& ahead : p.ahead) {
      if (ahead.bytes == 0 || ahead.dropped) continue;
      ahead.dropped = true;
      any = true;
    }
    if (!any) return;
  }
  auto* job = new (std::nothrow) DROP_AHEAD;
  if (job != nullptr && hand_behind(*job) != 0) return;
  delete job;
  // Nothing can be handed on: they are unmapped here, once made (a drop
  // taken back, so that the pager makes one it has not begun).
  HOLD hold(p.lock);
  for (AHEAD& ahead : p.ahead) ahead.dropped = false;
  for (AHEAD& ahead : p.ahead) {
    if (ahead.bytes == 0) continue;
    while (!ahead.made) hold.wait(p.made);
    region_unmap(ahead.region, ahead.bytes);
    ahead = AHEAD{};
  }
}

}  // namespace talvens
