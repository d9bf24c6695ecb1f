#!/usr/bin/env bash
# A 3-line run on /dev/shm against cat of the same file, side by side in one run: batches of
# runs of each binary given and of cat, taking turns so that the machine's drift cancels, and
# the median of each with its ratio to cat's. Also the system calls of one run (strace -c -f).
# Usage: bench/three_line.sh TAGSPIN [TAGSPIN...]   (BATCHES and BATCH_SIZE may be set)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BATCHES=${BATCHES:-15}
BATCH_SIZE=${BATCH_SIZE:-200}
(($# > 0)) || { echo "usage: $0 TAGSPIN [TAGSPIN...]" >&2; exit 2; }
binaries=()
for b in "$@"; do binaries+=("$(realpath "$b")"); done
set -- "${binaries[@]}"

TOOLS=$(mktemp -d)
SHM=$(mktemp -d /dev/shm/tagspin-three.XXXXXX)
trap 'rm -rf "$TOOLS" "$SHM"' EXIT
"${CXX:-c++}" -O2 -o "$TOOLS/timeit" "$ROOT/bench/timeit.cpp"
printf 'The first line\r\nThe second line\r\nThe third line\r\n' >"$SHM/THREE.TXT"
for ((i = 1; i <= $#; ++i)); do
  mkdir "$SHM/$i"
  cp "$SHM/THREE.TXT" "$SHM/$i/TAGSPIN.TXT"
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
declare -A times
for ((b = 0; b < BATCHES; ++b)); do
  for ((i = 1; i <= $#; ++i)); do
    times[$i]+="$(cd "$SHM/$i" && "$TOOLS/timeit" "$BATCH_SIZE" /dev/null -- "${!i}" | cut -d' ' -f1) "
  done
  times[cat]+="$("$TOOLS/timeit" "$BATCH_SIZE" /dev/null -- cat "$SHM/THREE.TXT" | cut -d' ' -f1) "
done
cat_median=$(median ${times[cat]})
printf '%-50s %8.3f ms\n' "cat of the 3 lines" "$(awk -v t="$cat_median" 'BEGIN{print t*1000}')"
for ((i = 1; i <= $#; ++i)); do
  m=$(median ${times[$i]})
  calls=-
  if command -v strace >/dev/null; then
    calls=$(cd "$SHM/$i" && strace -c -f -o "$TOOLS/calls" "${!i}" </dev/null >/dev/null 2>&1 &&
      awk '/ total$/{print $(NF-2)}' "$TOOLS/calls")
  fi
  printf '%-50s %8.3f ms  %5.2fx cat  %s system calls\n' "${!i}" \
    "$(awk -v t="$m" 'BEGIN{print t*1000}')" "$(awk -v a="$m" -v c="$cat_median" 'BEGIN{print a/c}')" "$calls"
done
