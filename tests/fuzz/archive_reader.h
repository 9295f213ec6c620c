// The body of the ZIP and ARC targets: the input after its first byte is
// the archive, opened as `kind`; the first byte says how many bytes each
// read asks for.  The member is read to its end (or its first MEMBER_MAX
// bytes, so that a member that truly packs gigabytes costs no more), then
// read again after a rewind, which must give the same bytes and status; a
// read never gives more than it was asked for, and the member's memory is
// all freed at its close.
#pragma once

#include <string>

#include "fuzz/fuzz_support.h"
#include "nodelist/nodelist.h"
#include "platform/platform.h"

namespace talvens::fuzz {

inline void read_archive(const std::uint8_t* data, std::size_t size, ARCHIVE_KIND kind) {
  if (size < 1) return;
  constexpr std::size_t MEMBER_MAX = 4 << 20;
  static const std::size_t ROOMS[8] = {1, 2, 7, 100, 512, 4096, 65536, 3};
  const std::size_t room = ROOMS[data[0] & 7];
  clear_dir();
  write_bytes("list.arc", std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  int code = run_guarded([&] {
    HANDLE* archive = handle_open("list.arc");
    if (archive == nullptr) finding("archive not opened");
    const std::uint64_t before = memory_in_use();
    ARCHIVE_MEMBER member;
    ARCHIVE_STATUS status = archive_open(archive, kind, member);
    if ((status == ARCHIVE_STATUS::ok) != (member.state != nullptr))
      finding("a member state without ok, or none with it");
    if (status == ARCHIVE_STATUS::unsupported && member.what.empty())
      finding("unsupported without what it is");
    if (status == ARCHIVE_STATUS::ok) {
      std::string out(room, '\0');
      std::string first;
      ARCHIVE_STATUS first_status = status;
      for (int pass = 0; pass < 2; ++pass) {
        std::string bytes;
        for (std::size_t count = 1; status == ARCHIVE_STATUS::ok && count > 0 &&
                                    bytes.size() < MEMBER_MAX;) {
          status = archive_read(member, out.data(), room, count);
          if (count > room) finding("a read past its room");
          if (status != ARCHIVE_STATUS::ok && count != 0) finding("bytes with a failure");
          bytes.append(out.data(), count);
        }
        if (pass == 0) {
          first = std::move(bytes);
          first_status = status;
          status = archive_rewind(member);
        } else if (bytes != first || status != first_status) {
          finding("the member read again after a rewind differs");
        }
      }
    }
    archive_close(member);
    if (memory_in_use() != before) finding("the member's memory not freed");
    handle_close(archive);
    check_nothing_left();
  });
  expect_exit(code);
}

}  // namespace talvens::fuzz
