// The list writer and the merge of two large spill files.  Run from a
// scratch directory: they write bench.lst, bench_a.lst, bench_b.lst and
// bench_out.lst there.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "candidates.h"
#include "platform/platform.h"
#include "run/run.h"
#include "userlist/userlist.h"

namespace talvens {
namespace {

void fill_store(const std::vector<CANDIDATE>& input) {
  reset_run_state();
  for (const CANDIDATE& c : input) add_to_list(c.name, c.address);
}

void BM_WriteFile(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<CANDIDATE> input = candidates(count, count);
  memory_init(MEMORY_MODEL::host);
  for (auto _ : state) {
    state.PauseTiming();
    fill_store(input);
    use_buffers = SWITCH_ON;
    state.ResumeTiming();
    write_file("bench.lst");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_WriteFile)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

// Two spill files of `count` lines each, a third of the names in both: the
// merge of two spills late in a long run.
void BM_CombineFiles(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<CANDIDATE> names = candidates(count * 5 / 3, count * 5 / 3, 7);
  memory_init(MEMORY_MODEL::host);
  fill_store(std::vector<CANDIDATE>(names.begin(), names.begin() + static_cast<long>(count)));
  write_file("bench_a.lst");
  fill_store(std::vector<CANDIDATE>(names.end() - static_cast<long>(count), names.end()));
  write_file("bench_b.lst");
  use_buffers = SWITCH_ON;
  for (auto _ : state) combine_files("bench_a.lst", "bench_b.lst", "bench_out.lst");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count * 2));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(count * 2 * 62));
}
BENCHMARK(BM_CombineFiles)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvens
