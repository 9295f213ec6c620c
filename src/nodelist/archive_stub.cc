// Stands in for the archive decoders until they are merged: tells archives
// by their first bytes and reads none.

#include "nodelist/nodelist.h"

namespace talvens {

// Signatures are tried in turn and yield a kind with its label; what matches none, an empty view
// included, is plain. Whatever the kind, opening then fails with a fixed status.
ARCHIVE_SNIFF sniff_archive(std::string_view first) {
  if (first.starts_with("PK\x03\x04")) return {ARCHIVE_KIND::zip, "ZIP"};
  if (first.size() >= 2 && first[0] == 0x1A && first[1] >= 1 && first[1] <= 9)
    return {ARCHIVE_KIND::arc, "ARC"};
  if (first.starts_with("\x60\xEA")) return {ARCHIVE_KIND::unsupported, "ARJ"};
  // The size test must come first: substr(2, 3) throws on a view shorter than 2.
  if (first.size() >= 5 && (first.substr(2, 3) == "-lh" || first.substr(2, 3) == "-lz"))
    return {ARCHIVE_KIND::unsupported, "LHA"};
  if (first.starts_with("Rar!")) return {ARCHIVE_KIND::unsupported, "RAR"};
  if (first.starts_with("7z\xBC\xAF\x27\x1C")) return {ARCHIVE_KIND::unsupported, "7-Zip"};
  return {ARCHIVE_KIND::plain, ""};
}

ARCHIVE_STATUS archive_open(HANDLE*, ARCHIVE_KIND, ARCHIVE_MEMBER& member) {
  member.what = "Archive";
  return ARCHIVE_STATUS::unsupported;
}
// Zeroing count leaves no stale length beside the failure.
ARCHIVE_STATUS archive_read(ARCHIVE_MEMBER&, char*, std::size_t, std::size_t& count) {
  count = 0;
  return ARCHIVE_STATUS::damaged;
}
ARCHIVE_STATUS archive_rewind(ARCHIVE_MEMBER&) { return ARCHIVE_STATUS::damaged; }
// archive_open acquires nothing, so nothing is released.
void archive_close(ARCHIVE_MEMBER&) {}

}  // namespace talvens
