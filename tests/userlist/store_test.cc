// Address parsing, names, the acceptance rules and sorted insertion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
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
};

TEST_F(Store, SplitReadsThreeOrFourNumbers) {
  static const struct {
    const char* text;
    int z, net, node, p;
  } cases[] = {
      {"1:2/3", 1, 2, 3, 0},       {"1:2/3.4", 1, 2, 3, 4},     {"2:250/3.", 2, 250, 3, 0},
      {"1:2", 0, 0, 0, 0},         {":2/3", 0, 0, 0, 0},        {"1/2/3", 0, 0, 0, 0},
      {"1:2/3abc", 1, 2, 3, 0},    {"01:002/003", 1, 2, 3, 0},  {"-1:2/3", -1, 2, 3, 0},
      {" 1: 2/ 3. 4", 1, 2, 3, 4}, {"1:2/70000", 1, 2, 4464, 0}, {"1:2/-32769", 1, 2, 32767, 0},
      {"", 0, 0, 0, 0},            {"0:0/0.0", 0, 0, 0, 0},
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
  std::strcpy(system_address, "2:250/1");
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
      {"Smith, Al", "1:2/3.456789012345", true, {"ok"}, true},   // 18
      {"Smith, Al", "1:2/3.4567890123456", true, {"reject"}, false},  // 19
      {"Smith, Al", "2:250/1", true, {"reject"}, false},
      {"Smith, Al", "2:250/10", true, {"ok"}, true},
      {"Smith, Al", "2:250/1.0", true, {"ok"}, true},
      {"Smith, A\tl", "1:2/3", true, {"hi"}, false},
      {"Smith, A\x7fl", "1:2/3", true, {"hi"}, false},
      {"M\x81ller, Al", "1:2/3", true, {"hi"}, false},
      {"Smith, Al", "0:0/0.0", true, {"zone"}, false},
      {"Smith, Al", "abc12", true, {"zone"}, false},
      {"Smith, Al", "-1:2/3", true, {"ok"}, true},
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
  // A model keyed case-blind: the first sighting's case, the last address.
  struct Blind {
    bool operator()(const std::string& a, const std::string& b) const {
      return compare_blind(a, b) < 0;
    }
  };
  std::map<std::string, std::string, Blind> model;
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
  std::vector<std::string> expected;
  for (const auto& [name, address] : model) {
    std::int16_t z, net, node, p;
    split(address, z, net, node, p);
    expected.push_back(name + "=" + std::to_string(z) + ":" + std::to_string(net) + "/" +
                       std::to_string(node) + ".0");
  }
  EXPECT_EQ(contents(), expected);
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

}  // namespace
}  // namespace talvens::test
