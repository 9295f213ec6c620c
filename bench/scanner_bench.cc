// The scanners' per-message and per-entry work: the origin address of a
// message text, and one nodelist token turned into a candidate.  Run from a
// scratch directory, with the program's console lines filtered out:
//   talvens_bench | grep -v '^TALVENS: '

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "nodelist/nodelist.h"
#include "platform/platform.h"
#include "run/run.h"
#include "userlist/userlist.h"

namespace talvens {
namespace {

// A message text as the Squish scanner hands it on: control information,
// body, tear line, Origin line, SEEN-BY and PATH, and zero bytes after it.
std::string message_text(bool msgid, bool origin) {
  std::string text;
  if (msgid) text += "\x01MSGID: 2:250/12.3@fidonet 65f3a1c0";
  text += "\x01PID: GoldED+ 1.1.5\x01TZUTC: 0100";
  text += '\0';
  for (int i = 0; i < 6; ++i) text += "The mail from the hub arrived two days late again this week.\r";
  text += "\r--- GoldED+/LNX 1.1.5\r";
  if (origin) text += " * Origin: Nordic Nights BBS, Karlstad (2:250/12.3)\r";
  text += "SEEN-BY: 250/1 2 3 10 20 480/5\r\x01PATH: 250/1\r";
  return text;
}

void BM_AddressFromMsgtext(benchmark::State& state) {
  const bool msgid = state.range(0) != 0;
  const bool origin = state.range(1) != 0;
  std::string text = message_text(msgid, origin);
  const auto size = static_cast<std::int16_t>(text.size());
  text.resize(text.size() + 257, '\0');
  char address[NODENUM_SIZE];
  for (auto _ : state) {
    address_from_msgtext(text.data(), address, size);
    benchmark::DoNotOptimize(address);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
  state.SetLabel(msgid ? "MSGID" : origin ? "Origin line only" : "neither");
}
BENCHMARK(BM_AddressFromMsgtext)->Args({1, 1})->Args({0, 1})->Args({0, 0});

// The tokens of a nodelist segment: a zone, regions, hosts, hubs and nodes,
// comment words among them.
std::vector<std::string> nodelist_tokens(std::size_t entries) {
  std::vector<std::string> tokens = {"Zone,2,Europe,Stockholm,Ada_Lindqvist,-Unpublished-,300,CM"};
  for (std::size_t i = 0; tokens.size() < entries; ++i) {
    const std::string n = std::to_string(i % 100 + 1);
    const std::string sysop = "Sysop_" + std::string(1, static_cast<char>('A' + i % 26)) +
                              std::to_string(i) + "_Lastname";
    if (i % 1000 == 0) tokens.push_back("Region," + std::to_string(20 + i / 1000) + ",R,X," + sysop + ",-,300,CM");
    if (i % 100 == 0) tokens.push_back("Host," + std::to_string(2000 + i / 100) + ",Net,Y," + sysop + ",-,300,CM");
    if (i % 50 == 0) {
      tokens.push_back(";S");
      tokens.push_back("comment");
    }
    const char* keyword = i % 25 == 0 ? "Hub" : i % 20 == 3 ? "Pvt" : i % 30 == 7 ? "Down" : "";
    tokens.push_back(std::string(keyword) + "," + n + ",Some_BBS,Town," + sysop +
                     ",46-8-555-0100,9600,CM,XA,V34");
  }
  return tokens;
}

void BM_ProcessNlLine(benchmark::State& state) {
  const std::vector<std::string> tokens = nodelist_tokens(static_cast<std::size_t>(state.range(0)));
  memory_init(MEMORY_MODEL::host);
  for (auto _ : state) {
    reset_run_state();
    for (const std::string& token : tokens) process_nl_line(token);
    state.PauseTiming();
    write_file("bench.lst");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tokens.size()));
}
BENCHMARK(BM_ProcessNlLine)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvens
