#!/usr/bin/env bash
# Builds Tagspin three ways and runs every test: a short bounded run of each fuzzer (clang,
# with address and undefined-behaviour checks), then the whole test suite in a plain build and
# in a build with address and undefined-behaviour sanitizers. Every build treats warnings as
# errors and warns of shadowed names as well; the tests are asked for, so a missing test
# library fails the configuration instead of leaving the tests out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
status=0
configure() {  # build directory, then cmake options
  local dir=$1
  shift
  # Only the lines that say which tests are left out, and why.
  cmake -S . -B "$dir" -DTAGSPIN_WERROR=ON "$@" | { grep "^-- Tests" || true; }
  cmake --build "$dir" -j"$jobs"
}
CXX=clang++ configure build-fuzz -DTAGSPIN_FUZZ=ON -DTAGSPIN_SANITIZE=ON -DTAGSPIN_TESTS=OFF
configure build -DTAGSPIN_TESTS=ON
configure build-sanitize -DTAGSPIN_TESTS=ON -DTAGSPIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
for dir in build-fuzz build build-sanitize; do
  echo "== tests in $dir"
  (cd "$dir" && ctest --output-on-failure -j"$jobs") || status=1
done
exit $status
