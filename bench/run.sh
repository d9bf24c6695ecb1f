#!/usr/bin/env bash
# Builds the release binary and measures one run of tagspin against the usual
# tools, the commands alternating so that the machine's drift cancels:
#   - the walk to line 9,999,999 of a page-cached 10,000,000-line trail text
#     file (about 540 MB), against wc -l, sed and awk on the same file;
#   - a run on a 3-line file in a directory on /dev/shm, against cat of it;
#   - the run after a run at line 9,999,999 of the big file, which takes the walk up from
#     the note the first run left, against a run on a 3-line file in a directory beside it
#     (the same kind of directory: both pay the disk's syncs);
#   - the peak resident memory for a 1 KB and the 540 MB file.
# Usage: bench/run.sh   (ROUNDS, BATCHES, BATCH_SIZE and RESUME_ROUNDS may be set; KEEP=1
# keeps the generated files in bench/out/ for the next run; BUILD names the build directory;
# OUT puts the trail text files elsewhere, e.g. on /dev/shm to leave out the disk syncs)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${OUT:-$ROOT/bench/out}
BUILD=${BUILD:-$ROOT/build-bench-release}
ROUNDS=${ROUNDS:-9}
BATCHES=${BATCHES:-15}
BATCH_SIZE=${BATCH_SIZE:-200}
RESUME_ROUNDS=${RESUME_ROUNDS:-41}
LINES=10000000
POSITION=9999999

need_kib() {  # directory, KiB
  local free
  free=$(df -Pk "$1" | awk 'NR==2{print $4}')
  if ((free < $2)); then
    echo "run.sh: $1 has $((free / 1024)) MiB free, needs $(($2 / 1024)) MiB" >&2
    exit 1
  fi
}
mkdir -p "$OUT"
df -h "$OUT" /dev/shm
need_kib "$OUT" $((1200 * 1024))
need_kib /dev/shm $((16 * 1024))

echo "== building the release binary in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTAGSPIN_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tagspin -j6 >/dev/null
mkdir -p "$BUILD/bench-tools"
CXX=${CXX:-c++}
"$CXX" -O2 -std=c++20 -o "$BUILD/bench-tools/make_trail" "$ROOT/bench/make_trail.cpp"
"$CXX" -O2 -o "$BUILD/bench-tools/timeit" "$ROOT/bench/timeit.cpp"
TAGSPIN=$BUILD/tagspin
TIMEIT=$BUILD/bench-tools/timeit

echo "== generating trail text files"
BIG=$OUT/big
SMALL=$OUT/small
THREE=$OUT/three
SHM=$(mktemp -d /dev/shm/tagspin-bench.XXXXXX)
cleanup() {
  rm -rf "$SHM"
  rm -rf "$THREE"
  if [[ "${KEEP:-0}" != 1 ]]; then rm -rf "$BIG" "$SMALL"; fi
}
trap cleanup EXIT
mkdir -p "$BIG" "$SMALL" "$THREE"
if [[ ! -f $BIG/TAGSPIN.TXT ]] || (($(stat -c %s "$BIG/TAGSPIN.TXT") < 500000000)); then
  "$BUILD/bench-tools/make_trail" $LINES 1 >"$BIG/TAGSPIN.TXT"
fi
"$BUILD/bench-tools/make_trail" 19 2 >"$SMALL/TAGSPIN.TXT"
printf 'The first line\r\nThe second line\r\nThe third line\r\n' >"$SHM/TAGSPIN.TXT"
cp "$SHM/TAGSPIN.TXT" "$SHM/THREE.TXT"
cp "$SHM/TAGSPIN.TXT" "$THREE/TAGSPIN.TXT"
ls -l "$BIG/TAGSPIN.TXT" "$SMALL/TAGSPIN.TXT"
cat "$BIG/TAGSPIN.TXT" >/dev/null  # into the page cache

# A new file, so no note of an earlier run comes along: the walk goes from line 1.
reset_position() { rm -f "$BIG/TAGSPIN.LIN" && printf '%s\r\n' "$POSITION" >"$BIG/TAGSPIN.LIN"; }

# A run notes where its walk stopped only for a file that changed at least a second before.
changed=$(stat -c %Z "$BIG/TAGSPIN.TXT")
if (($(date +%s) - changed < 2)); then sleep 2; fi

# Runs once on the big file and checks that the run selected line $1 and left the position $2
# in the position file; ends the script saying what went wrong ($3) when it did not.
expect_selected() {
  (cd "$BIG" && "$TIMEIT" 1 /dev/null -- "$TAGSPIN" >/dev/null)
  local expected
  expected=$(sed -n "${1}{p;q}" "$BIG/TAGSPIN.TXT" | tr -d '\r')
  if [[ "$(tr -d '\r' <"$BIG/TAGSPIN.SAY")" != "$expected" ]] ||
     [[ "$(tr -d '\r\n' <"$BIG/TAGSPIN.LIN")" != "$2" ]]; then
    echo "run.sh: $3 did not select line $1" >&2
    exit 1
  fi
}

# Checks that the walk selected the right line and moved the position on.
reset_position
# The position file holds the next position in single-precision text (1E+07).
expect_selected "$POSITION" 1E+07 "the walk"

# The position file as that run left it, with its note, for the runs after a run.
cp --preserve=mode,xattr "$BIG/TAGSPIN.LIN" "$BIG/.noted-position"
if command -v python3 >/dev/null &&
   ! python3 -c 'import os,sys; os.getxattr(sys.argv[1], "user.tagspin.walk")' \
     "$BIG/.noted-position" 2>/dev/null; then
  echo "run.sh: the walk left no note beside the position file" >&2
  exit 1
fi
cp --preserve=mode,xattr "$BIG/.noted-position" "$BIG/TAGSPIN.LIN"
expect_selected "$LINES" 1 "the run after a run"

declare -a T_WALK T_WC T_SED T_AWK T_THREE T_CAT RSS_BIG RSS_SMALL T_RESUMED T_THREE_DISK RSS_RESUMED
time_of() { awk '{print $1}' <<<"$1"; }
rss_of() { awk '{print $2}' <<<"$1"; }

echo "== big walk, $ROUNDS rounds (tagspin, wc -l, sed, awk in turn)"
for ((r = 0; r < ROUNDS; r++)); do
  reset_position
  m=$(cd "$BIG" && "$TIMEIT" 1 /dev/null -- "$TAGSPIN")
  T_WALK+=("$(time_of "$m")")
  RSS_BIG+=("$(rss_of "$m")")
  T_WC+=("$(time_of "$("$TIMEIT" 1 /dev/null -- wc -l "$BIG/TAGSPIN.TXT")")")
  T_SED+=("$(time_of "$("$TIMEIT" 1 /dev/null -- sed -n "${POSITION}{p;q}" "$BIG/TAGSPIN.TXT")")")
  T_AWK+=("$(time_of "$("$TIMEIT" 1 /dev/null -- awk "NR==${POSITION}{print;exit}" "$BIG/TAGSPIN.TXT")")")
done

echo "== 3-line file on /dev/shm, $BATCHES batches of $BATCH_SIZE runs (tagspin, cat in turn)"
for ((b = 0; b < BATCHES; b++)); do
  T_THREE+=("$(time_of "$(cd "$SHM" && "$TIMEIT" "$BATCH_SIZE" /dev/null -- "$TAGSPIN")")")
  T_CAT+=("$(time_of "$("$TIMEIT" "$BATCH_SIZE" /dev/null -- cat "$SHM/THREE.TXT")")")
done

echo "== the run after a run on the big file and a 3-line run beside it, $RESUME_ROUNDS rounds"
for ((r = 0; r < RESUME_ROUNDS; r++)); do
  cp --preserve=mode,xattr "$BIG/.noted-position" "$BIG/TAGSPIN.LIN"
  m=$(cd "$BIG" && "$TIMEIT" 1 /dev/null -- "$TAGSPIN")
  T_RESUMED+=("$(time_of "$m")")
  RSS_RESUMED+=("$(rss_of "$m")")
  T_THREE_DISK+=("$(time_of "$(cd "$THREE" && "$TIMEIT" 1 /dev/null -- "$TAGSPIN")")")
done
rm -f "$BIG/.noted-position"

echo "== peak resident memory, 1 KB file"
for ((r = 0; r < ROUNDS; r++)); do
  RSS_SMALL+=("$(rss_of "$(cd "$SMALL" && "$TIMEIT" 1 /dev/null -- "$TAGSPIN")")")
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
walk=$(median "${T_WALK[@]}")
wc_=$(median "${T_WC[@]}")
sed_=$(median "${T_SED[@]}")
awk_=$(median "${T_AWK[@]}")
three=$(median "${T_THREE[@]}")
cat_=$(median "${T_CAT[@]}")
rss_big=$(median "${RSS_BIG[@]}")
rss_small=$(median "${RSS_SMALL[@]}")
resumed=$(median "${T_RESUMED[@]}")
three_disk=$(median "${T_THREE_DISK[@]}")
rss_resumed=$(median "${RSS_RESUMED[@]}")

echo
echo "== results (medians) on $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs"
awk -v walk="$walk" -v wc="$wc_" -v sed="$sed_" -v awk_="$awk_" -v three="$three" -v cat="$cat_" \
    -v rb="$rss_big" -v rs="$rss_small" -v resumed="$resumed" -v three_disk="$three_disk" \
    -v rr="$rss_resumed" 'function verdict(ok) { return ok ? "met" : "MISSED" }
BEGIN {
  printf "big walk, tagspin     %8.1f ms\n", walk * 1000
  printf "wc -l                 %8.1f ms\n", wc * 1000
  printf "sed -n N{p;q}         %8.1f ms\n", sed * 1000
  printf "awk NR==N             %8.1f ms\n", awk_ * 1000
  printf "3-line run, tagspin   %8.3f ms\n", three * 1000
  printf "cat of the 3 lines    %8.3f ms\n", cat * 1000
  printf "run after a run, big  %8.3f ms\n", resumed * 1000
  printf "3-line run, same disk %8.3f ms\n", three_disk * 1000
  printf "peak RSS, 1 KB file   %8d KiB\n", rs
  printf "peak RSS, 540 MB file %8d KiB\n", rb
  printf "peak RSS, run after   %8d KiB\n", rr
  print ""
  printf "walk / wc -l          %6.2fx  (target <= 1.25x)  %s\n", walk / wc, verdict(walk / wc <= 1.25)
  printf "sed / walk            %6.2fx  (target >= 8x)     %s\n", sed / walk, verdict(sed / walk >= 8)
  printf "awk / walk            %6.2fx  (target >= 8x)     %s\n", awk_ / walk, verdict(awk_ / walk >= 8)
  printf "3-line / cat          %6.2fx  (target <= 1.5x)   %s\n", three / cat, verdict(three / cat <= 1.5)
  printf "run after / 3-line    %6.2fx  (target <= 2x)     %s\n", resumed / three_disk, verdict(resumed / three_disk <= 2)
  d = rb - rs; if (d < 0) d = -d
  printf "RSS 540 MB - 1 KB     %6d KiB (target <= 1024)  %s\n", rb - rs, verdict(d <= 1024)
  d = rr - rs; if (d < 0) d = -d
  printf "RSS run after - 1 KB  %6d KiB (target <= 1024)  %s\n", rr - rs, verdict(d <= 1024)
}'
