// Address parsing, names, the acceptance rules and sorted insertion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <random>

#include <unistd.h>

#include "platform/platform.h"
#include "run/run.h"
#include "support/test_support.h"
#include "userlist/userlist.h"

namespace talvens::test {
namespace {

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    memory_init(MEMORY_MODEL::host);
  }
  void TearDown() override { clear(); }

  // The buckets, A to Z, as "name=zone:net/node.point" rows, in the order
  // the writer puts them in.
  static std::vector<std::string> contents() {
    sort_buckets();
    std::vector<std::string> rows;
    for (int b = 0; b < BUCKETS; ++b) {
      for (LIST_MEMBER* e = head[b]; e != nullptr; e = e->next) {
        rows.push_back(std::string(e->name) + "=" + std::to_string(e->zone) + ":" +
                       std::to_string(e->net) + "/" + std::to_string(e->node) + "." +
                       std::to_string(e->point));
        if (e->next == nullptr) {
          EXPECT_EQ(tail[b], e);
        }
      }
      if (head[b] == nullptr) {
        EXPECT_EQ(tail[b], nullptr);
      }
    }
    return rows;
  }
  static void clear() { empty_store(); }

  // A model of the store, keyed case-blind: the first sighting's spelling
  // and the last address, and the rows contents() gives for it.
  struct Blind {
    bool operator()(const std::string& a, const std::string& b) const {
      return compare_blind(a, b) < 0;
    }
  };
  using MODEL = std::map<std::string, std::string, Blind>;
  static std::vector<std::string> rows_of(const MODEL& model) {
    std::vector<std::string> rows;
    for (const auto& [name, address] : model) {
      std::int16_t z, net, node, p;
      split(address, z, net, node, p);
      rows.push_back(name + "=" + std::to_string(z) + ":" + std::to_string(net) + "/" +
                     std::to_string(node) + ".0");
    }
    return rows;
  }
};

TEST_F(Store, SplitReadsThreeOrFourNumbers) {
  static const struct {
    const char* text;
    int z, net, node, p;
  } cases[] = {
      {"1:2/3", 1, 2, 3, 0},       {"1:2/3.4", 1, 2, 3, 4},     {"2:250/3.", 2, 250, 3, 0},
      {"1:2", 0, 0, 0, 0},         {":2/3", 0, 0, 0, 0},        {"1/2/3", 0, 0, 0, 0},
      {"1:2/3abc", 1, 2, 3, 0},    {"01:002/003", 1, 2, 3, 0},  {" 1: 2/ 3. 4", 1, 2, 3, 4},
      {"", 0, 0, 0, 0},            {"0:0/0.0", 0, 0, 0, 0},     {"+1:+2/-0", 1, 2, 0, 0},
      // A number outside 0 to 32767 makes the whole address unreadable.
      {"32767:32767/32767.32767", 32767, 32767, 32767, 32767},
      {"-1:2/3", 0, 0, 0, 0},      {"2:40000/1", 0, 0, 0, 0},    {"65537:1/1", 0, 0, 0, 0},
      {"1:2/70000", 0, 0, 0, 0},   {"1:2/-32769", 0, 0, 0, 0},   {"1:2/3.32768", 0, 0, 0, 0},
      {"1:2/3.-4", 0, 0, 0, 0},    {"99999999999:1/1", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::int16_t z = 9, net = 9, node = 9, p = 9;
    split(c.text, z, net, node, p);
    EXPECT_EQ((std::vector<int>{z, net, node, p}), (std::vector<int>{c.z, c.net, c.node, c.p}));
  }
}

TEST_F(Store, CaseBlindOrderPutsPunctuationAroundTheLetters) {
  EXPECT_EQ(compare_blind("smith, JOHN", "Smith, John"), 0);
  EXPECT_LT(compare_blind("Smithe, Al", "Smith_, Al"), 0);
  EXPECT_LT(compare_blind("Smith", "Smith, A"), 0);
  EXPECT_LT(compare_blind("Smith, A", "SmithA"), 0);
  EXPECT_GT(compare_blind("Smith{", "SmithZ"), 0);
}

TEST_F(Store, AcceptanceRulesAndTheirDebugLines) {
  set_system_address("2:250/1");
  static const struct {
    const char* name;
    const char* address;
    bool reversed;
    std::vector<std::string> debug;  // after the entry line(s)
    bool stored;
  } cases[] = {
      {"Smith", "1:2/3", false, {}, false},
      {"Abcdefghij Abcdefghij Abcdefghij Abc", "1:2/3", false, {}, false},  // 36
      {"Abcdefghij Abcdefghij Abcdefghij Ab", "1:2/3", false, {"reject"}, false},  // 35 -> 36
      {"Abcdefghij Abcdefghij Abcdefghij A", "1:2/3", false, {"ok"}, true},   // 34 -> 35
      {"John ", "1:2/3", false, {}, false},  // no blank once the trailing one is dropped
      {"1st, Al", "1:2/3", true, {"reject"}, false},
      {"Smith, Al", "1:2/", true, {"reject"}, false},
      {"Smith, Al", "1:2/3", true, {"ok"}, true},
      {"Smith, Al", "11111:22222/3333.4", true, {"ok"}, true},   // 18
      {"Smith, Al", "1:2/3.4567890123456", true, {"reject"}, false},  // 19
      {"Smith, Al", "2:250/1", true, {"reject"}, false},
      {"Smith, Al", "2:250/10", true, {"ok"}, true},
      {"Smith, Al", "2:250/1.0", true, {"reject"}, false},  // the same address
      {"Smith, A\tl", "1:2/3", true, {"hi"}, false},
      {"Smith, A\x7fl", "1:2/3", true, {"hi"}, false},
      {"M\x81ller, Al", "1:2/3", true, {"hi"}, false},
      {"Smith, Al", "0:0/0.0", true, {"zone"}, false},
      {"Smith, Al", "abc12", true, {"zone"}, false},
      {"Smith, Al", "-1:2/3", true, {"zone"}, false},
      {"Smith, Al", "2:40000/1", true, {"zone"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.address);
    RunResult run = capture_in_child([&] {
      user_debug = SWITCH_ON;
      if (c.reversed)
        add_reversed(c.name, c.address);
      else
        add_to_list(c.name, c.address);
      std::printf("stored=%d\n", !contents().empty());
    });
    EXPECT_NE(run.transcript.find(c.stored ? "stored=1" : "stored=0"), std::string::npos);
    for (const std::string& d : c.debug) {
      const char* want = d == "reject"
                             ? "Rejected (Long, 1st char, Address length, Address match)"
                         : d == "hi"   ? "Rejected (Hi Ascii)"
                         : d == "zone" ? "Rejected (Zone = 0)"
                                       : "create_link";
      EXPECT_NE(run.transcript.find(want), std::string::npos) << run.transcript;
    }
    if (c.debug.empty()) {
      EXPECT_EQ(std::count(run.transcript.begin(), run.transcript.end(), '\n'), 2);
    }
  }
}

// This system's own address: the entry's and the `address` line's are
// compared as the numbers split reads, so every way of writing the one
// address is refused, in the rule's place (right after the add_reversed
// line, before any split line), and the batch readers' ready_address
// refuses the same ones.
TEST_F(Store, OwnAddressIsComparedAsNumbers) {
  static const struct {
    const char* own;
    const char* address;
    bool refused;
  } cases[] = {
      {"2:250/1", "2:250/1", true},
      {"2:250/1", "2:250/1.0", true},
      {"2:250/1", "2:250/01", true},
      {"2:250/1", "2:250/1@fidonet", true},
      {"2:250/1", "02:0250/001.000", true},
      {"2:250/1", " 2:250/1", true},
      {"2:250/1", "2:250/10", false},
      {"2:250/1", "2:250/1.1", false},
      {"2:250/1", "2:251/1", false},
      {"2:250/1", "1:250/1", false},
      {"2:250/1.5", "2:250/1.5", true},
      {"2:250/1.5", "2:250/1", false},
      {"2:250/1.0", "2:250/1", true},
      {"2:250/1@fidonet", "2:250/1", true},
      {"2:250/01", "2:250/1.0", true},
      // An `address` that split cannot read (zone 0) refuses nothing.
      {"fidonet", "2:250/1", false},
      {"2:250", "2:250/0", false},
      {"2:250/40000", "2:250/1", false},
      {"", "2:250/1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.own) + " / " + c.address);
    set_system_address(c.own);
    READY_NAME ready;
    ASSERT_TRUE(ready_reversed("Smith, Al", ready));
    const bool batch_refused = !ready_address(c.address, ready);
    RunResult run = capture_in_child([&] {
      user_debug = SWITCH_ON;
      add_reversed("Smith, Al", c.address);
      std::printf("stored=%d\n", !contents().empty());
    });
    const std::string entry = std::string("TALVENS: Debug: add_reversed (Smith, Al, ") + c.address + ")\n";
    if (c.refused) {
      EXPECT_TRUE(batch_refused);
      EXPECT_EQ(run.transcript,
                entry + "TALVENS: Debug: Rejected (Long, 1st char, Address length, Address match)\n"
                        "stored=0\n");
    } else {
      EXPECT_FALSE(batch_refused);
      EXPECT_EQ(run.transcript.rfind(entry + "TALVENS: Debug: split (", 0), 0u) << run.transcript;
      // split is asked once, with its line, however the rule read the address.
      EXPECT_EQ(run.transcript.find("Debug: split", run.transcript.find("Debug: split") + 1),
                std::string::npos);
      EXPECT_NE(run.transcript.find("stored=1"), std::string::npos) << run.transcript;
    }
  }
  set_system_address("");
}

// Names are checked eight bytes at a time: a byte outside blank to tilde is
// refused in every place of every length, and the bounds themselves pass.
TEST_F(Store, EveryByteOutsideBlankToTildeIsRefusedWhereverItStands) {
  for (std::size_t length = 2; length <= 31; ++length) {
    for (std::size_t at = 1; at < length; ++at) {
      std::string surname = "S" + std::string(length - 1, 'x');
      READY_NAME ready;
      for (char bad : {'\0', '\x1f', '\x7f', '\x80', '\xff'}) {
        surname[at] = bad;
        EXPECT_FALSE(ready_name("Al " + surname, ready)) << length << " " << at << " " << int(bad);
      }
      for (char good : {'!', '~'}) {
        surname[at] = good;
        EXPECT_TRUE(ready_name("Al " + surname, ready)) << length << " " << at << " " << good;
      }
    }
  }
}

TEST_F(Store, DebugLinesOfOneCandidateComeInOrder) {
  RunResult run = capture_in_child([] {
    add_to_list("Al Smith", "1:2/3");
    user_debug = SWITCH_ON;
    add_to_list("John Smith", "2:250/1");
    add_to_list("JOHN SMITH", "2:250/2");
  });
  EXPECT_EQ(run.transcript, lines({
                                "TALVENS: Debug: add_to_list (John Smith, 2:250/1)",
                                "TALVENS: Debug: add_reversed (Smith, John, 2:250/1)",
                                "TALVENS: Debug: split (2:250/1)",
                                "TALVENS: Debug: insert_record (Smith, John, 2, 250, 1, 0)",
                                "TALVENS: Debug: Adding Entry",
                                "TALVENS: Debug: insert_link (Smith, John, 2, 250, 1, 0)",
                                "TALVENS: Debug: create_link (Smith, John, 2, 250, 1, 0)",
                                "TALVENS: Debug: add_to_list (JOHN SMITH, 2:250/2)",
                                "TALVENS: Debug: add_reversed (SMITH, JOHN, 2:250/2)",
                                "TALVENS: Debug: split (2:250/2)",
                                "TALVENS: Debug: insert_record (SMITH, JOHN, 2, 250, 2, 0)",
                                "TALVENS: Debug: Updating Entry",
                            }));
}

TEST_F(Store, BucketsStaySortedAndKnownNamesTakeTheLaterAddress) {
  add_to_list("John Smith", "1:2/3.4");
  add_to_list("Ann Smyth", "1:1/1");
  add_to_list("Al Sanders", "1:1/2");
  add_to_list("Bo Stone", "1:1/3");
  add_reversed("smith, JOHN", "1:2/3");
  add_to_list("Zed Adams", "3:3/3");
  EXPECT_EQ(contents(), (std::vector<std::string>{"Adams, Zed=3:3/3.0", "Sanders, Al=1:1/2.0",
                                                  "Smith, John=1:2/3.0", "Smyth, Ann=1:1/1.0",
                                                  "Stone, Bo=1:1/3.0"}));
  EXPECT_STREQ(head[18]->name, "Sanders, Al");
  EXPECT_STREQ(tail[18]->name, "Stone, Bo");
}

TEST_F(Store, IndexAgreesWithASortedModelOverManyNames) {
  MODEL model;
  std::mt19937 random(42);
  const char* letters = "abcdeABCDE ,_";
  for (int i = 0; i < 20000; ++i) {
    std::string name(1, static_cast<char>('A' + random() % 3));
    for (int n = static_cast<int>(random() % 6); n > 0; --n) name += letters[random() % 13];
    std::string address = "1:" + std::to_string(random() % 100) + "/" + std::to_string(i % 500);
    add_reversed(name, address);
    model.try_emplace(name, "");
    model.find(name)->second = name.substr(0, 0) + address;
  }
  std::vector<std::string> expected = rows_of(model);
  EXPECT_EQ(contents(), expected);
}

// Blanks as people type them: none at the ends of a name, one between two
// words; the length and one-blank rules then apply to what is left.  The
// debug line still shows the name as it was handed over.
TEST_F(Store, NamesKeepOneBlankBetweenWords) {
  static const struct {
    const char* name;
    const char* turned;  // what add_reversed is handed; null: dropped before
    bool stored;
  } cases[] = {
      {"Carl  Kristoffersen", "Kristoffersen, Carl", true},
      {"Trailing Blank ", "Blank, Trailing", true},
      {" Leading Blank", "Blank, Leading", true},
      {"  John   Henry   Smith  ", "Smith, John Henry", true},
      {"Smith   ", nullptr, false},
      {"   Smith", nullptr, false},
      {"   ", nullptr, false},
      {"", nullptr, false},
      // 34 characters once the blanks are mended: the surname-first form has 35.
      {"  Abcdefghij  Abcdefghij  Abcdefghij     A  ", "A, Abcdefghij Abcdefghij Abcdefghij", true},
      // 35: one too many once turned.
      {"Abcdefghij  Abcdefghij  Abcdefghij  Ab", "Ab, Abcdefghij Abcdefghij Abcdefghij", false},
      // 36 without a blank to spare.
      {"Abcdefghij Abcdefghij Abcdefghij Abc ", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("[") + c.name + "]");
    RunResult run = capture_in_child([&] {
      user_debug = SWITCH_ON;
      add_to_list(c.name, "1:2/3");
      user_debug = SWITCH_OFF;
      for (const std::string& row : contents()) std::printf("%s\n", row.c_str());
    });
    const std::string entry = "TALVENS: Debug: add_to_list (" + std::string(c.name) + ", 1:2/3)\n";
    EXPECT_EQ(run.transcript.substr(0, entry.size()), entry);
    const std::string handed = "TALVENS: Debug: add_reversed (" +
                               std::string(c.turned == nullptr ? "" : c.turned) + ", 1:2/3)\n";
    EXPECT_EQ(run.transcript.find(handed) == entry.size(), c.turned != nullptr) << run.transcript;
    if (c.turned == nullptr) {
      EXPECT_EQ(run.transcript, entry);
    }
    EXPECT_EQ(
        run.transcript.ends_with(std::string(c.turned == nullptr ? "" : c.turned) + "=1:2/3.0\n"),
        c.stored)
        << run.transcript;
  }
}

// Names that agree over their first 8, 12, 16 or more bytes, in any case:
// the order is compare_blind's, a name is one entry whatever its case, and
// names added after the buckets were put in order are found again.
TEST_F(Store, OrderAndSightingsOfNamesThatShareLongBeginnings) {
  MODEL model;
  std::mt19937 random(7);
  const std::string stems[] = {"Achenbach, Ma Mike",
                               "ACHENBACH, NA MIKE",
                               "Kristoffersen, Carl",
                               "Abcdefghijklmnopqrstuvwxyz, Abcdefg",
                               "Bb",
                               "B",
                               "Smith, J"};
  auto add = [&](int i) {
    std::string name = stems[random() % 7];
    name = name.substr(0, 1 + random() % name.size());
    for (char& c : name)
      if (random() % 4 == 0)
        c = static_cast<char>(c ^ (std::isalpha(static_cast<unsigned char>(c)) ? 0x20 : 0));
    while (name.size() < LIST_NAME_MAX && random() % 3 != 0) name += "aZ !_~"[random() % 6];
    if (name.back() == ' ') name.back() = '.';
    const std::string address =
        "1:" + std::to_string(i % 700) + "/" + std::to_string(random() % 900);
    add_reversed(name, address);
    model.try_emplace(name, address).first->second = address;
  };
  for (int i = 0; i < 30000; ++i) add(i);
  EXPECT_EQ(contents(), rows_of(model));
  for (int i = 0; i < 10000; ++i) add(i);
  EXPECT_EQ(contents(), rows_of(model));
}

// A list long enough to be sorted on several cores, its names sharing
// surnames and long beginnings as a nodelist's do, is written in the order
// of one sort on one core.
TEST_F(Store, ListSharedOutAmongCoresKeepsTheOrder) {
  MODEL model;
  const std::string surnames[] = {"Achenbach", "ACHENBACH", "Achenbachs", "Smith", "Smithe",
                                  "Kristoffersen", "Zz", "Quist"};
  const std::string syllables[] = {"Ma", "Na", "mA", "Bo", "Ka", "Ki", "Le", ""};
  for (int i = 0; i < 100000; ++i) {
    const std::string given =
        syllables[i % 8] + syllables[i / 8 % 8] + "Mike" + std::to_string(i / 64 % 211);
    const std::string name = given + " " + surnames[i / 13 % 8];
    const std::string address = "2:" + std::to_string(i % 3000) + "/" + std::to_string(i % 77);
    add_to_list(name, address);
    const std::string reversed = surnames[i / 13 % 8] + ", " + given;
    model.try_emplace(reversed, address).first->second = address;
  }
  ASSERT_GT(model.size(), 50000u);
  EXPECT_EQ(contents(), rows_of(model));
}

// The sort works in the memory the store already counts: with nothing free
// it still puts the buckets in order.
TEST_F(Store, PuttingTheBucketsInOrderTakesNoMoreMemory) {
  for (int i = 0; i < 5000; ++i)
    add_to_list("Given" + std::to_string(i * 7919 % 5000) + " Sur" + std::to_string(i % 13),
                "1:1/1");
  const std::uint64_t held = memory_in_use();
  set_memory_ceiling(held);
  const std::span<LIST_MEMBER* const> in_order = sort_buckets();
  EXPECT_EQ(memory_in_use(), held);
  ASSERT_EQ(in_order.size(), 5000u);
  for (std::size_t i = 1; i < in_order.size(); ++i)
    EXPECT_LT(compare_blind(in_order[i - 1]->name, in_order[i]->name), 0) << i;
  EXPECT_EQ(contents().size(), 5000u);
}

// Outside debug mode a reader's names wait in its batch; what storing them
// does (here, with memory short, a spill before each) comes when the batch
// is flushed, before the next line the reader prints, and in the order the
// names came.
TEST_F(Store, NamesOfABatchSpillBeforeWhatComesNext) {
  ScratchDir dir;
  RunResult run = capture_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(9);
    NAME_BATCH batch;
    batch.add("Al Adams", "1:1/1");
    batch.add_reversed("Cole, Cy", "1:1/3");
    batch.flush();
    set_memory_ceiling(memory_in_use() + LOW_WATER - 1);
    for (int i = 0; i < 3; ++i) batch.add("Bo Brown" + std::to_string(i), "1:1/2");
    batch.flush();
    console("TALVENS: Next Source");
    std::printf("%s %d\n", head[1]->name, head[1]->next == nullptr);
  });
  std::vector<std::string> spills;
  for (const char* n : {"000", "001", "002"}) {
    spills.insert(spills.end(),
                  {"TALVENS: Memory Full - Making Temp File", "TALVENS: Memory Left: #",
                   std::string("TALVENS: Writing File $talven$.") + n});
  }
  spills.insert(spills.end(), {"TALVENS: Next Source", "Brown2, Bo 1"});
  EXPECT_EQ(mask(run.transcript), lines(spills));
  EXPECT_EQ(dir.read("$talven$.000"),
            list_line("Adams, Al", "1:1/1") + list_line("Cole, Cy", "1:1/3"));
  EXPECT_EQ(dir.read("$talven$.001"), list_line("Brown0, Bo", "1:1/2"));
  EXPECT_EQ(dir.read("$talven$.002"), list_line("Brown1, Bo", "1:1/2"));
}

TEST_F(Store, LowMemorySpillsBeforeTheInsertion) {
  ScratchDir dir;
  RunResult run = capture_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(9);
    add_to_list("Al Adams", "1:1/1");
    set_memory_ceiling(memory_in_use() + LOW_WATER - 1);
    add_to_list("Bo Brown", "1:1/2");
    std::printf("%s %d\n", head[1]->name, head[0] == nullptr);
  });
  EXPECT_EQ(mask(run.transcript), lines({
                                      "TALVENS: Memory Full - Making Temp File",
                                      "TALVENS: Memory Left: #",
                                      "TALVENS: Writing File $talven$.000",
                                      "Brown, Bo 1",
                                  }));
  EXPECT_EQ(dir.read("$talven$.000"), list_line("Adams, Al", "1:1/1"));
}

// The store counts its memory as the blocks it has always been made of,
// whatever really holds its entries: records RECORDS_PER_BLOCK (128) at a
// time, names in blocks of 4 096 bytes that begin with a pointer, and a
// table of slots (doubled before the name that would fill it past half)
// with a pointer per record block; each block one allocation and 16 bytes
// more.  The figure, the spills and the N-th allocation of a fault sweep
// all follow from that count, the same whether the store expected the
// names or not (and however many): a table made at once is counted as it
// fills, as one that doubles.
TEST_F(Store, MemoryIsCountedAsTheBlocksOfRecordsNamesAndTable) {
  std::size_t room_unexpected = 0;
  for (const std::uint64_t expected : {0u, 24000u, 1000000u}) {
    SCOPED_TRACE(expected);
    set_memory_ceiling(memory_in_use() + (std::uint64_t{1} << 30));
    const std::uint64_t base = memory_in_use();
    store_expect(expected);
    EXPECT_EQ(memory_in_use(), base);
    const long calls = call_counts.alloc;
    std::uint64_t entries = 0, record_blocks = 0, name_blocks = 0, name_used = 4096, slots = 0;
    std::uint64_t counted = 0, blocks_taken = 0;
    auto charge = [&](std::uint64_t bytes) {
      counted += bytes + MEMORY_BLOCK_OVERHEAD;
      ++blocks_taken;
    };
    auto table = [](std::uint64_t count) { return count * 8 + (count / 2 / 128 + 1) * 8; };
    std::set<std::string, Blind> seen;
    for (int i = 0; i < 30000; ++i) {
      // Names of 6 to 32 characters, every fifth one seen before.
      const int n = i % 5 == 4 ? i / 2 : i;
      const std::string given =
          "G" + std::to_string(n) + std::string(static_cast<std::size_t>(n % 23), 'x');
      const std::string name = given + " S" + std::to_string(n % 17);
      const std::string reversed = "S" + std::to_string(n % 17) + ", " + given;
      if (2 * (entries + 1) > slots) {
        const std::uint64_t grown = slots == 0 ? 64 : 2 * slots;
        charge(table(grown));
        if (slots != 0) counted -= table(slots) + MEMORY_BLOCK_OVERHEAD;
        slots = grown;
      }
      add_to_list(name, "1:2/3");
      if (!seen.insert(reversed).second) continue;
      if (entries++ % 128 == 0) {
        charge(128 * sizeof(LIST_MEMBER));
        ++record_blocks;
      }
      const std::uint64_t bytes = (reversed.size() / 8 + 1) * 8;
      if (name_used + bytes > 4096) {
        charge(4096);
        ++name_blocks;
        name_used = 8;
      }
      name_used += bytes;
      ASSERT_EQ(memory_in_use() - base, counted) << i << " " << reversed;
    }
    EXPECT_EQ(call_counts.alloc - calls, static_cast<long>(blocks_taken));
    EXPECT_GT(record_blocks, 100u);
    EXPECT_GT(name_blocks, 100u);
    EXPECT_GE(slots, 32768u);
    sort_buckets();
    // The table made at once for more names than came leaves more room past
    // the list in order.
    if (expected == 0) room_unexpected = room_after_order().size();
    if (expected == 1000000u) {
      EXPECT_GT(room_after_order().size(), room_unexpected);
    }
    store_release();
    EXPECT_EQ(memory_in_use(), base);
  }
}

// A batch stores its names as they would be stored one by one, however it
// is cut and wherever memory runs short in it: the same spills at the same
// names, the same list.  Names come again and again, so that the fetches
// ahead meet entries that spills have since removed.
TEST_F(Store, BatchesOfAnySizeStoreAsNamesOneByOne) {
  auto run_with = [](const std::function<void(const std::vector<std::string>&)>& store) {
    ScratchDir dir;
    RunResult run = capture_in_child([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(9);
      std::vector<std::string> names;
      for (int i = 0; i < 3000; ++i)
        names.push_back("Given" + std::to_string(i * 7919 % 1000) + " Sur" + std::to_string(i % 7));
      set_memory_ceiling(memory_in_use() + LOW_WATER + 16384);
      store(names);
      write_file("out.lst");
    });
    return std::make_pair(mask(run.transcript), dir.files());
  };
  const auto one_by_one = run_with([](const std::vector<std::string>& names) {
    for (const std::string& name : names) add_to_list(name, "1:2/3");
  });
  EXPECT_NE(one_by_one.first.find("Memory Full - Making Temp File"), std::string::npos);
  for (std::size_t cut : {1u, 2u, 31u, 127u, 128u, 129u, 3000u}) {
    const auto batched = run_with([cut](const std::vector<std::string>& names) {
      std::vector<READY_NAME> ready;
      for (std::size_t i = 0; i < names.size(); ++i) {
        READY_NAME& r = ready.emplace_back();
        ASSERT_TRUE(ready_name(names[i], r) && ready_address("1:2/3", r));
        if (ready.size() == cut || i + 1 == names.size()) {
          add_ready_batch(ready);
          ready.clear();
        }
      }
    });
    EXPECT_EQ(batched, one_by_one) << cut;
  }
  const auto through_a_batch = run_with([](const std::vector<std::string>& names) {
    NAME_BATCH batch;
    for (const std::string& name : names) batch.add(name, "1:2/3");
    batch.flush();
  });
  EXPECT_EQ(through_a_batch, one_by_one);
}

// A long batch is stored in shards where none of its names could bring
// memory down to a spill, and one name at a time where one could: either
// way the store holds the same entries, counts the same memory (the figure
// of each spill, unmasked) and spills at the same names.  The names share
// surnames and long beginnings, come again with other addresses, and fill
// the store three times over.
TEST_F(Store, ABatchInShardsStoresCountsAndSpillsAsOneByOne) {
  std::vector<READY_NAME> names;
  std::mt19937 random(25);
  const char* const surnames[] = {"Smith",    "Schmidt",          "Schneider", "Van Der Berg",
                                  "Kowalski", "Ivanov",           "Ivanova",   "Nakamura",
                                  "O'Brien",  "Fitzgerald-Hughes"};
  for (int i = 0; i < 150000; ++i) {
    const auto given = static_cast<unsigned>(random() % 9000);
    const std::string name = "Given" + std::string(given % 7, 'x') + std::to_string(given) + " " +
                             surnames[random() % std::size(surnames)];
    const std::string address =
        "2:" + std::to_string(random() % 500 + 100) + "/" + std::to_string(random() % 100);
    READY_NAME& ready = names.emplace_back();
    ASSERT_TRUE(ready_name(name, ready) && ready_address(address, ready));
  }
  auto run_with = [&](std::size_t cut) {
    ScratchDir dir;
    RunResult run = capture_in_child([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(9);
      const std::uint64_t sharded_before = names_stored_in_shards();
      set_memory_ceiling(memory_in_use() + (std::uint64_t{3} << 20));
      for (std::size_t at = 0; at < names.size(); at += cut)
        add_ready_batch(std::span(names).subspan(at, std::min(cut, names.size() - at)));
      std::printf("in shards: %d, counted: %llu\n", names_stored_in_shards() > sharded_before,
                  static_cast<unsigned long long>(memory_in_use()));
      write_file("out.lst");
    });
    return std::make_pair(run.transcript, dir.files());
  };
  const auto one_by_one = run_with(1);
  const auto in_shards = run_with(9000);
  EXPECT_NE(one_by_one.first.find("in shards: 0"), std::string::npos);
  ASSERT_NE(in_shards.first.find("in shards: 1"), std::string::npos);
  EXPECT_GE(one_by_one.second.size(), 4u) << "three spills and the list";
  std::string figures = in_shards.first;
  figures.replace(figures.find("in shards: 1"), 12, "in shards: 0");
  EXPECT_EQ(figures, one_by_one.first);
  EXPECT_EQ(in_shards.second, one_by_one.second);
}

}  // namespace
}  // namespace talvens::test
