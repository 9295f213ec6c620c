// The store alone on real-shaped names: the sysops of a nodelist in the
// order of the file, made ready beforehand and stored a batch at a time, as
// a reader hands them over.  Names drawn from a real nodelist share
// surnames and long beginnings, which random letters do not: the table's
// compares and the sort cost what they cost in a run only on such names.
//
// The names come from the nodelist that TALVENS_BENCH_NODELIST names, such
// as the one of the real-shaped set that make_bench_inputs --real writes
// (bench/run_bench.sh passes it); without it the benchmarks are skipped.
// Run from a scratch directory.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "run/run.h"
#include "userlist/userlist.h"

namespace talvens {
namespace {

// Field `n` (from 0) of a comma-separated line.
std::string_view field(std::string_view line, int n) {
  for (; n > 0; --n) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return {};
    line.remove_prefix(comma + 1);
  }
  return line.substr(0, line.find(','));
}

int number(std::string_view text) { return std::atoi(std::string(text).c_str()); }

// Every entry's sysop of the nodelist, first name first, with the entry's
// address, in the order of the file; each is made ready as the nodelist's
// reader makes it (the ones it would refuse are left out).
const std::vector<READY_NAME>& real_shaped_names() {
  static const std::vector<READY_NAME> names = [] {
    std::vector<READY_NAME> ready;
    const char* path = std::getenv("TALVENS_BENCH_NODELIST");
    if (path == nullptr) return ready;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int zone = 0, net = 0;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line[0] == ';') continue;
      const std::string_view keyword = field(line, 0);
      const int n = number(field(line, 1));
      int node = n;
      if (keyword == "Zone") {
        zone = n, net = n, node = 0;
      } else if (keyword == "Region" || keyword == "Host") {
        net = n, node = 0;
      }
      std::string sysop(field(line, 4));
      for (char& c : sysop)
        if (c == '_') c = ' ';
      const std::string address =
          std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
      READY_NAME name;
      if (ready_name(sysop, name) && ready_address(address, name)) ready.push_back(name);
    }
    return ready;
  }();
  return names;
}

// Stores the names `BATCH` at a time into an empty store; the time of
// emptying it is not counted, that of sorting it only with `sort`.  With
// `fresh`, the memory the store freed is handed back to the system before
// each round, so that the store takes fresh pages as a run does (their
// faults are much of what storing costs); without it, the store reuses the
// pages of the round before.  With `expect`, the store is told first how
// many names to expect, as a run that replaces its list tells it (the
// table then made is timed too).
template <std::size_t BATCH>
void store_real_shaped(benchmark::State& state, bool sort, bool fresh, bool expect = false) {
  const std::vector<READY_NAME>& names = real_shaped_names();
  if (names.empty()) {
    state.SkipWithError("TALVENS_BENCH_NODELIST names no nodelist with sysops");
    return;
  }
  // The store of a run before is emptied before its memory stops being counted.
  reset_run_state();
  memory_init(MEMORY_MODEL::host);
  for (auto _ : state) {
    state.PauseTiming();
    reset_run_state();
    if (fresh) malloc_trim(0);
    state.ResumeTiming();
    if (expect) store_expect(names.size());
    for (std::size_t at = 0; at < names.size(); at += BATCH)
      add_ready_batch(std::span(names).subspan(at, std::min(BATCH, names.size() - at)));
    if (sort) benchmark::DoNotOptimize(sort_buckets().size());
  }
  state.counters["names"] = static_cast<double>(names.size());
  // Seconds a name (shown as ns).
  state.counters["a_name"] = benchmark::Counter(
      static_cast<double>(names.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StoreRealShaped(benchmark::State& state) { store_real_shaped<128>(state, false, true); }
void BM_StoreRealShapedWarm(benchmark::State& state) { store_real_shaped<128>(state, false, false); }
void BM_StoreRealShapedAndSort(benchmark::State& state) { store_real_shaped<128>(state, true, true); }
// Batches as long as the store shares out among its threads.
void BM_StoreRealShapedSharded(benchmark::State& state) {
  store_real_shaped<16384>(state, false, true);
}
void BM_StoreRealShapedExpected(benchmark::State& state) {
  store_real_shaped<128>(state, false, true, true);
}
void BM_StoreRealShapedShardedExpected(benchmark::State& state) {
  store_real_shaped<16384>(state, false, true, true);
}
BENCHMARK(BM_StoreRealShaped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreRealShapedExpected)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreRealShapedShardedExpected)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreRealShapedWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreRealShapedAndSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreRealShapedSharded)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace talvens
