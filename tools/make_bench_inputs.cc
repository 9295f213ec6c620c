// Writes large, realistic inputs for the whole-run benchmark into the
// directory named on the command line: Squish echo areas, a netmail
// directory of *.MSG files, a nodelist, a private list, an old list, a JAM
// echo area, and the configuration files that read them (all sources but
// the JAM area together, and each alone).
//
//   make_bench_inputs DIR [--seed N] [--scale F]
//
// The same seed and scale always give the same bytes.  --scale multiplies
// every count (0.05 gives a small set for runs under valgrind; 0.5 and 1
// show whether the cost grows linearly).  The people and systems are made
// up: given names from a pool, surnames from invented syllables.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "msgbase/fixtures.h"
#include "msgbase/jam_fixtures.h"

namespace {

namespace fs = std::filesystem;
using talvens::test::MESSAGE;

// The full-size volumes; --scale multiplies them.
constexpr std::size_t AREAS = 20;
constexpr std::size_t ECHO_MESSAGES = 300000;
constexpr std::size_t SENDERS = 40000;
constexpr std::size_t NETMAIL_FILES = 20000;
constexpr std::size_t NODELIST_ENTRIES = 60000;
constexpr std::size_t ZONES = 6;
constexpr std::size_t PVTLIST_LINES = 100000;
constexpr std::size_t OLDLIST_LINES = 200000;
constexpr std::size_t JAM_MESSAGES = 100000;

const char* const GIVEN[] = {
    "Aaron",  "Abel",    "Ada",     "Agnes",   "Alan",    "Alba",    "Alec",    "Alma",
    "Amos",   "Anders",  "Anna",    "Anton",   "Arne",    "Astrid",  "Axel",    "Beata",
    "Bengt",  "Berit",   "Bianca",  "Boris",   "Brita",   "Bruno",   "Carla",   "Carmen",
    "Cecil",  "Clara",   "Conrad",  "Dag",     "Dalia",   "Daniel",  "Dora",    "Edgar",
    "Edith",  "Egon",    "Elin",    "Emil",    "Erik",    "Esther",  "Eva",     "Felix",
    "Flora",  "Frank",   "Frida",   "Gerd",    "Greta",   "Gustav",  "Hanna",   "Harald",
    "Heidi",  "Henrik",  "Hilda",   "Hugo",    "Ida",     "Igor",    "Ilse",    "Ines",
    "Ingrid", "Ivan",    "Jakob",   "Jana",    "Jonas",   "Josef",   "Judith",  "Julia",
    "Karin",  "Karl",    "Kees",    "Klara",   "Lars",    "Lena",    "Leo",     "Lilja",
    "Linus",  "Lotte",   "Lucia",   "Magnus",  "Maja",    "Marek",   "Marta",   "Mats",
    "Mikael", "Mira",    "Nadia",   "Nils",    "Nora",    "Olaf",    "Olga",    "Oskar",
    "Otto",   "Paula",   "Pavel",   "Petra",   "Pia",     "Rafael",  "Rita",    "Roald",
    "Rosa",   "Rune",    "Sanna",   "Selma",   "Sigrid",  "Simon",   "Sofia",   "Stig",
    "Svea",   "Tage",    "Tekla",   "Teodor",  "Tilda",   "Tomas",   "Tove",    "Ulf",
    "Ulla",   "Urban",   "Vera",    "Viktor",  "Vilma",   "Walter",  "Wanda",   "Yngve",
    "Yuki",   "Zelda",   "Zofia",   "Bob",     "Tim",     "Sue",     "Jan",     "Eve",
};

const char* const SYLLABLES[] = {
    "ab", "al", "an", "ar", "ba", "be", "berg", "bo", "brink", "by", "ca", "dal", "de", "dorf",
    "en", "er", "fal", "feld", "gard", "gren", "ha", "hag", "holm", "hov", "in", "is", "ka",
    "kel", "ko", "la", "lund", "ma", "mar", "mo", "na", "ner", "nor", "o", "ov", "pa", "per",
    "qvist", "ra", "ren", "ri", "ro", "sa", "sen", "son", "sta", "strom", "ta", "te", "ton",
    "tu", "ul", "va", "ve", "vik", "wald", "we", "win", "za", "zek",
};

const char* const SUBJECTS[] = {
    "Re: Modem settings", "Nodelist segment", "Echo rules", "Re: Old games", "Spring meeting",
    "Re: Mail delays",    "New BBS software", "For sale: modems", "Re: Point setup", "Hello all",
};

const char* const BODY_LINES[] = {
    "Hello all, I have been reading this echo for a while now.",
    "The mail from the hub arrived two days late again this week.",
    "Does anyone still run a door game on a dial-up line these days?",
    "I switched my tosser over last night and everything came through.",
    "Please keep the quotes short, the echo rules are posted monthly.",
    "My uplink was down on Tuesday, so expect some duplicates.",
    "Thanks for the help with the nodelist compiler, it works now.",
    "We should meet again in spring, the usual place is fine with me.",
    "I found an old 2400 baud modem in the attic, still works!",
    "The new segment is out, please check your entries carefully.",
};

struct ADDRESS {
  int zone, net, node, point;
};

std::string address_text(const ADDRESS& a) {
  std::string s = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

struct PERSON {
  std::string given;
  std::string surname;
  ADDRESS address;
  std::string first_name_first() const { return given + " " + surname; }
  std::string surname_first() const { return surname + ", " + given; }
};

class Generator {
 public:
  Generator(std::uint32_t seed, double scale) : random_(seed), scale_(scale) { make_surnames(); }

  std::size_t scaled(std::size_t count) const {
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(count) * scale_));
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&pool)[N]) {
    return pool[below(N)];
  }

  // A person whose name no earlier call gave (case-blind, surname first).
  PERSON new_person() {
    for (;;) {
      PERSON p;
      p.given = pick(GIVEN);
      if (chance(15)) p.given += std::string(" ") + static_cast<char>('A' + below(26)) + ".";
      p.surname = surnames_[below(surnames_.size())];
      std::string key = upper(p.surname_first());
      if (key.size() > 35 || !used_.insert(key).second) continue;
      p.address = random_address();
      return p;
    }
  }

  ADDRESS random_address() {
    ADDRESS a{1 + static_cast<int>(below(ZONES)), 100 + static_cast<int>(below(900)),
              1 + static_cast<int>(below(400)), 0};
    if (chance(20)) a.point = 1 + static_cast<int>(below(50));
    return a;
  }

  std::string body() {
    std::string text;
    for (std::size_t n = 2 + below(7); n > 0; --n) text += std::string(pick(BODY_LINES)) + "\r";
    return text;
  }

  std::string serial() {
    char s[9];
    std::snprintf(s, sizeof s, "%08x", static_cast<unsigned>(random_()));
    return s;
  }

  // An echomail message: MSGID and other kludges (most of the time), body,
  // tear line, Origin line, SEEN-BY and PATH.
  MESSAGE echo_message(const PERSON& from) {
    MESSAGE m;
    m.from = from.first_name_first();
    m.subject = pick(SUBJECTS);
    m.orig = {static_cast<std::uint16_t>(from.address.zone), static_cast<std::uint16_t>(from.address.net),
              static_cast<std::uint16_t>(from.address.node), static_cast<std::uint16_t>(from.address.point)};
    const std::string addr = address_text(from.address);
    unsigned kind = static_cast<unsigned>(below(100));
    if (kind < 85) {
      m.control = "\x01MSGID: " + addr + (chance(30) ? "@fidonet " : " ") + serial();
      if (chance(40)) m.control += "\x01REPLY: " + address_text(random_address()) + " " + serial();
    }
    m.control += "\x01PID: GoldED+ 1.1.5\x01TZUTC: 0100";
    m.body = body() + "\r--- GoldED+/LNX 1.1.5\r";
    if (kind < 97)  // the rest carry no address at all
      m.body += " * Origin: " + std::string(pick(SYLLABLES)) + "land BBS, " + pick(GIVEN) +
                "ville (" + addr + ")\r";
    m.body += "SEEN-BY: " + std::to_string(from.address.net) + "/1 2 3 10 20 " +
              std::to_string(100 + below(900)) + "/5\r\x01PATH: " +
              std::to_string(from.address.net) + "/1\r";
    return m;
  }

  MESSAGE netmail_message(const PERSON& from) {
    MESSAGE m;
    m.from = from.first_name_first();
    m.to = "Sysop";
    m.subject = pick(SUBJECTS);
    m.orig = {static_cast<std::uint16_t>(from.address.zone), static_cast<std::uint16_t>(from.address.net),
              static_cast<std::uint16_t>(from.address.node), static_cast<std::uint16_t>(from.address.point)};
    const std::string addr = address_text(from.address);
    m.control = "\x01INTL 2:250/1 " + std::to_string(from.address.zone) + ":" +
                std::to_string(from.address.net) + "/" + std::to_string(from.address.node);
    if (from.address.point != 0) m.control += "\x01" "FMPT " + std::to_string(from.address.point);
    m.control += "\x01MSGID: " + addr + " " + serial() + "\x01PID: GoldED+ 1.1.5";
    m.body = body() + "\r--- GoldED+/LNX 1.1.5\r";
    return m;
  }

  static std::string upper(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  }

 private:
  void make_surnames() {
    // Two or three syllables; about 12 000 distinct surnames.
    std::unordered_set<std::string> seen;
    while (surnames_.size() < 12000) {
      std::string s;
      for (std::size_t n = 2 + below(2); n > 0; --n) s += pick(SYLLABLES);
      s[0] = static_cast<char>(s[0] - 32);
      if (chance(2)) s = "O'" + s;
      if (seen.insert(s).second) surnames_.push_back(s);
    }
  }

  std::mt19937 random_;
  double scale_;
  std::vector<std::string> surnames_;
  std::unordered_set<std::string> used_;
};

bool write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_bench_inputs: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// "Given_Surname" with the blanks of the nodelist's sysop field.
std::string nodelist_name(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

std::string nodelist_entry(const char* keyword, int number, const std::string& system,
                           const std::string& sysop, Generator& g) {
  std::string flags[] = {"CM,XA,IBN", "XA,V34", "CM,IBN,INA:bbs.example", "XW,V32B", "MO,IBN"};
  return std::string(keyword) + "," + std::to_string(number) + "," + system + "," +
         nodelist_name(g.pick(GIVEN)) + "ville," + nodelist_name(sysop) + ",-Unpublished-,300," +
         flags[g.below(5)] + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_bench_inputs DIR [--seed N] [--scale F]\n");
    return 2;
  }
  const fs::path top = argv[1];
  std::uint32_t seed = 1994;
  double scale = 1.0;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--seed") {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (option == "--scale") {
      scale = std::strtod(argv[i + 1], nullptr);
    } else {
      std::fprintf(stderr, "make_bench_inputs: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (!(scale > 0 && scale <= 10)) {
    std::fprintf(stderr, "make_bench_inputs: --scale must lie in (0, 10]\n");
    return 2;
  }
  std::error_code error;
  fs::create_directories(top / "squish", error);
  fs::create_directories(top / "netmail", error);
  fs::create_directories(top / "nodelist", error);
  Generator g(seed, scale);

  // The echo areas: every sender writes at least once, a few write a lot.
  std::vector<PERSON> senders;
  for (std::size_t i = g.scaled(SENDERS); i > 0; --i) senders.push_back(g.new_person());
  std::vector<talvens::test::SquishBase> areas(AREAS);
  const std::size_t messages = std::max(g.scaled(ECHO_MESSAGES), senders.size());
  for (std::size_t i = 0; i < messages; ++i) {
    std::size_t who = i < senders.size() ? i : g.below(g.chance(50) ? senders.size() / 20 + 1 : senders.size());
    areas[g.below(AREAS)].add_message(g.echo_message(senders[who]));
  }
  for (std::size_t a = 0; a < AREAS; ++a) {
    char name[16];
    std::snprintf(name, sizeof name, "area%02zu.sqd", a + 1);
    if (!write_bytes(top / "squish" / name, areas[a].bytes())) return 1;
  }
  areas.clear();

  // Netmail: mostly the echo's senders, some new people.
  for (std::size_t n = 1; n <= g.scaled(NETMAIL_FILES); ++n) {
    PERSON from = g.chance(70) ? senders[g.below(senders.size())] : g.new_person();
    if (!write_bytes(top / "netmail" / (std::to_string(n) + ".msg"),
                     talvens::test::fido_message(g.netmail_message(from))))
      return 1;
  }

  // The nodelist: zones, regions, hosts, hubs and nodes; a third of the
  // sysops also write in the echoes.
  std::vector<PERSON> sysops;
  {
    std::string nl = ";A FidoNet Nodelist for Friday, December 18, 2026 -- Day number 352 : 12345\r\n"
                     ";A\r\n;A Copyright (C) 2026 by the made-up network\r\n;A\r\n";
    const std::size_t entries = g.scaled(NODELIST_ENTRIES);
    const std::size_t per_zone = entries / ZONES + 1;
    std::size_t written = 0;
    auto sysop = [&]() -> const PERSON& {
      if (g.chance(33)) return senders[g.below(senders.size())];
      sysops.push_back(g.new_person());
      return sysops.back();
    };
    for (std::size_t z = 1; z <= ZONES && written < entries; ++z) {
      nl += ";S Zone " + std::to_string(z) + " coordinator\r\n";
      nl += nodelist_entry("Zone", static_cast<int>(z), "Zone_" + std::to_string(z) + "_Gate",
                           sysop().first_name_first(), g);
      ++written;
      std::size_t in_zone = 1;
      for (int region = static_cast<int>(z) * 10; in_zone < per_zone && written < entries; ++region) {
        nl += ";S Region " + std::to_string(region) + "\r\n";
        nl += nodelist_entry("Region", region, "Region_" + std::to_string(region) + "_Hub",
                             sysop().first_name_first(), g);
        ++written, ++in_zone;
        for (std::size_t h = 0; h < 10 && in_zone < per_zone && written < entries; ++h) {
          int net = region * 100 + static_cast<int>(h);
          nl += nodelist_entry("Host", net, "Net_" + std::to_string(net) + "_Host",
                               sysop().first_name_first(), g);
          ++written, ++in_zone;
          for (int node = 1; node <= 100 && in_zone < per_zone && written < entries; ++node) {
            const char* keyword = "";
            unsigned k = static_cast<unsigned>(g.below(100));
            if (node % 25 == 1) keyword = "Hub";
            else if (k < 5) keyword = "Pvt";
            else if (k < 8) keyword = "Hold";
            else if (k < 10) keyword = "Down";
            if (k >= 98) nl += ";  This system is new, welcome aboard!\r\n";
            nl += nodelist_entry(keyword, node, std::string(g.pick(SYLLABLES)) + "_BBS",
                                 sysop().first_name_first(), g);
            ++written, ++in_zone;
          }
        }
      }
    }
    nl += ";E End of the nodelist\r\n\x1A";
    if (!write_bytes(top / "nodelist" / "NODELIST.352", nl)) return 1;
  }

  // The private list: people found nowhere else, and some who are.
  {
    std::string pvt;
    for (std::size_t i = g.scaled(PVTLIST_LINES); i > 0; --i) {
      PERSON p = g.chance(20) ? senders[g.below(senders.size())] : g.new_person();
      p.address = g.random_address();
      std::string line = p.first_name_first() + "!" + address_text(p.address);
      if (line.size() > 59) continue;
      pvt += line + "\r\n";
    }
    if (!write_bytes(top / "private.lst", pvt)) return 1;
  }

  // The old list: an earlier run's output, sorted, one line per name.
  {
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t i = 0; i < g.scaled(OLDLIST_LINES); ++i) {
      unsigned k = static_cast<unsigned>(g.below(100));
      PERSON p = k < 15                         ? senders[g.below(senders.size())]
                 : k < 25 && !sysops.empty()   ? sysops[g.below(sysops.size())]
                                               : g.new_person();
      lines.emplace_back(p.surname_first(), address_text(p.address));
    }
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
      return Generator::upper(a.first) < Generator::upper(b.first);
    });
    lines.erase(std::unique(lines.begin(), lines.end(),
                            [](const auto& a, const auto& b) {
                              return Generator::upper(a.first) == Generator::upper(b.first);
                            }),
                lines.end());
    std::string old;
    char line[96];
    for (const auto& [name, address] : lines) {
      std::snprintf(line, sizeof line, "%-40s%20s\r\n", name.c_str(), address.c_str());
      old += line;
    }
    if (!write_bytes(top / "old.lst", old)) return 1;
  }

  // The JAM area, written last so that the other inputs stay as they were:
  // the echo's senders, stored as a tosser stores them (with an OADDRESS),
  // a few of them through a gateway that gives an Internet message id.
  {
    talvens::test::JamBase jam;
    for (std::size_t i = g.scaled(JAM_MESSAGES); i > 0; --i) {
      const PERSON& from = senders[g.below(g.chance(50) ? senders.size() / 20 + 1 : senders.size())];
      MESSAGE m = g.echo_message(from);
      if (g.chance(2)) m.control = "\x01MSGID: <" + g.serial() + "@news.example.org> " + g.serial();
      jam.add_message(talvens::test::jam_message(m));
    }
    fs::create_directories(top / "jam", error);
    for (const auto& [name, bytes] : jam.files("echo"))
      if (!write_bytes(top / "jam" / name, bytes)) return 1;
  }

  // The configurations: everything in one run, and each source alone.
  struct SOURCE {
    const char* name;
    const char* line;
  };
  const SOURCE sources[] = {
      {"oldlist", "oldlist old.lst\r\n"},
      {"nodelist", "nodelist nodelist/NODELIST.* 0 0 0\r\n"},
      {"squish", "squish squish/*.sqd\r\n"},
      {"fido", "fido netmail/\r\n"},
      {"pvtlist", "pvtlist private.lst\r\n"},
  };
  const std::string settings = "address 2:250/1\r\nbuffers on\r\n";
  std::string all = "outfile all.lst\r\n" + settings;
  for (const SOURCE& s : sources) {
    all += s.line;
    if (!write_bytes(top / (std::string(s.name) + ".cfg"),
                     "outfile " + std::string(s.name) + ".lst\r\n" + settings + s.line))
      return 1;
  }
  if (!write_bytes(top / "talvens.cfg", all)) return 1;
  if (!write_bytes(top / "jam.cfg", "outfile jam.lst\r\n" + settings + "jam jam/*.jhr\r\n")) return 1;
  std::printf("make_bench_inputs: wrote %s (seed %u, scale %g)\n", top.c_str(), seed, scale);
  return 0;
}
