#!/usr/bin/env bash
# Compares what two builds of TALVENS do: runs the talvens and talvens-286 of
# each over the same inputs and reports every run whose transcript (the
# memory and build-time lines masked), exit status or files left behind (the
# list, spill files, anything else) differ byte for byte.
#
# The inputs: the example (examples/), the made-up set and the real-shaped
# set that make_bench_inputs writes (the latter shaped by a real nodelist,
# when one is given or found), and every source file of a real-data
# directory when one is given (each nodelist, pointlist, Squish base, JAM
# area, *.MSG directory and user list alone, under a configuration of its
# own).  Each configuration runs with debug off and on, without a memory
# limit (then again over what that run left, as the next night's run does)
# and under a `ulimit -v` low enough that talvens spills its list (worked
# out from each build's own use of address space, so that both get the
# same room; the table shows the room).
#
# usage: tools/compare_builds.sh [-j JOBS] [-r REALDATA] [-s SEED]
#                                [--no-made-up] [--no-real] [--keep]
#                                BUILD_A BUILD_B
#   BUILD_A, BUILD_B  build directories holding talvens and talvens-286;
#                     BUILD_A also needs bench/make_bench_inputs
#                     (-DTALVENS_BENCHMARKS=ON) unless the sets are skipped
#   -j JOBS       runs at a time (default 4)
#   -r REALDATA   a directory of real data; its nodelist
#                 spool-nodepatch/NODELIST.362 also shapes the real-shaped set
#   --keep        keep the scratch directory
# Exit status 0 when every run matched, 1 when one differed.
set -euo pipefail

jobs=4
realdata=""
seed=1994
made_up=1
real_shaped=1
keep=0
here=$(cd "$(dirname "$0")/.." && pwd)
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -r) realdata="$2"; shift 2 ;;
    -s) seed="$2"; shift 2 ;;
    --no-made-up) made_up=0; shift ;;
    --no-real) real_shaped=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    -*) echo "compare_builds.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { sed -n '18,28p' "$0" >&2; exit 2; }
build_a=$(cd "$1" && pwd)
build_b=$(cd "$2" && pwd)
for build in "$build_a" "$build_b"; do
  for program in talvens talvens-286; do
    [ -x "$build/$program" ] || { echo "compare_builds.sh: $build/$program missing" >&2; exit 2; }
  done
done

scratch=$(mktemp -d -t talvens-compare.XXXXXX)
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$scratch"; else echo "kept $scratch"; fi; }
trap cleanup EXIT

# ---- The cases: a directory of inputs and a configuration in it ----------
cases="$scratch/cases"
: >"$cases"
add_case() { printf '%s\t%s\n' "$1" "$2" >>"$cases"; }  # DIR CONFIG

mkdir -p "$scratch/sets"
cp -r "$here/examples" "$scratch/sets/example"
add_case "$scratch/sets/example" talvens.cfg

generator="$build_a/bench/make_bench_inputs"
if [ "$made_up" = 1 ] || [ "$real_shaped" = 1 ]; then
  [ -x "$generator" ] || { echo "compare_builds.sh: $generator missing (build with -DTALVENS_BENCHMARKS=ON)" >&2; exit 2; }
fi
if [ "$made_up" = 1 ]; then
  "$generator" "$scratch/sets/made-up" --seed "$seed" >/dev/null
  add_case "$scratch/sets/made-up" talvens.cfg
  add_case "$scratch/sets/made-up" jam.cfg
fi
real_nodelist="$realdata/spool-nodepatch/NODELIST.362"
if [ "$real_shaped" = 1 ] && [ -n "$realdata" ] && [ -f "$real_nodelist" ]; then
  "$generator" "$scratch/sets/real-shaped" --seed "$seed" --real "$real_nodelist" >/dev/null
  add_case "$scratch/sets/real-shaped" talvens.cfg
  add_case "$scratch/sets/real-shaped" bucket200k.cfg
fi

# Every source file of the real data alone: a directory of its own with the
# file (hard links where the file system allows) and a configuration.
if [ -n "$realdata" ]; then
  declare -A fido_dirs=()
  n=0
  while IFS= read -r -d '' file; do
    name=$(basename "$file")
    upper=${name^^}
    keyword=""
    case "$upper" in
      *.SQD) keyword="squish" ;;
      *.JHR) keyword="jam" ;;
      *.MSG) keyword="fido" ;;
      *PNT*) keyword="pointlist" ;;
      *.LST) keyword="oldlist" ;;
      NODELIST.*|NODEDIFF.*|*.NDL|TQWNET.*|RETROX.*) keyword="nodelist" ;;
    esac
    [ -n "$keyword" ] || continue
    n=$((n + 1))
    dir="$scratch/sets/real-$n"
    mkdir -p "$dir/in"
    src=$(dirname "$file")
    case "$keyword" in
      squish|jam) cp -l "$src/${name%.*}".* "$dir/in/" 2>/dev/null || cp "$src/${name%.*}".* "$dir/in/" ;;
      fido)  # one case for a directory of them
        if [ -n "${fido_dirs[$src]:-}" ]; then rm -rf "$dir"; n=$((n - 1)); continue; fi
        fido_dirs[$src]=1
        cp "$src"/*.[mM][sS][gG] "$dir/in/" ;;
      *) cp -l "$file" "$dir/in/" 2>/dev/null || cp "$file" "$dir/in/" ;;
    esac
    {
      printf 'outfile out.lst\r\n'
      case "$keyword" in
        squish) printf 'squish in\\%s\r\n' "$name" ;;
        jam) printf 'jam in\\%s\r\n' "$name" ;;
        fido) printf 'fido in\\\r\n' ;;
        pointlist) printf 'pointlist in\\%s\r\n' "$name" ;;
        oldlist) printf 'oldlist in\\%s\r\npvtlist in\\%s\r\n' "$name" "$name" ;;
        nodelist)
          # The whole list, then a zone, a region and a net of it.
          printf 'nodelist in\\%s 0 0 0\r\nnodelist in\\%s 2 0 0\r\n' "$name" "$name"
          printf 'nodelist in\\%s 2 24 0\r\nnodelist in\\%s 2 2410 0\r\n' "$name" "$name"
          printf 'nodelist in\\%s 1 0 0\r\n' "$name" ;;
      esac
    } >"$dir/talvens.cfg"
    add_case "$dir" talvens.cfg
  done < <(find "$realdata" -type f -print0 | sort -z)
fi

# ---- One run: BUILD PROGRAM CASE_DIR CONFIG DEBUG LIMIT OUT --------------
# Runs in a directory of its own, linked to the case's inputs, and writes
# OUT: the exit status, the masked transcript's digest and line count, the
# spill lines, then a digest of every file left behind.
cat >"$scratch/run_one.sh" <<'EOF'
#!/usr/bin/env bash
set -u
build=$1 program=$2 case_dir=$3 config=$4 debug=$5 limit=$6 out=$7
work="$out.d"
rm -rf "$work"
cp -al "$case_dir" "$work" 2>/dev/null || cp -a "$case_dir" "$work"
cd "$work"
if [ "$debug" = on ]; then
  { printf 'debug on\r\n'; cat "$config"; } >"$config.debug"
  config="$config.debug"
fi
# run_once PREFIX: one run, its exit status, transcript digest and the
# files it made or replaced, each line of OUT begun with PREFIX.
run_once() {
  local prefix=$1 before digest status
  before=$(find . -type f -printf '%i %P\n' | sort)
  # The transcript is not kept (debug mode writes hundreds of megabytes of
  # it): it is masked, counted and digested as it comes.
  digest=$( (
    [ "$limit" = none ] || ulimit -v "$limit"
    exec "$build/$program" "$config"
  ) 2>&1 | awk -v stats="$out.stats" '
    /^TALVENS: Memory Available: / { if (!avail) avail = substr($0, 28); $0 = "TALVENS: Memory Available: #" }
    /^TALVENS: Compiled at / { $0 = "TALVENS: Compiled at #" }
    /^TALVENS: Memory Left: / { $0 = "TALVENS: Memory Left: #" }
    /^TALVENS: Memory Full - Making Temp File|^TALVENS: Insufficient Free Memory, Writing Temp File/ { spills++ }
    { print }
    END { printf "lines %d\nspills %d\n", NR, spills > stats; print avail > (stats ".available") }' |
    sha256sum; exit "${PIPESTATUS[0]}")
  status=$?
  {
    echo "${prefix}status $status"
    echo "${prefix}transcript ${digest%% *}"
    sed "s/^/$prefix/" "$out.stats"
    # Files the run made or replaced (inputs it left alone keep their inode).
    find . -type f -printf '%i %P\n' | sort | comm -13 <(echo "$before") - |
      sed 's/^[0-9]* //' | sort | while IFS= read -r f; do
        [ "$f" = "$(basename "$config")" ] && continue
        echo "${prefix}file $f $(stat -c %s "$f") $(sha256sum <"$f" | sed 's/ .*//')"
      done
  } >>"$out"
}
: >"$out"
run_once ""
# Without a limit, once more over what the first run left: the nightly
# run, which replaces the list it wrote the night before.
if [ "$limit" = none ]; then
  cp "$out.stats" "$out.stats.first"
  cp "$out.stats.available" "$out.stats.first.available"
  run_once "again "
  mv "$out.stats.first" "$out.stats"
  mv "$out.stats.first.available" "$out.stats.available"
fi
mv "$out.stats.available" "$out.available"
rm -f "$out.stats"
cd /
rm -rf "$work"
EOF
chmod +x "$scratch/run_one.sh"

results="$scratch/results"
mkdir -p "$results"
tasks="$scratch/tasks"
# The runs without a limit first: they tell how low a limit makes each
# case spill.
: >"$tasks"
i=0
while IFS=$'\t' read -r dir config; do
  i=$((i + 1))
  for debug in off on; do
    for program in talvens talvens-286; do
      for side in a b; do
        build=$build_a; [ "$side" = b ] && build=$build_b
        printf '%s\0%s\0%s\0%s\0%s\0none\0%s\0' "$build" "$program" "$dir" "$config" "$debug" \
          "$results/$i.$program.$debug.none.$side" >>"$tasks"
      done
    done
  done
done <"$cases"
run_tasks() { xargs -0 -n 7 -P "$jobs" "$scratch/run_one.sh" <"$tasks"; }
run_tasks

# A limit under which talvens spills: room for about half its list (a list
# line is 62 bytes, an entry in memory about 100) and 48 KiB for its buffers
# and the margin below which it spills, or for a small list a room found by
# trying; and the same room in both
# builds: each build's address space in use at start differs, so it is
# worked out from what a run of that build under 64 MiB says is available
# (the host model's ceiling is the room less an eighth and 4 MiB) and each
# build gets a limit of its own.
room_of() {  # CEILING: the room that gives the host model that ceiling
  awk -v want="$1" 'BEGIN { printf "%d", int(((want + 4 * 1048576) * 8 / 7 + 4095) / 4096) * 4096 }'
}
room_for() {  # BUILD DIR CONFIG PROBE_OUT: the address space talvens uses at start
  "$scratch/run_one.sh" "$1" talvens "$2" "$3" off 65536 "$4"
  awk -v avail="$(cat "$4.available" 2>/dev/null || echo 0)" 'BEGIN {
    mib = 1048576
    room = (avail + 4 * mib) * 8 / 7
    used = 64 * mib - room
    printf "%d", int((used + 2048) / 4096) * 4096 }'
}
: >"$tasks"
i=0
while IFS=$'\t' read -r dir config; do
  i=$((i + 1))
  list_bytes=$(awk '$1 == "file" && $3 > n { n = $3 } END { print n + 0 }' \
    "$results/$i.talvens.off.none.a")
  room=$(room_of "$(awk -v list="$list_bytes" 'BEGIN { printf "%d", list * 100 / 62 / 2 + 49152 }')")
  if [ "$list_bytes" -lt 1048576 ]; then
    # A small list: the room is halved between one in which the first
    # build's run succeeds without a spill and one in which it fails, until
    # the run spills and still succeeds (or, when no room between does both,
    # spills and fails).
    used_a=$(room_for "$build_a" "$dir" "$config" "$scratch/probe.$i.a")
    low=$(room_of 16384) high=$(room_of "$(awk -v list="$list_bytes" 'BEGIN { printf "%d", list * 100 / 62 * 2 + 65536 }')")
    room=""
    while [ $((high - low)) -gt 1024 ]; do
      mid=$(( (low + high) / 2 / 1024 * 1024 ))
      "$scratch/run_one.sh" "$build_a" talvens "$dir" "$config" off $(( (used_a + mid) / 1024 )) \
        "$scratch/search.$i"
      if ! grep -q '^status 0$' "$scratch/search.$i"; then
        low=$mid
      elif grep -q '^spills 0$' "$scratch/search.$i"; then
        high=$mid
      else
        room=$mid
        break
      fi
    done
    [ -n "$room" ] || room=$low
  fi
  echo "$((room / 1024))K" >"$results/$i.limit"
  for side in a b; do
    build=$build_a; [ "$side" = b ] && build=$build_b
    used=$(room_for "$build" "$dir" "$config" "$scratch/probe.$i.$side")
    limit=$(( (used + room) / 1024 ))
    for debug in off on; do
      for program in talvens talvens-286; do
        printf '%s\0%s\0%s\0%s\0%s\0%s\0%s\0' "$build" "$program" "$dir" "$config" "$debug" \
          "$limit" "$results/$i.$program.$debug.limit.$side" >>"$tasks"
      done
    done
  done
done <"$cases"
run_tasks

# ---- The comparison --------------------------------------------------------
differ=0
runs=0
i=0
printf '%-44s %-12s %-6s %-6s %7s %6s  %s\n' "case" "program" "debug" "room" "status" "spills" "same"
while IFS=$'\t' read -r dir config; do
  i=$((i + 1))
  label="${dir#"$scratch"/sets/} $config"
  for limit in none limit; do
    shown=$limit; [ "$limit" = limit ] && shown="$(cat "$results/$i.limit")"
    for debug in off on; do
      for program in talvens talvens-286; do
        a="$results/$i.$program.$debug.$limit.a"
        b="$results/$i.$program.$debug.$limit.b"
        runs=$((runs + 1))
        same=yes
        if ! cmp -s "$a" "$b"; then
          same=NO
          differ=$((differ + 1))
        fi
        printf '%-44s %-12s %-6s %-6s %7s %6s  %s\n' "$label" "$program" "$debug" "$shown" \
          "$(awk '$1 == "status" { print $2 }' "$a")" "$(awk '$1 == "spills" { print $2 }' "$a")" "$same"
        [ "$same" = yes ] || diff "$a" "$b" | sed 's/^/    /' || true
      done
    done
  done
done <"$cases"
echo
if [ "$differ" = 0 ]; then
  echo "all $runs runs the same in both builds"
else
  echo "$differ of $runs runs DIFFER"
  exit 1
fi
