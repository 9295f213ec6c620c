// Our small layer over the operating system.  Every other module reaches the
// OS only through these calls, so that tests can make an open, an attach, a
// close, a write, a read or an allocation fail (see FAULTS below).
//
// Paths: '\' and '/' both separate directories and there are no drive
// letters.  A path that is searched, opened for reading or removed is
// resolved case-blind, component by component, when the exact name does not
// exist.
#pragma once

#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct stat;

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

// ---- Last error ------------------------------------------------------------
// Set by every failing platform call to that failure's errno, and by a
// directory search that ends without a (further) match to ENOENT.  Never
// reset.
extern int last_error;
const char* error_text(int error_number);

// ---- Console ---------------------------------------------------------------
// Prints one line (a line end is added) on standard output and hands it to
// the system at once, so that a log is whole up to the last line printed.
void console(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes standard output and ends the process with `status`.  Any file
// still being written is abandoned: its temporary file is removed and the
// file it was to replace stays as it was.
[[noreturn]] void end_process(int status);

// For a harness that runs main many times in one process (the fuzz
// targets): when set, end_process calls it after the flush instead of
// ending the process.  It must not return: it throws back to the harness,
// which then calls release_everything().
using END_PROCESS_HOOK = void (*)(int status);
extern END_PROCESS_HOOK end_process_hook;
// Does what the end of the process would: closes every stream and handle
// still open (a file being written keeps its old contents) and frees every
// block still allocated (in builds with TALVENS_TRACK_BLOCKS, as the fuzz
// build is; elsewhere it only resets the figure of memory in use).
void release_everything();

// ---- Memory ----------------------------------------------------------------
// Every allocation of the program goes through here.  The free-memory figure
// is a ceiling less the bytes in use (each block counts MEMORY_BLOCK_OVERHEAD
// more); an allocation that would pass the ceiling returns null.  Blocks are
// aligned to 8 bytes, enough for the program's records and buffers.
// Each block is charged 16 bytes beyond its size although its own header
// is 8: malloc keeps a size word in front of every chunk too, so the
// figure follows what the process really holds.
inline constexpr std::size_t MEMORY_BLOCK_OVERHEAD = 16;
void* mem_alloc(std::size_t size);
void mem_free(void* block);
// Counts a block of `size` as mem_alloc would (the call, an injected fault,
// the ceiling) without allocating it: for memory that is really held in a
// region.  mem_discharge takes back what a charge of `size` counted.
bool mem_charge(std::size_t size);
void mem_discharge(std::size_t size);
// Zeroed memory counted nowhere (whoever maps it counts it with
// mem_charge): a region of 2 MiB or more straight from the system, advised
// for huge pages, a smaller one from the C library's heap; region_unmap
// takes the size it was mapped with.  Null when the system refuses.  Safe
// on any thread.
void* region_map(std::size_t bytes);
void region_unmap(void* region, std::size_t bytes);
inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// Writes each page of a region once, keeping what it holds, on this thread
// and the helpers no call holds, so that the system's clearing of its
// pages (and on a virtual machine, the host's finding of memory for them)
// is done side by side instead of fault by fault in the middle of the work
// that wants them.  A region under a huge page is left as it is.
void region_fault_in(void* region, std::size_t bytes);
// Regions made ready ahead: region_ahead asks for a region of `bytes` to be
// mapped and its pages faulted in on a thread of the platform's own (one of
// a size and at most a few in all wait at a time; more asks, or asks where
// no thread can be had, are let go); region_take hands over the region
// asked for of exactly `bytes`, waiting for it if it is still being made
// (unless not `wait`: it is then left to come for a later take), or maps
// one now as region_map does.  regions_ahead_drop lets those not taken go
// without waiting: the pager unmaps each, once made if it is making it.
// They are counted nowhere either: ask only for what is sure to be taken
// while memory is plentiful.  This thread's alone.
void region_ahead(std::size_t bytes);
void* region_take(std::size_t bytes, bool wait = true);
void regions_ahead_drop();
// Work done behind this thread by the same thread of the platform's own,
// in the order it is handed on, while this thread goes on: a job holds
// what it works on and stays the caller's until it is done (or it ends
// itself in run(), which is its last touch).  hand_behind gives the job's
// number, counted from 1, or 0, with the job not taken, when no thread can
// be had or memory is not plentiful: the caller does the work itself.
// wait_behind returns once job `job` is done (and every one before it), or
// with 0, every job handed on.  This thread's alone.
class BEHIND_JOB {
 public:
  virtual void run() = 0;
  BEHIND_JOB* next = nullptr;  // the pager's

 protected:
  ~BEHIND_JOB() = default;
};
std::uint64_t hand_behind(BEHIND_JOB& job);
void wait_behind(std::uint64_t job = 0);
// A file's pages and blocks are given back when the last descriptor of it
// goes, which for one of many megabytes takes the system as long as writing
// them did.  A file that loses its last name (a removed spill file, a list
// that a new one replaces) is held by a descriptor across the loss, and
// close_behind has that closed behind this thread (here when nothing can
// be handed on).  Only files of LET_GO_BEHIND_BYTES or more are held:
// hold_to_let_go opens one that `info` describes (a regular file of that
// size, still the same inode at `path`) where memory is plentiful, and
// gives -1 otherwise.
inline constexpr std::int64_t LET_GO_BEHIND_BYTES = 65536;
int hold_to_let_go(const std::string& path, const struct stat& info);
void close_behind(int fd);
std::uint32_t free_memory();  // clamped to 0xFFFFFFFF
std::uint64_t memory_in_use();

enum class MEMORY_MODEL {
  host,    // ceiling: what the process may use at start, less a margin
  pc_286,  // ceiling: what DOS and the program image leave of 640 KiB
};
inline constexpr std::uint64_t PC_286_CEILING = 524288;
void memory_init(MEMORY_MODEL model);
// The room, in bytes, that the system leaves the process now: the least of
// MemAvailable, RLIMIT_AS less the address space in use, RLIMIT_DATA less
// the data in use, and the room left in every memory cgroup from the
// process's own up to the root (v2 memory.max less memory.current, v1
// memory.limit_in_bytes less memory.usage_in_bytes).  UINT64_MAX when
// nothing limits it.
std::uint64_t system_room();
// The host model's ceiling is that room less a margin: a MEMORY_MARGIN_PART-th
// of it for what each block costs beyond its count, and MEMORY_MARGIN_FIXED
// for what is allocated outside the count.
inline constexpr std::uint64_t MEMORY_MARGIN_PART = 8;
inline constexpr std::uint64_t MEMORY_MARGIN_FIXED = 4 << 20;
// The cgroup part of that, read from the files under `root` ("" for the
// real ones: /proc/self/cgroup, /proc/self/mountinfo and the mounts they
// name).
std::uint64_t cgroup_room(std::string_view root);
void set_memory_ceiling(std::uint64_t bytes);
std::uint64_t memory_ceiling();
// Whether the system left the run plenty of memory at its start (256 MiB
// or more): work that takes memory outside the count only to go faster
// (the writes done behind) is done only then, so that a run held to little
// room meets its limits where it always has.
bool memory_plentiful();

// What is allocated outside the count (the C++ library's containers, a
// directory's listing, the read-ahead of streams, the lines made for the
// writer) comes from the room the margin leaves; should that run out, a
// reserve kept back from the start (by memory_init) is let go, so that the
// allocation succeeds, and the free-memory figure is then 0, as when the
// counted memory is short (the store spills before its next name), until
// counted blocks of the reserve's size, or of half of what was counted, have
// been freed, when the reserve is taken again if it can be.  A counted
// allocation that the system refuses lets the reserve go the same way; with
// the reserve gone it fails as when its count is short (a reader spills
// and, failing again, ends with its own code).
inline constexpr std::size_t MEMORY_RESERVE = 2 << 20;
// Kept for the end of a run that finds no memory even then.
inline constexpr std::size_t MEMORY_LAST_RESERVE = 64 << 10;
void keep_memory_reserve();
// Lets the reserve go: true when it was held; false when it was gone
// already (the last reserve is let go then, for the end of the run).
bool release_memory_reserve();
// Whether the reserve has been let go and the free-memory figure is 0.
bool memory_short();

// ---- Threads ---------------------------------------------------------------
// Locks that say what they guard.  Clang's thread-safety analysis
// (-Wthread-safety, in the clang build) checks that data marked GUARDED_BY
// a LOCK is touched only while it is held, and that a function marked
// REQUIRES is called only so; other compilers see no marks.  std::mutex
// carries none, so LOCK does.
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
  template <typename DURATION>
  void wait_for(std::condition_variable& signal, DURATION longest) {
    signal.wait_for(lock_, longest);
  }
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};


// The cores the machine offers (at least 1).
unsigned cores();
// Whether the calling thread is one of the helpers.
bool on_helper_thread();
// Whether the run is ending while work is shared out: a part that waits
// for another part gives up the wait, as that part may never be done (the
// thread making it may be the one that ends the run).
bool helpers_stopping();
// The most threads a call shares its work among, this one counted.
inline constexpr unsigned THREADS_MAX = 8;

// Work shared out among threads: run() is called on this thread and on up
// to `threads` - 1 helpers (at most THREADS_MAX in all), and the work shares
// itself out, e.g. through an atomic counter.  A call made while another
// runs (from its work) runs on this thread alone.
class THREAD_WORK {
 public:
  virtual void run() = 0;

 protected:
  ~THREAD_WORK() = default;
};
// False when a helper found no memory for its share (the allocation threw
// there; a helper cannot end the run): the work is not whole, and the
// caller ends the run as it would had this thread found none.
[[nodiscard]] bool run_on_threads(unsigned threads, THREAD_WORK& work);
// The same for a callable.
template <typename WORK>
[[nodiscard]] bool share_out(unsigned threads, WORK&& work) {
  struct CALL final : THREAD_WORK {
    explicit CALL(WORK& w) : work(w) {}
    void run() override { work(); }
    WORK& work;
  } call(work);
  return run_on_threads(threads, call);
}

// Work in numbered parts, made on helpers and taken in order on this
// thread.  This thread readies part after part (ready: false when there is
// none, and it is not asked again), at most PARTS_AHEAD beyond the one it
// takes next; helpers make them (make, on any thread, in any order, one
// thread to a part); this thread takes them in order (take: false ends the
// work, parts beyond are dropped made or not).  A part no helper has begun
// when it is to be taken this thread makes itself, so the work gets done
// without helpers too; helpers are woken only once a few parts wait, so
// work of a few parts wakes none.  A part whose helper found no memory for
// it is not taken: the work ends there, and the call returns false (as
// run_on_threads does).
inline constexpr std::size_t PARTS_AHEAD = 2 * THREADS_MAX;
class PARTS_IN_ORDER {
 public:
  virtual bool ready(std::size_t part) = 0;
  virtual void make(std::size_t part) = 0;
  virtual bool take(std::size_t part) = 0;

 protected:
  ~PARTS_IN_ORDER() = default;
};
[[nodiscard]] bool run_in_order(unsigned threads, PARTS_IN_ORDER& work);

// Makes pieces on helpers and takes them in order on this thread: part i
// is piece `pieces[i % PARTS_AHEAD]`, readied, made and taken as above.
template <typename PIECE, typename READY, typename MAKE, typename TAKE>
[[nodiscard]] bool make_pieces_in_order(unsigned threads, std::span<PIECE, PARTS_AHEAD> pieces,
                          const READY& ready, const MAKE& make, const TAKE& take) {
  struct WORK final : PARTS_IN_ORDER {
    WORK(std::span<PIECE, PARTS_AHEAD> p, const READY& r, const MAKE& m, const TAKE& t)
        : pieces(p), ready_(r), make_(m), take_(t) {}
    bool ready(std::size_t part) override { return ready_(pieces[part % PARTS_AHEAD]); }
    void make(std::size_t part) override { make_(pieces[part % PARTS_AHEAD]); }
    bool take(std::size_t part) override { return take_(pieces[part % PARTS_AHEAD]); }
    std::span<PIECE, PARTS_AHEAD> pieces;
    const READY& ready_;
    const MAKE& make_;
    const TAKE& take_;
  } work(pieces, ready, make, take);
  return run_in_order(threads, work);
}

// ---- Build time ------------------------------------------------------------
// "hh:mm:ss" and "Mmm dd yyyy" of the build (SOURCE_DATE_EPOCH honoured).
const char* build_time();
const char* build_date();

// ---- Paths -----------------------------------------------------------------
struct PATH_PARTS {
  std::string drive;  // always empty: there are no drive letters
  std::string dir;    // up to and including the last separator
  std::string name;   // base name, up to the last '.'
  std::string ext;    // from the last '.' on, the '.' included
};
void split_path(std::string_view path, PATH_PARTS& parts);

// The name under which an existing file is found (case-blind), or the path
// as given with '\' turned into '/' when nothing matches.
std::string resolve_path(std::string_view path);

// Case-blind wildcard match of one name: '*' any run, '?' exactly one
// character; "*.*" matches every name.
bool wildcard_match(std::string_view pattern, std::string_view name);

// ---- Directory search ------------------------------------------------------
// Regular files only, never names that begin with '.'.  Matches come in a
// fixed order: case-blind, runs of digits by their value (2.msg before
// 10.msg); ties by plain case-blind order, then by the bytes.
//
// A search is under way from its find_first until its find_next finds no
// more or the FIND_DATA goes.  Meanwhile every directory is listed once:
// the searched one by find_first, any other at its first case-blind
// lookup, and each later case-blind lookup in it (resolve_path, and so
// every open) is answered from that listing, so that a file gone since
// or a name of another case costs no listing of its own.  A FIND_DATA
// kept after the match it was wanted for keeps its search under way: let
// it go.
struct FIND_DATA {
  FIND_DATA() = default;
  FIND_DATA(const FIND_DATA&) = delete;
  FIND_DATA& operator=(const FIND_DATA&) = delete;
  ~FIND_DATA();
  std::string name;           // the match's real name
  std::uint32_t size = 0;     // its size in bytes, clamped to 0xFFFFFFFF
  std::int64_t modified = 0;  // its last modification, in nanoseconds since 1970
  struct MATCH {
    std::string name;
    std::uint32_t size;
    std::int64_t modified;
  };
  std::vector<MATCH> matches;
  std::size_t position = 0;
  bool under_way = false;
};
bool find_first(std::string_view pattern, FIND_DATA& find);
bool find_next(FIND_DATA& find);
// Whether find_next has another match to hand on (false: it ends the search).
inline bool find_has_more(const FIND_DATA& find) { return find.position < find.matches.size(); }
// The directories listed so far, by a search or a lookup (for the tests).
extern long directory_listings;

// Removes a file; the file is no longer one of the run's inputs.
bool remove_file(std::string_view path);

// ---- One run per directory, and the signals that stop it -------------------
// Takes an exclusive lock on the current directory itself (no lock file),
// held until the process ends, so that a crashed run's lock goes with it.
// False, with last_error set, when another process holds it; true also
// where the file system keeps no locks or the directory cannot be opened.
bool lock_directory();

// Files the run makes that no later run could take up (its spill files):
// each one noted is removed when the process ends through end_process with
// a status other than 0 (a failure, a stop signal), unless it was let go
// since (it was merged and removed).  Only a kill that gives the run no
// chance leaves them.
void remove_if_run_fails(std::string_view path);
void keep_if_run_fails(std::string_view path);

// Makes SIGINT, SIGTERM and SIGHUP stop the run: the platform call that
// runs next (an open, a read, a write, a close, a search) calls `stopped`
// with the signal's number, which must not return.  A second signal of the
// same kind ends the process at once.  A signal that the process was
// started with ignored (as nohup does with SIGHUP) stays ignored.  SIGPIPE
// is ignored: a console that cannot be written fails its writes silently.
using STOP_HANDLER = void (*)(int signal_number);
void catch_signals(STOP_HANDLER stopped);
// The signal caught and not yet acted on, or 0.
extern volatile std::sig_atomic_t stop_signal;
void stop_now();
inline void stop_if_signalled() {
  if (stop_signal != 0) stop_now();
}

// ---- Streams ---------------------------------------------------------------
struct HANDLE;
// Text reading drops every CR and ends at a Ctrl-Z byte; text writing writes
// each '\n' as CR LF.
//
// Writing a regular file, or one that does not exist yet, goes to a
// temporary file beside it (beside the file a symbolic link points to):
// unnamed where the file system allows it, else ".talvens-PID-N.tmp".  Only
// when the stream closes successfully is the temporary file put in place,
// with the old file's permission bits and, where the process may, its owner
// and group; one that replaces a file is flushed to the disk first, and the
// directory after it.  Any other target (a device, a FIFO, the file the
// console goes to) is written directly, and a directory cannot be opened
// for writing.
enum class STREAM_MODE { read_text, read_binary, write_text, write_binary };

// Every file opened for reading is one of the run's inputs, noted by its
// device and inode with the name it was opened by, unless it is opened as
// `replaceable`: a file the run may write over, as the list of the last
// run.
enum class OPEN_AS { input, replaceable };
// The first input (as it was opened) that writing `output` would write
// over: `output` is looked up case-blind and through symbolic links.  False
// when it is none of them or does not exist.
bool find_input(std::string_view output, std::string& input_name);
// Notes the file at `path` (found case-blind), when there is one, as one of
// the run's inputs though it is not opened: a file that belongs to an input,
// as a message base's index.  A path that names nothing is passed over.
void note_side_file(std::string_view path);
// Forgets every input noted so far.
void forget_inputs();
// The size of the regular file at `path` (found case-blind, through
// symbolic links); 0 when there is none.
std::uint64_t regular_file_bytes(std::string_view path);
// Removes what writers of processes that are gone left in `dir` (a path
// ending in a separator, or empty for the current directory): the named
// temporary files of their own naming, when no process holds them.
void remove_dead_temporaries(std::string_view dir);

// A stream being read keeps the bytes read ahead from its file between
// `next` and `end`, in the buffer attached to it or else in its own; a text
// stream's are stored with the CRs already dropped and end at a Ctrl-Z.
inline constexpr std::size_t STREAM_READ_AHEAD = 65536;
inline constexpr std::uint64_t NO_WRITE_BACK = ~std::uint64_t{0};
inline constexpr std::uint64_t WRITE_BACK_STRETCH = std::uint64_t{4} << 20;
struct STREAM {
  std::FILE* file = nullptr;
  STREAM_MODE mode = STREAM_MODE::read_text;
  bool ended = false;          // a Ctrl-Z was met (text reading)
  bool failed = false;         // a write failed
  int read_error = 0;          // reading: the errno of the read that failed, if one did
  bool direct = false;         // writing: straight into the target
  int descriptor = -1;         // writing through a temporary file: held to the end
  std::string target;          // writing: the file to replace
  std::string temporary;       // writing: the named temporary file, if any
  std::uint64_t written = 0;   // writing: bytes handed to the file
  // Writing a file that replaces another: the bytes the system was set to
  // put on the disk before the close (NO_WRITE_BACK: a file that is not).
  std::uint64_t written_back = NO_WRITE_BACK;
  // Writing a file: whether its large writes are done behind, the number
  // of the last one handed on that may be undone (0: none; the stream is
  // settled before anything else of it is looked at), and the failure of
  // one, not yet told through last_error.
  bool writes_behind = false;
  std::uint64_t last_behind = 0;
  int untold_error = 0;
  // Writing a file that replaces another: a descriptor of that one, held
  // until the new one has its name (-1: none is).
  int replaced = -1;
  bool allocated_ahead = false;  // writing: stream_expect_length took its blocks
  const char* next = nullptr;  // reading: the next byte read ahead
  const char* end = nullptr;   // reading: the end of those bytes
  char* buffer = nullptr;      // reading: where they are read to
  std::size_t buffer_size = 0;
  std::vector<char> own_buffer;  // reading, when no buffer was attached
};

STREAM* stream_open(std::string_view path, STREAM_MODE mode, OPEN_AS open_as = OPEN_AS::input);
// Whether a stream being written goes straight into its target (a device,
// a FIFO, the console's file) rather than replacing it.
bool stream_is_direct(const STREAM* stream);
// Whether a stream being read reads a regular file, whose bytes may be read
// far ahead without waiting on a writer (as a FIFO's would).
bool stream_reads_file(const STREAM* stream);
// Attaches a caller-supplied buffer with full buffering.  A stream being
// read that has read ahead already keeps its own buffer instead.
bool stream_attach(STREAM* stream, char* buffer, std::size_t size);
// Writes text (text mode: each '\n' becomes CR LF).
void stream_write(STREAM* stream, std::string_view text);
// The number of bytes written so far.
std::uint64_t stream_tell(STREAM* stream);
// Has a file being written take its large writes (64 KiB and more) on the
// platform's own thread, which writes them while this one makes the next:
// for a file written in many large chunks in a row, such as a merge's.
// Everything else of the stream (what the file holds, the count told, a
// failure and its error, the close) is as it would be written here.  A
// device, a FIFO or the console's file is written as it comes.
void stream_write_behind(STREAM* stream);
// Tells a file being written about how long it will be: its blocks are
// taken from the file system at once, which writing it then only fills (a
// list of 32 MB took the system 3.4 ms to take in instead of 6), and those
// past its end are given back at the close.  Nothing is told of a failure:
// the writes find the disk full as they would have.  Only for a file of
// LET_GO_BEHIND_BYTES or more written through a temporary file.
void stream_expect_length(STREAM* stream, std::uint64_t bytes);
// Closes; for a written stream this also puts the file in place.  False on
// failure (the target is then left as it was); a stream being read whose
// reading failed fails its close too, with last_error that failure's.
bool stream_close(STREAM* stream);

// A stream being read that meets a read error (or a rewind that fails)
// keeps its errno in `read_error` and reads nothing more: it is at its end
// as far as its reader can tell, and its close then reports the failure, so
// that a reader's one check of its close covers every read it made.

// Reads ahead from the file; the next byte, or EOF at the end of the input
// (text: also at Ctrl-Z) or on a read error.
int stream_refill(STREAM* stream);
// The next byte, or EOF at the end of the input (text: also at Ctrl-Z) or on
// a read error.
inline int stream_getc(STREAM* stream) {
  if (stream->next != stream->end) return static_cast<unsigned char>(*stream->next++);
  return stream_refill(stream);
}
// Reads up to `size` bytes; returns the count read.
std::size_t stream_read(STREAM* stream, void* buffer, std::size_t size);
// Starts a stream being read over at the first byte of its file.  False
// on failure (a pipe, a stream whose reading failed), which leaves the
// stream at the end of its input with the failure kept as a read error's.
bool stream_rewind(STREAM* stream);
// The same at `offset` of the file.
bool stream_seek(STREAM* stream, std::uint64_t offset);
// The first bytes of the stream's file as they lie there (no CR dropped,
// no Ctrl-Z obeyed), up to `count` of them into `out`, without moving the
// stream: the count read (0 where the file cannot be read so, as a pipe).
// A read error is kept as the stream's.
std::size_t stream_first_bytes(STREAM* stream, char* out, std::size_t count);
// The same of the file at `path`, opened for the look alone (no input of
// the run): 0 when it cannot be opened.
std::size_t file_first_bytes(std::string_view path, char* out, std::size_t count);
// Ends a stream being read and hands its file on as a handle (a stream
// that was opened only to tell what its file holds): the file stays open,
// to be closed as the handle, which keeps the stream's read error.  Null,
// the stream closed, with last_error set when no handle can be had.
HANDLE* stream_to_handle(STREAM* stream);
// What text reading makes of bytes read: [begin, end) is cut at its first
// Ctrl-Z (`ended` set then) and closed up over its CRs.  Returns the new
// end.
char* apply_text_rules(char* begin, char* end, bool& ended);

// ---- Unbuffered read-only handles -----------------------------------------
// Reads are served from a window of the file read ahead in one system call,
// so that a walk over many small records costs few calls; a read larger than
// the window goes to the file directly.  A handle that meets a read error
// keeps it as a stream does: it reads nothing more (every read is short,
// as at the end of the file) and its close reports the failure.
inline constexpr std::size_t HANDLE_WINDOW_SIZE = 65536;
struct HANDLE {
  int fd = -1;
  std::uint64_t position = 0;
  std::uint64_t size = 0;         // at open
  std::vector<char> window;       // HANDLE_WINDOW_SIZE bytes once first used
  std::uint64_t window_at = 0;    // file offset of window[0]
  std::size_t window_length = 0;  // bytes of the window read from the file
  bool shared = false;            // made by handle_share
  int read_error = 0;             // the errno of the read that failed, if one did
};
// Opens a regular file only, and never waits (as for a FIFO's writer):
// a directory fails with EISDIR, anything else (a FIFO, a device) with
// ENODEV.
HANDLE* handle_open(std::string_view path);
// Reads up to `count` bytes at the current position; returns the count read
// (0 at or beyond the end of the file).
std::size_t handle_read(HANDLE* handle, void* buffer, std::size_t count);
void handle_seek(HANDLE* handle, std::uint64_t offset);
// Up to `count` bytes at `offset` straight into `buffer` (no window, the
// position unchanged); the count read, fewer at the end of the file.
std::size_t handle_pread(HANDLE* handle, void* buffer, std::size_t count, std::uint64_t offset);
// The `count` bytes (at most HANDLE_WINDOW_SIZE) at `at`, read into the
// window when it does not hold them; fewer at the end of the file.  They
// stay valid until the next read of the handle; its position is unchanged.
std::string_view handle_peek(HANDLE* handle, std::uint64_t at, std::size_t count);
bool handle_close(HANDLE* handle);
// Makes `shared` a handle of a reader's own onto the file of `handle`, for a
// helper thread: its own position and window (the window's memory is kept
// from what `shared` was before), the same descriptor.  A read of it that
// fails reads short and is kept in its `read_error`: it sets no last_error
// and acts on no stop (the thread that takes the work does both, the first
// through handle_take_failure).  It is never closed, and is of no use once
// `handle` is.
void handle_share(const HANDLE* handle, HANDLE& shared);
// On the thread that takes a piece: makes the read failure that `shared`
// (made by handle_share from `handle`, or `handle` itself) met the
// failure of `handle`, with last_error set to it, so that the close of
// `handle` reports it.  Whether `handle` has failed, by this or before:
// the walk then stops.
bool handle_take_failure(HANDLE* handle, const HANDLE& shared);
// A stream being read whose file its reader's helpers read themselves:
// `shared` becomes a handle onto the file as handle_share makes one, and
// `at` the offset in the file just past the bytes the stream read ahead
// (the raw bytes: a text stream's helpers apply its rules to what they
// read).  False when the stream reads no regular file, has ended at a
// Ctrl-Z, or has failed.  stream_take_failure, on the thread that takes the
// work, makes the read failure `shared` met the stream's (its close then
// fails with it): whether the stream has failed.
bool stream_share(const STREAM* stream, HANDLE& shared, std::uint64_t& at);
bool stream_take_failure(STREAM* stream, const HANDLE& shared);

// ---- Small files read whole on helpers --------------------------------------
// What reading a file whole on a helper met, for this thread to make its
// own as it takes the file (whole_read_taken).
struct WHOLE_READ {
  bool read = false;      // a regular file, opened, read and closed without a failure
  std::size_t count = 0;  // bytes read
  std::uint64_t device = 0, inode = 0;
};
// Reads up to `size` bytes of the file at `path` into `buffer` as
// stream_open, stream_read and stream_close would, on any thread, touching
// nothing shared (its read calls are counted, and fail under the read
// fault, as any thread's).  Anything but a regular file read without a
// failure leaves `read` false: its reader then opens it again on this
// thread, and meets there what there is to meet.
void file_read_whole(std::string_view path, char* buffer, std::size_t size, WHOLE_READ& read);
// On this thread, in the order its reader takes the files: what
// stream_open and stream_close of a file read whole do besides the
// reading (the stop acted on, the calls counted, the file noted as an
// input).
void whole_read_taken(const WHOLE_READ& read, std::string_view path);
// Whether a fault is set to come for a call that reading a file makes (an
// open, a vanishing, a read, a close): its reader then makes them one by
// one on this thread.
bool file_faults_set();

// ---- Fault injection (tests) ----------------------------------------------
// Each counter, when set to N > 0, makes the N-th following call of its kind
// fail (and counts down to it); 0 means no fault.  A failing call sets
// last_error as a real failure would.
struct FAULTS {
  long open = 0;    // stream_open and handle_open: EACCES
  long vanish = 0;  // stream_open and handle_open: a file to be read is removed
                    // before it is looked up, as another program may do, so
                    // the open fails
  long attach = 0;  // stream_attach: EINVAL
  long close = 0;   // stream_close and handle_close: EIO
  long write = 0;   // stream_write: the stream fails, its close with ENOSPC
  long alloc = 0;   // mem_alloc: null
  long read = 0;    // a read system call of a stream or handle (any thread): EIO
  long map = 0;     // region_map (any thread): null, as when the system refuses
  long remove = 0;  // remove_file: EACCES
  // Every temporary file is a named one, as on a file system without
  // unnamed files.
  bool named_temporaries = false;
};
extern FAULTS faults;
// Counts of calls made so far, to size a sweep over every failure site.
struct CALL_COUNTS {
  long open = 0, attach = 0, close = 0, write = 0, alloc = 0, read = 0;
};
extern CALL_COUNTS call_counts;
// Counts a fault's counter down from any thread: true for the call it
// names.
bool fault_on_any_thread(long& counter);

}  // namespace talvens
