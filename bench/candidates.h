// Candidates for the store benchmarks: names and addresses in a repeatable
// random order.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace talvens {

struct CANDIDATE {
  std::string name;
  std::string address;
};

// `count` candidates over `distinct` names, first name first.
inline std::vector<CANDIDATE> candidates(std::size_t count, std::size_t distinct,
                                         unsigned seed = 1994) {
  std::mt19937 random(seed);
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

}  // namespace talvens
