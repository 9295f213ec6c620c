// The nodelist's token reader: runs of non-blanks, as the entries are
// written without blanks, with comment lines passed over.

#include "base/base.h"
#include "nodelist/nodelist.h"

namespace talvens {

int read_nl_token(STREAM* nodelist, char (&line)[NL_TOKEN_MAX + 1]) {
  for (;;) {
    int c = stream_getc(nodelist);
    while (c != EOF && is_blank(static_cast<char>(c))) c = stream_getc(nodelist);
    if (c == EOF) return -1;
    if (c == ';') {
      // A comment runs to the end of its line: words in it that look like
      // entries ("Boss,2:5020/xxx", ",1,...") are no entries, and a word
      // such as "Zone," there neither ends a section nor is skipped.
      while (c != EOF && c != '\n') c = stream_getc(nodelist);
      continue;
    }
    std::size_t length = 0;
    while (c != EOF && !is_blank(static_cast<char>(c))) {
      if (length < NL_TOKEN_MAX) line[length++] = static_cast<char>(c);
      // The rest of an over-long run is dropped rather than handed on as a
      // token of its own: a tail that happened to begin with "," or "Zone,"
      // would be taken for an entry or end the section being read.
      c = stream_getc(nodelist);
    }
    line[length] = '\0';
    return static_cast<int>(length);
  }
}

}  // namespace talvens
