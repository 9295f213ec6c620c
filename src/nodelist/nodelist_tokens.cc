// The nodelist's token reader: runs of non-blanks, as the entries are
// written without blanks and comment lines fall apart into words.

#include "nodelist/nodelist.h"

namespace talvens {

namespace {

// Blank, tab, line feed, vertical tab, form feed and carriage return.
inline bool is_white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int read_nl_token(STREAM* nodelist, char (&line)[NL_TOKEN_MAX + 1]) {
  int c = stream_getc(nodelist);
  while (c != EOF && is_white(c)) c = stream_getc(nodelist);
  if (c == EOF) return -1;
  std::size_t length = 0;
  while (c != EOF && !is_white(c)) {
    if (length < NL_TOKEN_MAX) line[length++] = static_cast<char>(c);
    // The rest of an over-long run is dropped rather than handed on as a
    // token of its own: a tail that happened to begin with "," or "Zone,"
    // would be taken for an entry or end the section being read.
    c = stream_getc(nodelist);
  }
  line[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace talvens
