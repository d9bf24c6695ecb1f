#!/usr/bin/env bash
# Builds Tagspin and runs it three times on the bundled example, showing what
# each run leaves in the say file and the position file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DTAGSPIN_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/TAGSPIN.TXT "$work/"
for run in 1 2 3; do
  (cd "$work" && "$OLDPWD/build/tagspin" >/dev/null)
  printf 'run %d: TAGSPIN.SAY = %s   TAGSPIN.LIN = %s\n' "$run" \
    "$(tr -d '\r' <"$work/TAGSPIN.SAY")" "$(tr -d '\r' <"$work/TAGSPIN.LIN")"
done
