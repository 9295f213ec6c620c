// The store under load: candidates over many distinct names through
// add_to_list and add_reversed.  Run from a scratch directory: it writes
// bench.lst there.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "candidates.h"
#include "platform/platform.h"
#include "run/run.h"
#include "userlist/userlist.h"

namespace talvens {
namespace {

// Message senders: every name is seen five times on average.  With
// `write`, the list is written at the end, as a run without spills does,
// and that is timed too.
void add_to_list_run(benchmark::State& state, bool write) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<CANDIDATE> input = candidates(count, count / 5);
  memory_init(MEMORY_MODEL::host);
  for (auto _ : state) {
    state.PauseTiming();
    reset_run_state();
    state.ResumeTiming();
    for (const CANDIDATE& c : input) add_to_list(c.name, c.address);
    if (!write) state.PauseTiming();
    write_file("bench.lst");
    if (!write) state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
void BM_AddToList(benchmark::State& state) { add_to_list_run(state, false); }
void BM_AddToListAndWrite(benchmark::State& state) { add_to_list_run(state, true); }
BENCHMARK(BM_AddToList)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_AddToListAndWrite)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// Distinct names already surname first, in random order (a private list)
// or ascending (an old list, which an earlier run wrote sorted).
void add_reversed_only(benchmark::State& state, bool sorted) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<CANDIDATE> input = candidates(count, count);
  if (sorted)
    std::sort(input.begin(), input.end(),
              [](const CANDIDATE& a, const CANDIDATE& b) { return compare_blind(a.name, b.name) < 0; });
  memory_init(MEMORY_MODEL::host);
  for (auto _ : state) {
    state.PauseTiming();
    reset_run_state();
    state.ResumeTiming();
    for (const CANDIDATE& c : input) add_reversed(c.name, c.address);
    state.PauseTiming();
    write_file("bench.lst");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
void BM_AddReversedOnly(benchmark::State& state) { add_reversed_only(state, false); }
void BM_AddReversedSorted(benchmark::State& state) { add_reversed_only(state, true); }
BENCHMARK(BM_AddReversedOnly)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddReversedSorted)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

// Distinct names in one bucket, sharing long beginnings as real names do
// ("Svensson, Anna K. B."), added and then written: the sort at the write
// is all that is not linear.
void BM_OneBucket(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  static const char* const surnames[] = {
      "Sanders",   "Schmidt",   "Schneider", "Schulz",    "Schwarz",   "Scott",     "Sellers",
      "Shapiro",   "Simmons",   "Simpson",   "Sinclair",  "Skinner",   "Smith",     "Smithers",
      "Snyder",    "Sorensen",  "Spencer",   "Stanley",   "Steele",    "Stephens",  "Stevenson",
      "Stewart",   "Stone",     "Strand",    "Strauss",   "Sullivan",  "Sutherland", "Svensson",
      "Swanson",   "Sykes",     "Salminen",  "Saarinen",  "Sandberg",  "Sundqvist", "Sjoberg",
      "Stromberg", "Soderberg", "Sahlin",    "Segerstrom", "Sjostrand"};
  static const char* const given[] = {"Anna", "John", "Kees", "Marta", "Olaf", "Ines", "Pavel", "Yuki"};
  std::vector<std::string> names;
  for (std::size_t i = 0; names.size() < count; ++i) {
    const std::size_t n = i * 2654435761u % (40 * 8 * 676);
    names.push_back(std::string(given[n / 40 % 8]) + " " + static_cast<char>('A' + n / 320 % 26) +
                    ". " + static_cast<char>('A' + n / 8320 % 26) + ". " + surnames[n % 40]);
  }
  memory_init(MEMORY_MODEL::host);
  for (auto _ : state) {
    state.PauseTiming();
    reset_run_state();
    state.ResumeTiming();
    for (const std::string& name : names) add_to_list(name, "2:250/1");
    write_file("bench.lst");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_OneBucket)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvens
