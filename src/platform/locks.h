// Locks that say what they guard.  Clang's thread-safety analysis
// (-Wthread-safety, in the clang build) checks that data marked GUARDED_BY
// a LOCK is touched only while it is held, and that a function marked
// REQUIRES is called only so; other compilers see no marks.  std::mutex
// carries none, so LOCK does.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TALVENS_TSA(x) __attribute__((x))
#else
#define TALVENS_TSA(x)
#endif
#define CAPABILITY(x) TALVENS_TSA(capability(x))
#define GUARDED_BY(x) TALVENS_TSA(guarded_by(x))
#define REQUIRES(...) TALVENS_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TALVENS_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TALVENS_TSA(release_capability(__VA_ARGS__))
#define SCOPED_CAPABILITY TALVENS_TSA(scoped_lockable)

namespace talvens {

class CAPABILITY("mutex") LOCK {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a LOCK for a scope; it may let go of it for a while (wait, or
// work done outside it).
class SCOPED_CAPABILITY HOLD {
 public:
  explicit HOLD(LOCK& lock) ACQUIRE(lock) : lock_(lock.native()) {}
  ~HOLD() RELEASE() {}
  void wait(std::condition_variable& signal) { signal.wait(lock_); }
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace talvens
