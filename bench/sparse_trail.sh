#!/usr/bin/env bash
# A run on a sparse trail text file: SIZE_GB gigabytes apparent (20 unless set), a line end
# every 63 MiB and holes between, the position past its last line (1E+07), so that the walk
# goes through the whole file. Gives, for each binary, the run's wall time, its exit status
# and the bytes the file keeps on the disk, and the system calls of the run (strace -c -f).
# Usage: bench/sparse_trail.sh TAGSPIN [TAGSPIN...]   (DIR puts the file elsewhere than /tmp;
# it must be a file system with holes)
set -euo pipefail

SIZE_GB=${SIZE_GB:-20}
(($# > 0)) || { echo "usage: $0 TAGSPIN [TAGSPIN...]" >&2; exit 2; }
WORK=$(mktemp -d "${DIR:-/tmp}/tagspin-sparse.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/TAGSPIN.TXT" "$SIZE_GB" <<'PY'
import os, sys
path, gb = sys.argv[1], int(sys.argv[2])
size = gb * 10**9
step = 63 * 1024 * 1024
with open(path, "wb") as f:
    f.truncate(size)
    for k, offset in enumerate(range(0, size, step)):
        os.pwrite(f.fileno(), b"LINE %d\r\n" % k, offset)
PY
echo "trail text file: $(du --apparent-size -h "$WORK/TAGSPIN.TXT" | cut -f1) apparent," \
  "$(du -h "$WORK/TAGSPIN.TXT" | cut -f1) on the disk"
for b in "$@"; do
  b=$(realpath "$b")
  printf '1E+07\r\n' >"$WORK/TAGSPIN.LIN"
  start=$(date +%s.%N)
  status=0
  (cd "$WORK" && "$b" </dev/null >/dev/null 2>&1) || status=$?
  end=$(date +%s.%N)
  printf '%-50s %9.3f s  status %d  say %s\n' "$b" "$(echo "$end - $start" | bc)" "$status" \
    "$(tr -d '\r\n' <"$WORK/TAGSPIN.SAY")"
  if command -v strace >/dev/null; then
    printf '1E+07\r\n' >"$WORK/TAGSPIN.LIN"
    (cd "$WORK" && strace -c -f -o "$WORK/.calls" "$b" </dev/null >/dev/null 2>&1) || true
    echo "  system calls: $(awk '/ total$/{print $(NF-2)}' "$WORK/.calls")"
  fi
done
