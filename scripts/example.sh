#!/usr/bin/env bash
# Builds Tagspin and runs it five times on the bundled example: a working directory whose
# TAGSPIN.CFG sends the trail text and say files into its subdirectory TAGS. Shows what each
# run writes to a redirected standard output, the say file and the position file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target tagspin >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/TAGS"
cp examples/TAGSPIN.CFG "$work/"
cp examples/TAGSPIN.TXT "$work/TAGS/"
tagspin=$PWD/build/tagspin
for run in 1 2 3 4 5; do
  echo "== run $run"
  # A session of its own, so the run writes to the redirected output and not to a terminal.
  (cd "$work" && setsid -w "$tagspin" </dev/null | tr -d '\r')
  printf '   TAGS/TAGSPIN.SAY: %s\n   TAGSPIN.LIN: %s\n' \
    "$(tr -d '\r' <"$work/TAGS/TAGSPIN.SAY")" "$(tr -d '\r' <"$work/TAGSPIN.LIN")"
done
