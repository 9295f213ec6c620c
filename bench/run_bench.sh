#!/usr/bin/env bash
# Whole-run benchmark: generates large inputs (or takes a directory of them)
# and times, warm page cache, min and median of N rounds (each round runs
# every command of a set once, in turn, so that a burst of load on a shared
# machine falls on both sides of a ratio alike):
#   - cat of every input file to /dev/null (the cost of reading the input),
#   - talvens on each source alone and on all of them together,
#   - talvens-286 on all of them together (it spills and merges many times),
#   - crashlist indexing the same nodelist, when crashmail is installed,
#   - talvens on a JAM area of 100 000 messages against cat of its header
#     and index files (the text file is read only for messages whose MSGID
#     does not give the address).
# Then the peak resident memory of the runs, the callgrind instruction
# counts (on reduced inputs, which stay quick under valgrind), and whether
# the counts grow linearly with the input.
#
# Then the same on a real-shaped set that make_bench_inputs --real writes
# from a real nodelist (the 1996 FidoNet nodelist under the real data
# directory; nothing of it is kept): the nodelist against crashlist's index
# build, all sources against cat, the Squish base against dd, 200 000 names
# in one bucket against 50 000, talvens-286 against cat, the nodelist zipped
# against the plain run and unzip -p, the 1996 list with its week's diff
# against the later list alone, all sources with an exclude list of 10 000
# names and 100 masks (taken from the list the run writes) against all
# sources without it, and talvens' peak resident memory against the list it
# writes, each figure beside its target; then the store alone on the
# nodelist's names (bench/store_names_bench.cc).
#
# usage: bench/run_bench.sh [-n RUNS] [-b BUILD_DIR] [-d INPUT_DIR] [-s SEED]
#                           [-r REAL_NODELIST] [--no-callgrind] [--no-made-up]
#                           [--no-real] [--keep]
#   -n RUNS       timed rounds (default 5), after one warm-up run of each command
#   -b BUILD_DIR  build with -DTALVENS_BENCHMARKS=ON (default: build)
#   -d INPUT_DIR  inputs written earlier by make_bench_inputs; generated
#                 into a scratch directory when not given
#   -r NODELIST   the real nodelist that shapes the real-shaped set (default:
#                 spool-nodepatch/NODELIST.362 under $TALVENS_REALDATA, or
#                 under ../shared/realdata beside the source tree)
#   --keep        keep the scratch directory
# TALVENS and TALVENS_286 may name other binaries to measure.
set -euo pipefail

runs=5
build=build
inputs=""
seed=1994
callgrind=1
keep=0
made_up=1
real_run=1
here=$(cd "$(dirname "$0")/.." && pwd)
real_nodelist="${TALVENS_REALDATA:-$here/../shared/realdata}/spool-nodepatch/NODELIST.362"
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    -b) build="$2"; shift 2 ;;
    -d) inputs="$2"; shift 2 ;;
    -s) seed="$2"; shift 2 ;;
    -r) real_nodelist="$2"; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    --no-made-up) made_up=0; shift ;;
    --no-real) real_run=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,37p' "$0"; exit 0 ;;
    *) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

# The baselines write to /dev/null: were it a plain file (a container can
# lose the device), cat and dd would be timed writing into it, and every
# ratio to them would be too kind.
if [ ! -c /dev/null ]; then
  echo "run_bench.sh: /dev/null is not a character device; make it one (mknod -m 666 /dev/null c 1 3)" >&2
  exit 1
fi

build=$(cd "$build" && pwd)
talvens=$(readlink -f "${TALVENS:-$build/talvens}")
talvens_286=$(readlink -f "${TALVENS_286:-$build/talvens-286}")
generator="$build/bench/make_bench_inputs"
side_by_side="$build/bench/side_by_side"
for program in "$talvens" "$talvens_286" "$generator" "$side_by_side"; do
  [ -x "$program" ] || { echo "run_bench.sh: $program missing (build with -DTALVENS_BENCHMARKS=ON)" >&2; exit 1; }
done

scratch=$(mktemp -d -t talvens-bench.XXXXXX)
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$scratch"; else echo "kept $scratch"; fi; }
trap cleanup EXIT

# The input files of a directory written by make_bench_inputs.
input_files() {
  (cd "$1" && ls squish/*.sqd netmail/*.msg nodelist/NODELIST.* private.lst old.lst)
}
input_bytes() { (cd "$1" && input_files "$1" | xargs -d '\n' cat | wc -c); }

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# queue LABEL DIR COMMAND...: adds a command to the set timed next.
group="$scratch/group"
: >"$group"
queue() {
  local label="$1" dir="$2"
  shift 2
  (IFS=$'\t'; printf '%s\t%s\t%s\n' "$label" "$dir" "$*") >>"$group"
}
# time_queued: times the queued commands side by side and prints
# "LABEL min median" (seconds) for each; the queue is emptied.
time_queued() {
  "$side_by_side" "$runs" "$group" || { echo "run_bench.sh: a timed command failed" >&2; exit 1; }
  : >"$group"
}

# queue_crashlist DIR NODELIST: crashlist's index build of NODELIST, copied
# alone into DIR, when crashmail is installed.
queue_crashlist() {
  command -v crashlist >/dev/null || return 0
  mkdir -p "$1"
  cp "$2" "$1/"
  basename "$2" >"$1/cmnodelist.prefs"
  queue "crashlist:nodelist" "$1" crashlist "$1"
}

made_up_benchmark() {
  if [ -z "$inputs" ]; then
    inputs="$scratch/full"
    "$generator" "$inputs" --seed "$seed" >/dev/null
  fi
  inputs=$(cd "$inputs" && pwd)
  [ -f "$inputs/talvens.cfg" ] || { echo "run_bench.sh: no talvens.cfg in $inputs" >&2; exit 1; }
  # The 286 build writes its own list, so that both lists can be compared.
  sed 's/^outfile all\.lst/outfile all286.lst/' "$inputs/talvens.cfg" >"$inputs/talvens286.cfg"

  mapfile -t files < <(input_files "$inputs")

  nl_files=$(cd "$inputs" && ls nodelist/NODELIST.*)
  bytes=$(input_bytes "$inputs")
  echo "TALVENS whole-run benchmark"
  echo "inputs: $inputs ($bytes bytes in ${#files[@]} files)"
  echo "binaries: $talvens, $talvens_286"
  echo "rounds: $runs after a warm-up run of each command, warm page cache, commands side by side"
  echo

  results="$scratch/results"
  queue "cat" "$inputs" cat "${files[@]}"
  for source in oldlist nodelist squish fido pvtlist; do
    queue "talvens:$source" "$inputs" "$talvens" "$source.cfg"
  done
  queue "talvens:all" "$inputs" "$talvens" talvens.cfg
  queue "talvens-286:all" "$inputs" "$talvens_286" talvens286.cfg
  queue_crashlist "$scratch/crashlist" "$inputs/$nl_files"
  time_queued >"$results"

  jam_results="$scratch/jam-results"
  queue "cat:jam-jhr+jdx" "$inputs" cat jam/echo.jhr jam/echo.jdx
  queue "talvens:jam" "$inputs" "$talvens" jam.cfg
  time_queued >"$jam_results"

  cat_min=$(awk '$1 == "cat" { print $2 }' "$results")
  cat_median=$(awk '$1 == "cat" { print $3 }' "$results")
  printf '%-22s %10s %10s %12s %12s\n' "run" "min s" "median s" "min/cat" "median/cat"
  while read -r label min median; do
    printf '%-22s %10.3f %10.3f %11.2fx %11.2fx\n' "$label" "$min" "$median" \
      "$(calc "$min / $cat_min")" "$(calc "$median / $cat_median")"
  done <"$results"
  if command -v crashlist >/dev/null; then
    nl=$(awk '$1 == "talvens:nodelist" { print $3 }' "$results")
    cl=$(awk '$1 == "crashlist:nodelist" { print $3 }' "$results")
    printf 'talvens nodelist run / crashlist index build (medians): %.2fx\n' "$(calc "$nl / $cl")"
  else
    echo "crashlist not installed (package crashmail): no comparison"
  fi
  jam_messages=$(( $(wc -c <"$inputs/jam/echo.jdx") / 8 ))
  while read -r label min median; do
    printf '%-22s %10.3f %10.3f\n' "$label" "$min" "$median"
  done <"$jam_results"
  awk -v n="$jam_messages" '{ m[NR] = $3 } END {
    printf "talvens JAM run (%d messages) / cat of its .jhr and .jdx (medians): %.2fx\n", n, m[2] / m[1] }' "$jam_results"
  if cmp -s "$inputs/all.lst" "$inputs/all286.lst"; then
    echo "talvens and talvens-286 wrote the same list ($(wc -c <"$inputs/all.lst") bytes)"
  else
    echo "talvens and talvens-286 wrote DIFFERENT lists"
  fi
  merges=$(cd "$inputs" && "$talvens_286" talvens286.cfg | grep -c 'Combining Files' || true)
  echo "talvens-286 merged spill files $merges times"
  echo

  # Peak resident memory against the list written.
  if [ -x /usr/bin/time ]; then
    echo "peak resident memory (/usr/bin/time -v):"
    for run in "talvens:all:$talvens:talvens.cfg:all.lst" "talvens-286:all:$talvens_286:talvens286.cfg:all286.lst"; do
      IFS=: read -r name what program config list <<<"$run"
      kib=$(cd "$inputs" && /usr/bin/time -f '%M' "$program" "$config" 2>&1 >/dev/null | tail -1)
      list_bytes=$(wc -c <"$inputs/$list")
      limit=$(( (3 * list_bytes / 2 + 16 * 1024 * 1024) / 1024 ))
      printf '  %-18s %8d KiB; list %d bytes; 1.5 x list + 16 MiB = %d KiB\n' "$name:$what" "$kib" "$list_bytes" "$limit"
    done
  else
    echo "peak resident memory: /usr/bin/time missing (package time)"
  fi
  echo

  # Instruction counts: stable where wall-clock times are not.  Two reduced
  # input sets, the second twice the first, show whether the cost is linear.
  if [ "$callgrind" = 1 ] && command -v valgrind >/dev/null; then
    echo "callgrind instruction counts (reduced inputs: the full set is too slow under valgrind):"
    irs() {  # DIR PROGRAM ARGS...: the instruction count of one run
      local dir="$1"
      shift
      (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
    }
    for scale in 0.05 0.1; do
      dir="$scratch/scale-$scale"
      "$generator" "$dir" --seed "$seed" --scale "$scale" >/dev/null
      sed 's/^outfile all\.lst/outfile all286.lst/' "$dir/talvens.cfg" >"$dir/talvens286.cfg"
      b=$(input_bytes "$dir")
      a=$(irs "$dir" "$talvens" talvens.cfg)
      p=$(irs "$dir" "$talvens_286" talvens286.cfg)
      printf '  scale %-5s %10d input bytes: talvens %12d Ir (%.1f per byte), talvens-286 %12d Ir (%.1f per byte)\n' \
        "$scale" "$b" "$a" "$(calc "$a / $b")" "$p" "$(calc "$p / $b")"
      echo "$scale $b $a $p" >>"$scratch/irs"
    done
    awk 'NR == 1 { b = $2; a = $3; p = $4 } NR == 2 {
           printf "  doubling the input: bytes x%.2f, talvens Ir x%.2f, talvens-286 Ir x%.2f\n", $2 / b, $3 / a, $4 / p }' "$scratch/irs"
  else
    echo "callgrind: skipped"
  fi
}

# make_exclude_list DIR: exclude.lst of 10 000 names and 100 masks (nets,
# nodes and nodes with their points, in turn) from the list that talvens.cfg
# writes, and exclude.cfg, which is talvens.cfg writing allex.lst with it.
make_exclude_list() {
  (cd "$1" && "$talvens" talvens.cfg >/dev/null)
  local step=$(( $(wc -l <"$1/all.lst") / 10000 ))
  awk -v step="$((step > 0 ? step : 1))" 'NR % step == 0 && n < 10000 {
      name = substr($0, 1, 40); sub(/ +$/, "", name); print name; n++ }' "$1/all.lst" >"$1/exclude.lst"
  awk '{ a = $NF; sub(/\r$/, "", a); split(a, p, /[:\/.]/) }
       NR % 5003 == 0 && m < 100 {
         if (m % 3 == 0) print p[1] ":" p[2] "/*"; else if (m % 3 == 1) print a; else print p[1] ":" p[2] "/" p[3] ".*"
         m++ }' "$1/all.lst" >>"$1/exclude.lst"
  sed 's/^outfile all\.lst/outfile allex.lst/' "$1/talvens.cfg" >"$1/exclude.cfg"
  printf 'exclude exclude.lst\r\n' >>"$1/exclude.cfg"
}

# The real-shaped set, side by side with what each target measures against.
real_benchmark() {
  if [ ! -f "$real_nodelist" ]; then
    echo "real-shaped set: skipped ($real_nodelist not found; -r names a nodelist)"
    return
  fi
  local dir="$scratch/real"
  "$generator" "$dir" --seed "$seed" --real "$real_nodelist" >/dev/null
  local nl
  nl=$(cd "$dir" && ls nodelist/)
  sed 's/^outfile all\.lst/outfile all286.lst/' "$dir/talvens.cfg" >"$dir/talvens286.cfg"
  make_exclude_list "$dir"
  mapfile -t real_files < <(input_files "$dir")
  local base
  base=$(cd "$dir" && ls squish/*.sqd)
  echo "TALVENS real-shaped benchmark"
  echo "inputs: shaped by $real_nodelist: $(input_bytes "$dir") bytes in ${#real_files[@]} files;" \
       "nodelist $(wc -c <"$dir/nodelist/$nl") bytes, Squish base $(wc -c <"$dir/$base") bytes"
  local results="$scratch/real-results"
  queue "talvens:nodelist" "$dir" "$talvens" nodelist.cfg
  queue_crashlist "$scratch/real-crashlist" "$dir/nodelist/$nl"
  queue "cat:all" "$dir" cat "${real_files[@]}"
  queue "talvens:all" "$dir" "$talvens" talvens.cfg
  queue "talvens-286:all" "$dir" "$talvens_286" talvens286.cfg
  queue "talvens:all+exclude" "$dir" "$talvens" exclude.cfg
  queue "dd:squish" "$dir" dd if="$base" of=/dev/null
  queue "dd-1M:squish" "$dir" dd if="$base" of=/dev/null bs=1M
  queue "talvens:squish" "$dir" "$talvens" squish.cfg
  queue "talvens:bucket50k" "$dir" "$talvens" bucket50k.cfg
  queue "talvens:bucket200k" "$dir" "$talvens" bucket200k.cfg
  # The same nodelist zipped, against unzip's own unpacking of it.
  if command -v zip >/dev/null && command -v unzip >/dev/null; then
    mkdir -p "$dir/zipped"
    (cd "$dir/nodelist" && zip -q -X "$dir/zipped/NODELIST.Z62" "$nl")
    sed -e 's|^nodelist .*|nodelist zipped/NODELIST.Z62 0 0 0|' -e 's|^outfile .*|outfile zipped.lst|' \
      "$dir/nodelist.cfg" >"$dir/nodelist-zip.cfg"
    queue "talvens:nodelist-zip" "$dir" "$talvens" nodelist-zip.cfg
    queue "unzip-p:nodelist" "$dir" unzip -p zipped/NODELIST.Z62
  fi
  # A week's FidoNet list and its diff, against the later list alone.
  local spool
  spool=$(dirname "$real_nodelist")
  if [ -f "$spool/NODELIST.362" ] && [ -f "$spool/NODEDIFF.003" ] && [ -f "$spool/NODELIST.003" ]; then
    mkdir -p "$dir/diffed" "$dir/later"
    cp "$spool/NODELIST.362" "$spool/NODEDIFF.003" "$dir/diffed/"
    cp "$spool/NODELIST.003" "$dir/later/"
    printf 'nodediff NODEDIFF.*\r\nnodelist NODELIST.* 0 0 0\r\n' >"$dir/diffed/talvens.cfg"
    printf 'nodelist NODELIST.003 0 0 0\r\n' >"$dir/later/talvens.cfg"
    queue "talvens:list+diff" "$dir/diffed" "$talvens" talvens.cfg
    queue "talvens:later-list" "$dir/later" "$talvens" talvens.cfg
  fi
  time_queued >"$results"

  printf '%-22s %10s %10s\n' "run" "min s" "median s"
  while read -r label min median; do
    printf '%-22s %10.3f %10.3f\n' "$label" "$min" "$median"
  done <"$results"
  median_of() { awk -v l="$1" '$1 == l { print $3 }' "$results"; }
  ratio() {  # LABEL A B TARGET: the ratio of the medians of A and B
    local a b
    a=$(median_of "$2")
    b=$(median_of "$3")
    [ -n "$a" ] && [ -n "$b" ] || { printf '  %-44s (not measured)\n' "$1"; return; }
    printf '  %-44s %6.2fx   (target at most %sx)\n' "$1" "$(calc "$a / $b")" "$4"
  }
  echo "ratios of medians:"
  ratio "nodelist run / crashlist index build" talvens:nodelist crashlist:nodelist 0.5
  ratio "all sources / cat" talvens:all cat:all 1.5
  ratio "Squish base / dd (512-byte blocks)" talvens:squish dd:squish 2
  ratio "Squish base / dd bs=1M" talvens:squish dd-1M:squish 2
  ratio "200 000 names in one bucket / 50 000" talvens:bucket200k talvens:bucket50k 4.6
  ratio "talvens-286 all sources / cat" talvens-286:all cat:all 3
  ratio "FidoNet list + its diff / the later list" talvens:list+diff talvens:later-list 1.5
  local zipped plain unzipped
  zipped=$(median_of talvens:nodelist-zip)
  plain=$(median_of talvens:nodelist)
  unzipped=$(median_of unzip-p:nodelist)
  if [ -n "$zipped" ] && [ -n "$unzipped" ]; then
    printf '  %-44s %6.2fx   (target at most 1.2x)\n' "(zipped nodelist - plain) / unzip -p" \
      "$(calc "($zipped - $plain) / $unzipped")"
  else
    printf '  %-44s (not measured: zip or unzip missing)\n' "(zipped nodelist - plain) / unzip -p"
  fi
  if [ -f "$dir/diffed/talvens.lst" ] && cmp -s "$dir/diffed/talvens.lst" "$dir/later/talvens.lst"; then
    echo "the FidoNet list with its diff wrote the later list's list"
  elif [ -f "$dir/diffed/talvens.cfg" ]; then
    echo "the FidoNet list with its diff wrote ANOTHER list than the later list"
  fi
  if [ -f "$dir/zipped.lst" ] && ! cmp -s "$dir/zipped.lst" "$dir/nodelist.lst"; then
    echo "the zipped nodelist wrote ANOTHER list than the plain one"
  fi
  ratio "all sources, 10 000 names and 100 masks excluded / none" talvens:all+exclude talvens:all 1.05
  echo "the exclude list left out $(cd "$dir" && "$talvens" exclude.cfg | sed -n 's/^TALVENS: Excluded Entries: //p') entries"
  if cmp -s "$dir/all.lst" "$dir/all286.lst"; then
    echo "talvens and talvens-286 wrote the same list ($(wc -c <"$dir/all.lst") bytes)"
  else
    echo "talvens and talvens-286 wrote DIFFERENT lists"
  fi
  echo "talvens-286 merged spill files $(cd "$dir" && "$talvens_286" talvens286.cfg | grep -c 'Combining Files' || true) times"
  if [ -x /usr/bin/time ]; then
    local kib list_bytes limit
    kib=$(cd "$dir" && /usr/bin/time -f '%M' "$talvens" talvens.cfg 2>&1 >/dev/null | tail -1)
    list_bytes=$(wc -c <"$dir/all.lst")
    limit=$(( (3 * list_bytes / 2 + 16 * 1024 * 1024) / 1024 ))
    printf 'peak resident memory of talvens, all sources: %d KiB; list %d bytes; 1.5 x list + 16 MiB = %d KiB\n' \
      "$kib" "$list_bytes" "$limit"
  fi
  # The store alone on the nodelist's names (medians of RUNS rounds), when
  # the benchmarks are built.
  if [ -x "$build/bench/talvens_bench" ]; then
    echo "the store alone on the nodelist's $(grep -c '' "$dir/nodelist/$nl") lines' sysops, ns a name (medians):"
    (cd "$scratch" && TALVENS_BENCH_NODELIST="$dir/nodelist/$nl" "$build/bench/talvens_bench" \
       --benchmark_filter='RealShaped' --benchmark_repetitions="$runs" \
       --benchmark_report_aggregates_only=true 2>/dev/null | grep '_median' |
       sed -E 's/^BM_([A-Za-z]+).* a_name=([0-9.]+)ns.*/  \1 \2/')
    echo "  (target: one thread at most 60, sharded on 8 helpers at most 30)"
  fi
}

if [ "$made_up" = 1 ]; then
  made_up_benchmark
  echo
fi
if [ "$real_run" = 1 ]; then
  real_benchmark
fi
