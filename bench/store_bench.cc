// The store under load: candidates over many distinct names through
// add_to_list, then the list written out.  Run from a scratch directory:
// it writes bench.lst there.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "listfile/listfile.h"
#include "liststore/liststore.h"
#include "platform/platform.h"

namespace talvens {
namespace {

struct CANDIDATE {
  std::string name;
  std::string address;
};

// `count` candidates over `distinct` names, in a repeatable random order.
std::vector<CANDIDATE> candidates(std::size_t count, std::size_t distinct) {
  std::mt19937 random(1994);
  std::vector<std::string> names;
  names.reserve(distinct);
  static const char* given[] = {"John", "Anna", "Kees", "Marta", "Olaf", "Ines", "Pavel", "Yuki"};
  for (std::size_t i = 0; i < distinct; ++i) {
    std::string surname(1, static_cast<char>('A' + random() % 26));
    for (std::size_t n = 4 + random() % 8; n > 0; --n) surname += static_cast<char>('a' + random() % 26);
    names.push_back(std::string(given[i % 8]) + " " + surname + std::to_string(i % 97));
  }
  std::vector<CANDIDATE> all;
  all.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    all.push_back({names[random() % distinct],
                   std::to_string(1 + random() % 6) + ":" + std::to_string(random() % 5000) + "/" +
                       std::to_string(random() % 900)});
  return all;
}

void BM_AddToListAndWrite(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<CANDIDATE> input = candidates(count, count / 5);
  memory_init(MEMORY_MODEL::host);
  for (auto _ : state) {
    reset_run_state();
    for (const CANDIDATE& c : input) add_to_list(c.name, c.address);
    write_file("bench.lst");
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_AddToListAndWrite)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_AddReversedOnly(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<CANDIDATE> input = candidates(count, count);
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
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_AddReversedOnly)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvens
