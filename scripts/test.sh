#!/usr/bin/env bash
# Builds Tagspin twice (plain, and with address and undefined-behaviour
# sanitizers) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
status=0
for build in build build-sanitize; do
  extra=(-DTAGSPIN_TESTS=ON)
  [ "$build" = build-sanitize ] && extra+=(-DTAGSPIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$build" "${extra[@]}" >/dev/null
  cmake --build "$build" -j"$jobs"
  echo "== tests in $build"
  (cd "$build" && ctest --output-on-failure -j"$jobs") || status=1
done
exit $status
