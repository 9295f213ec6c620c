#!/usr/bin/env bash
# Builds the .deb from a build directory, installs it on this machine, runs
# the installed programs on the installed example, checks the manual page,
# removes the package and checks that nothing of it is left.  Needs root.
#
#   tests/package/check_deb.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
installed=no

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

cleanup() {
  if [ "$installed" = yes ]; then dpkg -r talvens >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || fail "must run as root (it installs the package)"
if dpkg-query -W -f='${Status}' talvens 2>/dev/null | grep -q "install ok installed"; then
  fail "a talvens package is installed already; remove it first"
fi

# Build the package.
(cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/pkg/talvens_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack wrote no single talvens .deb"
deb=${debs[0]}
dpkg-deb -f "$deb" Package Section Depends

# Install it; the path options keep images that drop documentation from
# dropping ours.
dpkg -i --path-include='/usr/share/man/man1/talvens*' --path-include='/usr/share/doc/talvens/*' \
  "$deb" >/dev/null
installed=yes
mapfile -t files < <(dpkg -L talvens | while read -r f; do [ -d "$f" ] || echo "$f"; done)
for f in /usr/bin/talvens /usr/bin/talvens-286 /usr/share/man/man1/talvens.1.gz \
  /usr/share/doc/talvens/README.md /usr/share/doc/talvens/examples/talvens.cfg; do
  [ -e "$f" ] || fail "not installed: $f"
done

# The installed programs on a copy of the installed example: each exits 0
# and writes the same list as the program just built.
expected="$scratch/expected"
mkdir "$expected"
cp -r "$source_dir"/examples/. "$expected"/
rm -f "$expected/talvens.lst"
(cd "$expected" && "$build/talvens" talvens.cfg >/dev/null) || fail "the built talvens failed"
for program in talvens talvens-286; do
  run="$scratch/run-$program"
  mkdir "$run"
  cp -r /usr/share/doc/talvens/examples/. "$run"/
  [ ! -e "$run/talvens.lst" ] || fail "the installed example holds a talvens.lst"
  status=0
  (cd "$run" && "/usr/bin/$program" talvens.cfg >console.txt) || status=$?
  [ "$status" -eq 0 ] || fail "/usr/bin/$program exited $status: $(cat "$run/console.txt")"
  grep -qx "TALVENS: Exiting with errorlevel 0" "$run/console.txt" ||
    fail "/usr/bin/$program did not report success"
  [ -s "$run/talvens.lst" ] || fail "/usr/bin/$program wrote no talvens.lst"
  cmp "$expected/talvens.lst" "$run/talvens.lst" ||
    fail "/usr/bin/$program wrote another list than the built program"
done

# The installed manual page renders without a warning.
for page in talvens talvens-286; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $page.1.gz: $warnings"
done
warnings=$(zcat /usr/share/man/man1/talvens.1.gz | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l /usr/share/man/man1/talvens.1.gz | grep -q "EXIT STATUS" ||
  fail "man -l shows no EXIT STATUS section"

# Remove it: the package is gone and so is every file it installed.
dpkg -r talvens >/dev/null
installed=no
if dpkg-query -W -f='${Status}' talvens 2>/dev/null | grep -q "install ok installed"; then
  fail "talvens is still installed"
fi
for f in "${files[@]}"; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "left behind: $f"
done
[ ! -e /usr/share/doc/talvens ] || fail "left behind: /usr/share/doc/talvens"

echo "check_deb: ${deb##*/} installs, runs the example and removes cleanly"
