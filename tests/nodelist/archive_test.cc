// The archive decoders: which member of a ZIP or ARC archive is read, that
// every method the programs sysops pack with write decodes to its bytes, and
// that a cut, flipped or otherwise impossible archive is told damaged without
// a hang or an overrun.  The archives are made here by Debian's zip and arc;
// a test skips when its program is missing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "nodelist/nodelist.h"
#include "platform/platform.h"
#include "support/byte_fields.h"
#include "support/test_support.h"

namespace talvens::test {
namespace {

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` in `dir`, its output dropped.
void shell(const ScratchDir& dir, const std::string& command) {
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && { " + command + "; } >/dev/null 2>&1").c_str()), 0)
      << command;
}

const char* status_name(ARCHIVE_STATUS status) {
  switch (status) {
    case ARCHIVE_STATUS::ok: return "ok";
    case ARCHIVE_STATUS::unsupported: return "unsupported";
    case ARCHIVE_STATUS::damaged: return "damaged";
    case ARCHIVE_STATUS::no_memory: return "no_memory";
  }
  return "?";
}

// What decoding a file gave: the status of the open or of the read that
// failed, the member's name (and what it is when unsupported), the bytes.
struct DECODED {
  std::string status, name, what, bytes;
};

// Opens `path` as its first bytes say (or as `kind`) and reads the member `room` bytes at
// a time; after `rewind_at` bytes (when not 0) it starts the member over
// once.  The counted memory is the same before and after.
DECODED decode_file(const std::string& path, std::size_t room = 4096, std::size_t rewind_at = 0,
                    ARCHIVE_KIND kind = ARCHIVE_KIND::plain) {
  DECODED result;
  const std::uint64_t in_use = memory_in_use();
  HANDLE* archive = handle_open(path);
  EXPECT_NE(archive, nullptr) << path;
  if (archive == nullptr) return result;
  const ARCHIVE_SNIFF sniff = sniff_archive(handle_peek(archive, 0, ARCHIVE_SNIFF_BYTES));
  ARCHIVE_MEMBER member;
  ARCHIVE_STATUS status =
      archive_open(archive, kind == ARCHIVE_KIND::plain ? sniff.kind : kind, member);
  result.name = member.name;
  result.what = member.what;
  if (status == ARCHIVE_STATUS::ok) {
    const std::uint64_t opened = memory_in_use();
    std::vector<char> out(room);
    bool rewound = rewind_at == 0;
    for (std::size_t count;;) {
      status = archive_read(member, out.data(), room, count);
      if (status != ARCHIVE_STATUS::ok || count == 0) break;
      EXPECT_LE(count, room);
      result.bytes.append(out.data(), count);
      if (!rewound && result.bytes.size() >= rewind_at) {
        rewound = true;
        EXPECT_EQ(archive_rewind(member), ARCHIVE_STATUS::ok);
        result.bytes.clear();
      }
    }
    EXPECT_EQ(memory_in_use(), opened) << "reading allocates";
  }
  archive_close(member);
  EXPECT_EQ(member.state, nullptr);
  handle_close(archive);
  EXPECT_EQ(memory_in_use(), in_use);
  result.status = status_name(status);
  return result;
}

DECODED decode_bytes(const ScratchDir& dir, const std::string& bytes, std::size_t room = 4096,
                     ARCHIVE_KIND kind = ARCHIVE_KIND::plain) {
  dir.write("cut.bin", bytes);
  return decode_file(dir.at("cut.bin"), room, 0, kind);
}

// Text shaped like a nodelist, `lines` long.
std::string list_text(int lines) {
  std::string text = ";A Test Nodelist for Friday -- Day number 123 : 00000\r\n";
  for (int i = 1; i <= lines; ++i)
    text += ",%" + std::to_string(i) + ",Node_" + std::to_string(i * 7919 % 1000) +
            ",Town,Sysop_Name_" + std::to_string(i % 97) + ",-Unpublished-,300,XA\r\n";
  return text + "\x1a";
}

// Bytes no packer makes smaller.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Text whose statistics change twice, so that arc's crunching fills its
// table, sees its ratio fall and clears the table: tens of times, most of
// them in the middle of a group of eight codes.
std::string changing_text() {
  static const char* const WORDS[] = {"alpha", "beta", "gamma", "delta", "node",
                                      "zone",  "host", "hub",   "pvt",   "down"};
  std::string first, second;
  std::uint32_t x = 5;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
  for (int i = 0; i < 40000; ++i) first += std::string(WORDS[next() % 10]) + ' ';
  std::vector<std::string> odd(300);
  for (std::string& word : odd)
    for (int i = 0; i < 6; ++i) word += static_cast<char>('a' + next() % 26);
  for (int i = 0; i < 60000; ++i) second += odd[next() % odd.size()] + ' ';
  return first + second + first;
}

// Numbers, one to a line: text of few bytes often met, that arc squeezes.
std::string numbers_text(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
  return text;
}

// A run that arc packs, and one of 0x90 bytes, the byte that starts a run.
std::string runs_text() { return "x" + std::string(200, '0') + "y"; }
std::string dle_runs() { return std::string(13, '\x90') + "z\x90" + std::string(30, '0') + "\x90"; }

// An ARC member's header and data.
std::string arc_member(unsigned method, const std::string& name, const std::string& data,
                       const std::string& original) {
  std::string out = "\x1a";
  out += static_cast<char>(method);
  std::string field = name;
  field.resize(13, '\0');
  out += field;
  put32(out, static_cast<std::uint32_t>(data.size()));
  put16(out, 0x5A21);  // date and time
  put16(out, 0x6000);
  put16(out, arc_crc(original));
  if (method != 1) put32(out, static_cast<std::uint32_t>(original.size()));
  return out + data;
}

// LZW as a squashed member holds it (to 13 bits, no size byte), written
// code by code as the reader takes them: low bits first, in groups of eight
// codes of one width, a new width or a clear code closing the group (padded
// to its full size, as Unix compress writes it).  `clear_after` codes in,
// it clears the table, and again every `clear_after` codes after that.
std::string squash(const std::string& text, int clear_after) {
  constexpr unsigned MAX_BITS = 13, MAX_MAX = 1u << MAX_BITS;
  std::string out, group;
  unsigned bits = 9, in_group = 0;
  std::uint32_t pending = 0;
  unsigned pending_bits = 0;
  auto close_group = [&](bool pad) {
    if (in_group == 0) return;
    if (pending_bits > 0) group += static_cast<char>(pending);
    if (pad) group.resize(bits, '\0');
    out += group;
    group.clear();
    pending = pending_bits = in_group = 0;
  };
  auto put = [&](unsigned code) {
    pending |= code << pending_bits;
    pending_bits += bits;
    while (pending_bits >= 8) {
      group += static_cast<char>(pending & 0xFF);
      pending >>= 8;
      pending_bits -= 8;
    }
    if (++in_group == 8) close_group(false);
  };
  // The reader's count of codes, kept here so the widths agree.
  unsigned reader_free = 257, free_code = 257;
  bool first = true;
  std::map<std::pair<unsigned, unsigned char>, unsigned> table;
  auto emit = [&](unsigned code) {
    const unsigned max_code = bits == MAX_BITS ? MAX_MAX : (1u << bits) - 1;
    if (reader_free > max_code && bits < MAX_BITS) {
      close_group(true);
      ++bits;
    }
    put(code);
    if (first)
      first = false;
    else if (reader_free < MAX_MAX)
      ++reader_free;
  };
  int codes = 0;
  unsigned current = static_cast<unsigned char>(text[0]);
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      const auto found = table.find({current, c});
      if (found != table.end()) {
        current = found->second;
        continue;
      }
      emit(current);
      if (free_code < MAX_MAX) table[{current, c}] = free_code++;
      current = c;
    } else {
      emit(current);
    }
    if (++codes % clear_after == 0 && i < text.size()) {
      emit(256);
      close_group(true);
      bits = 9;
      table.clear();
      free_code = reader_free = 257;
      first = true;
    }
  }
  close_group(false);
  return out;
}

TEST(Archive, FirstBytesTellTheKind) {
  const struct {
    std::string bytes;
    ARCHIVE_KIND kind;
    const char* what;
  } CASES[] = {
      {std::string("PK\3\4\x14\0\0\0", 8), ARCHIVE_KIND::zip, "ZIP"},
      {std::string("PK\5\6\0\0\0\0", 8), ARCHIVE_KIND::zip, "ZIP"},
      {"PK\3", ARCHIVE_KIND::plain, ""},
      {"\x1a\x01", ARCHIVE_KIND::arc, "ARC"},
      {"\x1a\x08tqwnet", ARCHIVE_KIND::arc, "ARC"},
      {"\x1a\x09", ARCHIVE_KIND::arc, "ARC"},
      {std::string("\x1a\0", 2), ARCHIVE_KIND::plain, ""},
      {"\x1a\x0a", ARCHIVE_KIND::plain, ""},
      {"\x1a", ARCHIVE_KIND::plain, ""},
      {"\x60\xea\x22\x00", ARCHIVE_KIND::unsupported, "ARJ"},
      {"!\x1f-lh5-", ARCHIVE_KIND::unsupported, "LHA"},
      {std::string("\x20\0-lz4-", 7), ARCHIVE_KIND::unsupported, "LHA"},
      {"Rar!\x1a\x07\x00", ARCHIVE_KIND::unsupported, "RAR"},
      {"7z\xbc\xaf\x27\x1c\x00\x04", ARCHIVE_KIND::unsupported, "7-Zip"},
      {";A FidoNet Nodelist", ARCHIVE_KIND::plain, ""},
      {"", ARCHIVE_KIND::plain, ""},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.bytes);
    const ARCHIVE_SNIFF sniff = sniff_archive(c.bytes);
    EXPECT_EQ(sniff.kind, c.kind);
    EXPECT_EQ(sniff.what, c.what);
  }
}

class ZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("zip")) GTEST_SKIP() << "no zip";
  }
  ScratchDir dir;
};

TEST_F(ZipArchive, EveryWayZipWritesAMemberDecodes) {
  const std::string list = list_text(3000);
  dir.write("NODELIST.123", list);
  dir.write("README.TXT", "Read me first.\r\n");
  dir.write("NOTES.TXT", "Notes.\r\n");
  dir.write("EMPTY.001", "");
  const struct {
    const char* command;
    const char* name;
    const std::string& bytes;
  } CASES[] = {
      {"zip -q -0 a.zip NODELIST.123", "NODELIST.123", list},
      {"zip -q -9 a.zip NODELIST.123", "NODELIST.123", list},
      {"zip -q -fd a.zip NODELIST.123", "NODELIST.123", list},
      {"zip -q -0 -fd a.zip NODELIST.123", "NODELIST.123", list},
      // Streamed: a data descriptor and 64-bit sizes in the header's extra field.
      {"zip -q - - <NODELIST.123 | cat >a.zip", "-", list},
      {"zip -q - - <NODELIST.123 >a.zip", "-", list},
      {"zip -q a.zip README.TXT NODELIST.123 NOTES.TXT", "NODELIST.123", list},
      {"zip -q a.zip README.TXT NOTES.TXT", "README.TXT", "Read me first.\r\n"},
      {"zip -q a.zip EMPTY.001", "EMPTY.001", ""},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.command);
    std::remove(dir.at("a.zip").c_str());
    shell(dir, c.command);
    for (std::size_t room : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      const DECODED decoded = decode_file(dir.at("a.zip"), room);
      EXPECT_EQ(decoded.status, "ok");
      EXPECT_EQ(decoded.name, c.name);
      EXPECT_TRUE(decoded.bytes == c.bytes) << decoded.bytes.size() << " bytes";
    }
    const DECODED again = decode_file(dir.at("a.zip"), 1000, 2500);
    EXPECT_TRUE(again.bytes == c.bytes) << "after a rewind";
  }
}

TEST_F(ZipArchive, AnArchiveCutAnywhereIsDamaged) {
  dir.write("NODELIST.123", list_text(60));
  for (const char* command : {"zip -q a.zip NODELIST.123", "zip -q -0 a.zip NODELIST.123",
                              "zip -q - - <NODELIST.123 | cat >a.zip"}) {
    SCOPED_TRACE(command);
    std::remove(dir.at("a.zip").c_str());
    shell(dir, command);
    const std::string whole = dir.read("a.zip");
    for (std::size_t length = 0; length < whole.size(); ++length) {
      alarm(30);  // a hang at any one length ends the tests
      dir.write("cut.zip", whole.substr(0, length));
      HANDLE* archive = handle_open(dir.at("cut.zip"));
      ASSERT_NE(archive, nullptr);
      ARCHIVE_MEMBER member;
      ARCHIVE_STATUS status = archive_open(archive, ARCHIVE_KIND::zip, member);
      for (std::size_t count = 1; status == ARCHIVE_STATUS::ok && count > 0;) {
        char out[512];
        status = archive_read(member, out, sizeof out, count);
      }
      EXPECT_EQ(status, ARCHIVE_STATUS::damaged) << "cut to " << length;
      archive_close(member);
      handle_close(archive);
    }
    alarm(0);
  }
}

// Offsets of the member's data and of the method fields in a one-member
// archive made by zip.
struct ZIP_LAYOUT {
  std::size_t data_at, central_at;
};
ZIP_LAYOUT layout(const std::string& zip) {
  const auto le16 = [&](std::size_t at) -> std::size_t {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) |
                                    static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  return {30u + le16(26) + le16(28), zip.rfind("PK\1\2")};
}

TEST_F(ZipArchive, DamageAndWhatCannotBeReadAreTold) {
  dir.write("NODELIST.123", list_text(300));
  shell(dir, "zip -q a.zip NODELIST.123");
  shell(dir, "zip -q -P secret locked.zip NODELIST.123");
  shell(dir, "zip -q -Z bzip2 bz.zip NODELIST.123");
  shell(dir, "mkdir sub && zip -q dirs.zip sub");
  const std::string whole = dir.read("a.zip");
  const ZIP_LAYOUT at = layout(whole);
  auto patched = [&](std::size_t offset, const std::string& bytes) {
    std::string copy = whole;
    copy.replace(offset, bytes.size(), bytes);
    return copy;
  };
  auto flipped = [&](std::size_t offset) {
    std::string copy = whole;
    copy[offset] = static_cast<char>(copy[offset] ^ 0x20);
    return copy;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* status;
    const char* told;
  } CASES[] = {
      {"a flipped byte in the data", flipped(at.data_at + 100), "damaged", ""},
      {"a flipped byte in the last data", flipped(at.central_at - 3), "damaged", ""},
      {"a flipped CRC", flipped(14), "damaged", ""},
      {"a size too small", patched(22, "\x10\x00"), "damaged", ""},
      {"a size of 4 GB", patched(22, "\xf0\xff\xff\xff"), "damaged", ""},
      {"data past the end", patched(18, "\xf0\xff\xff\x00"), "damaged", ""},
      {"method 12 in the local header", patched(8, "\x0c"), "unsupported", "ZIP Method 12"},
      {"method 99", patched(8, "\x63"), "unsupported", "ZIP Method 99"},
      {"a local header lost", patched(0, "PK\1\2"), "damaged", ""},
      {"a directory entry lost", patched(at.central_at, "XX"), "damaged", ""},
      {"no member", std::string("PK\5\6", 4) + std::string(18, '\0'), "damaged", ""},
      {"a directory past the end", patched(whole.size() - 6, "\xff\xff\xff\x7f"), "damaged", ""},
      {"only a folder", dir.read("dirs.zip"), "damaged", ""},
      {"an encrypted member", dir.read("locked.zip"), "unsupported", "Encrypted ZIP Member"},
      {"bzip2", dir.read("bz.zip"), "unsupported", "ZIP Method 12"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    const DECODED decoded = decode_bytes(dir, c.bytes, 4096, ARCHIVE_KIND::zip);
    EXPECT_EQ(decoded.status, c.status);
    EXPECT_EQ(decoded.what, c.told);
  }
}

// A data descriptor may come without its signature: the CRC then stands
// first.  Made here from one zip writes with it.
TEST_F(ZipArchive, ADescriptorWithoutItsSignatureIsRead) {
  const std::string list = list_text(100);
  dir.write("NODELIST.123", list);
  shell(dir, "zip -q -fd a.zip NODELIST.123");
  std::string zip = dir.read("a.zip");
  const std::size_t central_at = zip.rfind("PK\1\2"), descriptor_at = zip.rfind("PK\7\10");
  ASSERT_NE(descriptor_at, std::string::npos);
  ASSERT_EQ(descriptor_at + 16, central_at);
  zip.erase(descriptor_at, 4);
  std::string offset;
  put32(offset, static_cast<std::uint32_t>(central_at - 4));
  zip.replace(zip.size() - 6, 4, offset);
  DECODED decoded = decode_bytes(dir, zip);
  EXPECT_EQ(decoded.status, "ok");
  EXPECT_TRUE(decoded.bytes == list);
  zip[descriptor_at] = static_cast<char>(zip[descriptor_at] ^ 1);  // its CRC
  EXPECT_EQ(decode_bytes(dir, zip).status, "damaged");
}

class ArcArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("arc")) GTEST_SKIP() << "no arc";
  }
  // `files` packed by arc (with `options`, "q" to squash) into a.arc.
  std::string made_by_arc(const std::map<std::string, std::string>& files,
                          const std::string& options = "") {
    std::string names;
    for (const auto& [name, bytes] : files) {
      dir.write(name, bytes);
      names += " " + name;
    }
    std::remove(dir.at("a.arc").c_str());
    shell(dir, "arc a" + options + " a.arc" + names);
    return dir.read("a.arc");
  }
  ScratchDir dir;
};

TEST_F(ArcArchive, EveryMethodArcWritesDecodes) {
  const std::string list = list_text(400), text = changing_text(), runs = runs_text(),
                    stored = noise(3000), dle = dle_runs(), numbers = numbers_text(3000);
  const struct {
    const char* what;
    const std::string& bytes;
    const char* options;
    int method;
  } CASES[] = {
      {"stored", stored, "", 2},
      {"packed", runs, "", 3},
      {"squeezed", numbers, "", 4},
      {"squeezed, runs of 0x90", numbers + dle + numbers, "", 4},
      {"crunched, its table cleared in the middle of groups", text, "", 8},
      {"crunched, runs of 0x90", runs + dle + list + dle, "", 8},
      {"squashed", text, "q", 9},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    const std::string archive = made_by_arc({{"NODELIST.123", c.bytes}}, c.options);
    ASSERT_EQ(archive[1], c.method) << "arc chose another method";
    for (std::size_t room : {std::size_t{1}, std::size_t{333}, std::size_t{65536}}) {
      const DECODED decoded = decode_file(dir.at("a.arc"), room);
      EXPECT_EQ(decoded.status, "ok");
      EXPECT_EQ(decoded.name, "NODELIST.123");
      EXPECT_TRUE(decoded.bytes == c.bytes) << decoded.bytes.size() << " bytes";
    }
    EXPECT_TRUE(decode_file(dir.at("a.arc"), 4096, 5000).bytes == c.bytes) << "after a rewind";
  }
}

TEST_F(ArcArchive, TheMemberEndingInThreeDigitsIsRead) {
  const std::string list = list_text(50);
  made_by_arc({{"AREADME.TXT", "Read me\r\n"}, {"NODEDIFF.D42", "diff"}, {"NODELIST.123", list}});
  DECODED decoded = decode_file(dir.at("a.arc"));
  EXPECT_EQ(decoded.status, "ok");
  EXPECT_EQ(decoded.name, "NODELIST.123");
  EXPECT_TRUE(decoded.bytes == list);
  std::remove(dir.at("NODELIST.123").c_str());
  made_by_arc({{"BREADME.TXT", "Read me\r\n"}, {"NODEDIFF.D42", "diff"}});
  decoded = decode_file(dir.at("a.arc"));
  EXPECT_EQ(decoded.name, "BREADME.TXT");
  EXPECT_EQ(decoded.bytes, "Read me\r\n");
}

// Squashed members of this test's own making: tables cleared at every
// place in a group of eight codes, and the widths grown to 13 bits.
TEST(ArcSquashed, OwnMembersDecode) {
  ScratchDir dir;
  const std::string text = list_text(2000);
  for (int clear_after : {3, 8, 9, 13, 100, 1000, 1 << 30}) {
    SCOPED_TRACE(clear_after);
    const std::string archive =
        arc_member(9, "LIST.001", squash(text, clear_after), text) + std::string("\x1a\0", 2);
    const DECODED decoded = decode_bytes(dir, archive, 1000);
    EXPECT_EQ(decoded.status, "ok");
    EXPECT_TRUE(decoded.bytes == text);
  }
  // The oldest header, stored, and no end mark.
  const DECODED old = decode_bytes(dir, arc_member(1, "OLD.001", "plain", "plain"));
  EXPECT_EQ(old.status, "ok");
  EXPECT_EQ(old.bytes, "plain");
}

// A member's name reaches the console: its control bytes (an escape
// sequence that would rewrite the sysop's screen or log) are shown as '?'.
TEST(Archive, ControlBytesOfAMemberNameAreShownAsQuestionMarks) {
  ScratchDir dir;
  const std::string archive =
      arc_member(2, "\x1b[2J\x7fL.001", "plain", "plain") + std::string("\x1a\0", 2);
  const DECODED decoded = decode_bytes(dir, archive);
  EXPECT_EQ(decoded.status, "ok");
  EXPECT_EQ(decoded.name, "?[2J?L.001");
  EXPECT_EQ(decoded.bytes, "plain");
}

TEST_F(ArcArchive, CutFlippedAndImpossibleMembersAreTold) {
  const std::string list = list_text(40), text = changing_text().substr(0, 3000),
                    runs = runs_text(), numbers = numbers_text(300);
  const struct {
    const char* what;
    std::string bytes;
    const char* options;
    int method;
  } KINDS[] = {{"stored", noise(500), "", 2},    {"packed", runs, "", 3},
               {"squeezed", numbers, "", 4},     {"crunched", text, "", 8},
               {"squashed", text, "q", 9}};
  for (const auto& kind : KINDS) {
    SCOPED_TRACE(kind.what);
    const std::string whole = made_by_arc({{"NODELIST.123", kind.bytes}}, kind.options);
    ASSERT_EQ(whole[1], kind.method) << "arc chose another method";
    const std::size_t data_end = whole.size() - 2;  // before the end mark
    for (std::size_t length = 0; length < whole.size(); ++length) {
      alarm(30);  // a hang at any one length ends the tests
      const DECODED decoded = decode_bytes(dir, whole.substr(0, length), 256, ARCHIVE_KIND::arc);
      if (length < data_end) {
        EXPECT_EQ(decoded.status, "damaged") << "cut to " << length;
      } else {
        EXPECT_EQ(decoded.status, "ok") << "the end mark cut";
        EXPECT_TRUE(decoded.bytes == kind.bytes);
      }
    }
    alarm(0);
    for (std::size_t at = 29; at < data_end; at += (data_end - 29) / 7 + 1) {
      std::string flipped = whole;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x04);
      EXPECT_EQ(decode_bytes(dir, flipped, 4096, ARCHIVE_KIND::arc).status, "damaged") << "flipped at " << at;
    }
    std::string huge = whole;
    huge.replace(25, 4, "\xff\xff\xff\xff");
    EXPECT_EQ(decode_bytes(dir, huge, 4096, ARCHIVE_KIND::arc).status, "damaged") << "4 GB claimed";
    std::string cut_claim = whole;
    cut_claim[25] = static_cast<char>(cut_claim[25] - 1);
    EXPECT_EQ(decode_bytes(dir, cut_claim, 4096, ARCHIVE_KIND::arc).status, "damaged") << "a byte less claimed";
  }
  for (int method : {5, 6, 7, 10, 255}) {
    std::string other = made_by_arc({{"NODELIST.123", list}});
    other[1] = static_cast<char>(method);
    const DECODED decoded = decode_bytes(dir, other, 4096, ARCHIVE_KIND::arc);
    EXPECT_EQ(decoded.status, "unsupported");
    EXPECT_EQ(decoded.what, "ARC Method " + std::to_string(method));
  }
  const struct {
    const char* what;
    std::string bytes;
  } IMPOSSIBLE[] = {
      {"no member", std::string("\x1a\0", 2)},
      {"a header cut short", std::string("\x1a\x08NODELIST", 10)},
      {"data past the end", arc_member(2, "A.001", "abc", "abc").substr(0, 30)},
      {"no mark before the next header", arc_member(2, "A.TXT", "abc", "abc") + "\x1b\x02"},
      {"a squeeze tree too large", arc_member(4, "A.001", std::string("\x01\x01", 2), "")},
      {"a squeeze child outside the tree",
       arc_member(4, "A.001", std::string("\x01\x00\x05\x00\xfe\xff", 6), "")},
      {"a crunch of 14 bits", arc_member(8, "A.001", "\x0e\x41", "A")},
      {"a code not yet made", arc_member(9, "A.001", "\x41\x04\x02", "AA")},
      {"a clear as the first code", arc_member(9, "A.001", std::string("\x00\x01", 2), "")},
  };
  for (const auto& c : IMPOSSIBLE) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_bytes(dir, c.bytes, 4096, ARCHIVE_KIND::arc).status, "damaged");
  }
}

TEST(Archive, RealArchivesDecodeToTheirLists) {
  const std::string realdata = TALVENS_REALDATA_DIR;
  const struct {
    const char* archive;
    const char* list;
    const char* name;
  } CASES[] = {
      {"tqwnet/archives/TQWNET.A02", "tqwnet/archives/TQWNET.002", "tqwnet.002"},
      {"tqwnet/archives/TQWNET.Z33", "tqwnet/TQWNET.233", "tqwnet.233"},
      {"mithgol-nodelist/nodelist.zip", "mithgol-nodelist/NODELIST.122", "NODELIST.122"},
  };
  ScratchDir dir;
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.archive);
    const std::string path = realdata + "/" + c.archive;
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << c.archive;
    const DECODED decoded = decode_file(path);
    EXPECT_EQ(decoded.status, "ok");
    EXPECT_EQ(decoded.name, c.name);
    std::string expected;
    {
      HANDLE* list = handle_open(realdata + "/" + c.list);
      ASSERT_NE(list, nullptr);
      expected.resize(list->size);
      EXPECT_EQ(handle_read(list, expected.data(), expected.size()), expected.size());
      handle_close(list);
    }
    EXPECT_TRUE(decoded.bytes == expected);
  }
}

// Memory: a member lives in a small part of the 512 KiB build's ceiling,
// and a ceiling too low to hold it is told, after the list spilled.
TEST(Archive, MembersLiveInCountedMemory) {
  if (!have("zip")) GTEST_SKIP() << "no zip";
  ScratchDir dir;
  const std::string text = list_text(500);
  dir.write("NODELIST.123", text);
  dir.write("b.arc", arc_member(9, "B.001", squash(text, 1 << 30), text));
  shell(dir, "zip -q a.zip NODELIST.123");
  const RunResult result = capture_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) std::_Exit(3);
    for (const char* name : {"a.zip", "b.arc"}) {
      for (std::uint64_t room : {std::uint64_t{60000}, std::uint64_t{20000}}) {
        set_memory_ceiling(memory_in_use() + room);
        HANDLE* archive = handle_open(name);
        const ARCHIVE_SNIFF sniff = sniff_archive(handle_peek(archive, 0, ARCHIVE_SNIFF_BYTES));
        ARCHIVE_MEMBER member;
        const std::uint64_t before = memory_in_use();
        const ARCHIVE_STATUS status = archive_open(archive, sniff.kind, member);
        std::printf("%s %llu: %s\n", name, static_cast<unsigned long long>(room),
                    status_name(status));
        archive_close(member);
        if (memory_in_use() != before) std::printf("not freed\n");
        handle_close(archive);
      }
    }
    std::fflush(stdout);
    std::_Exit(0);
  });
  EXPECT_EQ(result.status, 0);
  for (const char* line : {"a.zip 60000: ok\n", "a.zip 20000: no_memory\n", "b.arc 60000: ok\n",
                           "b.arc 20000: no_memory\n",
                           "TALVENS: Not Enough Free Memory, Writing Temp File\n"})
    EXPECT_NE(result.transcript.find(line), std::string::npos) << line << result.transcript;
  EXPECT_EQ(result.transcript.find("not freed"), std::string::npos);
}

}  // namespace
}  // namespace talvens::test
