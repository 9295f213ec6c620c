// Writes large, realistic inputs for the whole-run benchmark into the
// directory named on the command line: Squish echo areas, a netmail
// directory of *.MSG files, a nodelist, a private list, an old list, a JAM
// echo area, and the configuration files that read them (all sources but
// the JAM area together, and each alone).
//
//   make_bench_inputs DIR [--seed N] [--scale F] [--real NODELIST]
//
// The same seed and scale always give the same bytes.  --scale multiplies
// every count (0.05 gives a small set for runs under valgrind; 0.5 and 1
// show whether the cost grows linearly).  The people and systems are made
// up: given names from a pool, surnames from invented syllables.
//
// With --real, the set is shaped by a real nodelist instead, at a large
// hub's volume: the nodelist fifteen times over, each copy's sysops made
// distinct by a syllable in front of their given names (so that neighbours
// share long beginnings, as real names do), one Squish base of 100 000
// messages from 20 000 senders, and senders, private and old list names
// drawn from the nodelist's own given names and surnames.  It also writes
// two private lists of 50 000 and 200 000 names all in bucket S
// (bucket50k.cfg, bucket200k.cfg).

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

  // Given names and surnames to draw from instead of the made-up ones; a
  // name that occurs often is drawn often.
  void take_names(std::vector<std::string> given, std::vector<std::string> surnames) {
    given_ = std::move(given);
    surnames_ = std::move(surnames);
  }
  // Messages of `lines` to `lines` + `spread` - 1 body lines.
  void set_body_lines(std::size_t lines, std::size_t spread) {
    body_lines_ = lines;
    body_spread_ = spread;
  }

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
      p.given = given_.empty() ? std::string(pick(GIVEN)) : given_[below(given_.size())];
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
    for (std::size_t n = body_lines_ + below(body_spread_); n > 0; --n)
      text += std::string(pick(BODY_LINES)) + "\r";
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
  std::vector<std::string> given_;
  std::vector<std::string> surnames_;
  std::size_t body_lines_ = 2;
  std::size_t body_spread_ = 7;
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

// How much of each source a set holds.
struct VOLUMES {
  std::size_t areas;
  std::size_t echo_messages;
  std::size_t senders;
  std::size_t netmail_files;
  std::size_t nodelist_entries;  // made-up nodelist only
  std::size_t pvtlist_lines;
  std::size_t oldlist_lines;
  bool blanks_doubled;  // now and then a private list line typed with two blanks
};
constexpr VOLUMES MADE_UP{AREAS,         ECHO_MESSAGES,    SENDERS,      NETMAIL_FILES,
                          NODELIST_ENTRIES, PVTLIST_LINES, OLDLIST_LINES, false};
constexpr VOLUMES REAL_SHAPED{1, 100000, 20000, 5000, 0, 50000, 100000, true};
constexpr std::size_t NODELIST_COPIES = 15;

// The echo areas: every sender writes at least once, a few write a lot.
bool write_areas(const fs::path& top, Generator& g, const VOLUMES& v, std::vector<PERSON>& senders) {
  for (std::size_t i = g.scaled(v.senders); i > 0; --i) senders.push_back(g.new_person());
  std::vector<talvens::test::SquishBase> areas(v.areas);
  const std::size_t messages = std::max(g.scaled(v.echo_messages), senders.size());
  for (std::size_t i = 0; i < messages; ++i) {
    std::size_t who = i < senders.size() ? i : g.below(g.chance(50) ? senders.size() / 20 + 1 : senders.size());
    areas[g.below(v.areas)].add_message(g.echo_message(senders[who]));
  }
  for (std::size_t a = 0; a < v.areas; ++a) {
    char name[32];
    std::snprintf(name, sizeof name, "area%02zu.sqd", a + 1);
    if (!write_bytes(top / "squish" / name, areas[a].bytes())) return false;
  }
  return true;
}

// Netmail: mostly the echo's senders, some new people.
bool write_netmail(const fs::path& top, Generator& g, const VOLUMES& v,
                   const std::vector<PERSON>& senders) {
  for (std::size_t n = 1; n <= g.scaled(v.netmail_files); ++n) {
    PERSON from = g.chance(70) ? senders[g.below(senders.size())] : g.new_person();
    if (!write_bytes(top / "netmail" / (std::to_string(n) + ".msg"),
                     talvens::test::fido_message(g.netmail_message(from))))
      return false;
  }
  return true;
}

// The made-up nodelist: zones, regions, hosts, hubs and nodes; a third of
// the sysops also write in the echoes.
bool write_made_up_nodelist(const fs::path& top, Generator& g, const VOLUMES& v,
                            const std::vector<PERSON>& senders, std::vector<PERSON>& sysops) {
  std::string nl = ";A FidoNet Nodelist for Friday, December 18, 2026 -- Day number 352 : 12345\r\n"
                   ";A\r\n;A Copyright (C) 2026 by the made-up network\r\n;A\r\n";
  const std::size_t entries = g.scaled(v.nodelist_entries);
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
  return write_bytes(top / "nodelist" / "NODELIST.352", nl);
}

// What a syllable in front of a given name makes of copy `copy`: "Ma",
// "Na", ... and, past fifteen copies, two syllables.
std::string copy_tag(std::size_t copy) {
  static const char* const TAGS[NODELIST_COPIES] = {"Ba", "Da", "Fa", "Ga", "Ha", "Ja", "Ka", "La",
                                                    "Ma", "Na", "Pa", "Ra", "Sa", "Ta", "Va"};
  std::string tag = TAGS[copy % NODELIST_COPIES];
  if (copy >= NODELIST_COPIES) tag += Generator::upper(TAGS[copy / NODELIST_COPIES % NODELIST_COPIES]).substr(0, 1);
  return tag;
}

// The real nodelist `copies` times over, the sysop field of each entry that
// has one ("Mike_Achenbach") turned into "Ma_Mike_Achenbach" and the like;
// `sysops` receives the people the copies list, and `given` and
// `surnames` the words of the real names, as often as they occur.
bool write_real_nodelist(const fs::path& top, const fs::path& real, std::size_t copies,
                         std::vector<PERSON>& sysops, std::vector<std::string>& given,
                         std::vector<std::string>& surnames, Generator& g) {
  std::ifstream in(real, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) {
    std::fprintf(stderr, "make_bench_inputs: cannot read %s\n", real.c_str());
    return false;
  }
  const bool ctrl_z = text.back() == '\x1A';
  if (ctrl_z) text.pop_back();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  // Field 5 of an entry: its place in the line, or npos.
  auto sysop_field = [](const std::string& line, std::size_t& length) {
    if (line.empty() || line[0] == ';') return std::string::npos;
    std::size_t at = 0;
    for (int comma = 0; comma < 4; ++comma) {
      at = line.find(',', at);
      if (at == std::string::npos) return std::string::npos;
      ++at;
    }
    std::size_t end = line.find(',', at);
    if (end == std::string::npos) return std::string::npos;
    length = end - at;
    return line.find('_', at) < end ? at : std::string::npos;
  };
  for (const std::string& line : lines) {
    std::size_t length = 0;
    std::size_t at = sysop_field(line, length);
    if (at == std::string::npos) continue;
    std::string name = line.substr(at, length);
    std::size_t last = name.rfind('_');
    given.push_back(name.substr(0, name.find('_')));
    surnames.push_back(name.substr(last + 1));
  }
  std::string out;
  for (std::size_t copy = 0; copy < copies; ++copy) {
    const std::string tag = copy_tag(copy);
    for (const std::string& line : lines) {
      std::size_t length = 0;
      std::size_t at = sysop_field(line, length);
      if (at == std::string::npos) {
        out += line;
        continue;
      }
      out += line.substr(0, at) + tag + "_" + line.substr(at);
      if (g.chance(2)) {
        std::string name = line.substr(at, length);
        std::size_t last = name.rfind('_');
        std::string first = name.substr(0, last);
        std::replace(first.begin(), first.end(), '_', ' ');
        sysops.push_back(PERSON{tag + " " + first, name.substr(last + 1), g.random_address()});
      }
    }
  }
  if (ctrl_z) out += '\x1A';
  return write_bytes(top / "nodelist" / real.filename(), out);
}

// The private list: people found nowhere else, and some who are; a few
// typed with a blank too many.
bool write_pvtlist(const fs::path& top, Generator& g, const VOLUMES& v,
                   const std::vector<PERSON>& senders) {
  std::string pvt;
  for (std::size_t i = g.scaled(v.pvtlist_lines); i > 0; --i) {
    PERSON p = g.chance(20) ? senders[g.below(senders.size())] : g.new_person();
    p.address = g.random_address();
    std::string line = p.first_name_first() + "!" + address_text(p.address);
    if (line.size() > 59) continue;
    if (v.blanks_doubled && g.chance(2)) line.insert(line.find(' '), " ");
    pvt += line + "\r\n";
  }
  return write_bytes(top / "private.lst", pvt);
}

// The old list: an earlier run's output, sorted, one line per name.
bool write_oldlist(const fs::path& top, Generator& g, const VOLUMES& v,
                   const std::vector<PERSON>& senders, const std::vector<PERSON>& sysops) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::size_t i = 0; i < g.scaled(v.oldlist_lines); ++i) {
    unsigned k = static_cast<unsigned>(g.below(100));
    PERSON p = k < 15                         ? senders[g.below(senders.size())]
               : k < 25 && !sysops.empty()   ? sysops[g.below(sysops.size())]
                                             : g.new_person();
    if (p.surname_first().size() > 35) continue;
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
  return write_bytes(top / "old.lst", old);
}

// A private list of `count` distinct names whose surnames all begin with S.
bool write_one_bucket(const fs::path& top, Generator& g, const std::vector<std::string>& given,
                      const std::vector<std::string>& surnames, std::size_t count,
                      const std::string& name) {
  std::vector<std::string> s_names;
  for (const std::string& s : surnames)
    if (!s.empty() && (s[0] == 'S' || s[0] == 's')) s_names.push_back(s);
  if (s_names.empty()) s_names.push_back("Smith");
  std::unordered_set<std::string> seen;
  std::string pvt;
  while (seen.size() < count) {
    std::string first = given[g.below(given.size())];
    std::replace(first.begin(), first.end(), '_', ' ');
    const std::size_t initials = g.below(3);
    for (std::size_t n = 0; n < initials; ++n)
      first += std::string(" ") + static_cast<char>('A' + g.below(26)) + ".";
    std::string person = first + " " + s_names[g.below(s_names.size())];
    if (person.size() > 34 || !seen.insert(Generator::upper(person)).second) continue;
    pvt += person + "!" + address_text(g.random_address()) + "\r\n";
  }
  return write_bytes(top / (name + ".lst"), pvt) &&
         write_bytes(top / (name + ".cfg"), "outfile " + name + ".out\r\npvtlist " + name + ".lst\r\n");
}

// The JAM area, written last so that the other inputs stay as they were:
// the echo's senders, stored as a tosser stores them (with an OADDRESS),
// a few of them through a gateway that gives an Internet message id.
bool write_jam(const fs::path& top, Generator& g, const std::vector<PERSON>& senders) {
  talvens::test::JamBase jam;
  for (std::size_t i = g.scaled(JAM_MESSAGES); i > 0; --i) {
    const PERSON& from = senders[g.below(g.chance(50) ? senders.size() / 20 + 1 : senders.size())];
    MESSAGE m = g.echo_message(from);
    if (g.chance(2)) m.control = "\x01MSGID: <" + g.serial() + "@news.example.org> " + g.serial();
    jam.add_message(talvens::test::jam_message(m));
  }
  std::error_code error;
  fs::create_directories(top / "jam", error);
  for (const auto& [name, bytes] : jam.files("echo"))
    if (!write_bytes(top / "jam" / name, bytes)) return false;
  return write_bytes(top / "jam.cfg",
                     "outfile jam.lst\r\naddress 2:250/1\r\nbuffers on\r\njam jam/*.jhr\r\n");
}

bool write_configs(const fs::path& top, const std::string& nodelist) {
  struct SOURCE {
    const char* name;
    std::string line;
  };
  const SOURCE sources[] = {
      {"oldlist", "oldlist old.lst\r\n"},
      {"nodelist", "nodelist nodelist/" + nodelist + " 0 0 0\r\n"},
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
      return false;
  }
  return write_bytes(top / "talvens.cfg", all);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_bench_inputs DIR [--seed N] [--scale F] [--real NODELIST]\n");
    return 2;
  }
  const fs::path top = argv[1];
  std::uint32_t seed = 1994;
  double scale = 1.0;
  fs::path real;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--seed") {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (option == "--scale") {
      scale = std::strtod(argv[i + 1], nullptr);
    } else if (option == "--real") {
      real = argv[i + 1];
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
  std::vector<PERSON> senders, sysops;
  bool written = true;
  if (real.empty()) {
    written = write_areas(top, g, MADE_UP, senders) && write_netmail(top, g, MADE_UP, senders) &&
              write_made_up_nodelist(top, g, MADE_UP, senders, sysops) &&
              write_pvtlist(top, g, MADE_UP, senders) &&
              write_oldlist(top, g, MADE_UP, senders, sysops) && write_jam(top, g, senders) &&
              write_configs(top, "NODELIST.*");
  } else {
    std::vector<std::string> given, surnames;
    const std::size_t copies =
        std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(NODELIST_COPIES) * scale + 0.5));
    written = write_real_nodelist(top, real, copies, sysops, given, surnames, g);
    if (written) {
      const std::vector<std::string> all_given = given;
      g.take_names(given, surnames);
      g.set_body_lines(5, 9);
      written = write_areas(top, g, REAL_SHAPED, senders) &&
                write_netmail(top, g, REAL_SHAPED, senders) &&
                write_pvtlist(top, g, REAL_SHAPED, senders) &&
                write_oldlist(top, g, REAL_SHAPED, senders, sysops) &&
                write_one_bucket(top, g, all_given, surnames, g.scaled(50000), "bucket50k") &&
                write_one_bucket(top, g, all_given, surnames, g.scaled(200000), "bucket200k") &&
                write_configs(top, real.filename().string());
    }
  }
  if (!written) return 1;
  std::printf("make_bench_inputs: wrote %s (seed %u, scale %g%s%s)\n", top.c_str(), seed, scale,
              real.empty() ? "" : ", shaped by ", real.empty() ? "" : real.c_str());
  return 0;
}
