#!/usr/bin/env bash
# Builds Tagspin every way it is shipped and checked, and runs every test, in named steps:
#   dependencies     scripts/deps.sh installs the Debian packages that are missing
#   plain build      build/, warnings as errors (-Werror -Wshadow), the tests asked for
#   plain tests      ctest in build/
#   sanitizer build  build-sanitize/, address and undefined-behaviour sanitizers, Debug
#   sanitizer tests  ctest in build-sanitize/
#   fuzzers          build-fuzz/, clang and libFuzzer, each fuzzer run for a minute
#   package          the Debian package from a copy of the sources; its build runs the tests
#                    once more, then the packaged program runs and lintian checks the package
# Each step says what it runs, how long it took and how it ended; a step whose build failed
# leaves its tests out. The script ends with a table of the steps and exits non-zero when any
# step failed. TAGSPIN_JOBS sets how many compilers and tests run at once (default: one per
# processor).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${TAGSPIN_JOBS:-$(nproc)}
export TAGSPIN_JOBS=$jobs  # for the package build's own compilers and tests
version=$(sed -n 's/^project(tagspin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

summary=()
failed=()

# The CPU time, in whole seconds, of the children this shell has waited for so far. `times`
# prints the shell's own user and system time, then its children's; it must run in this shell
# itself, not in a subshell, hence the file.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_seconds() {
  local t minutes seconds total=0
  times >"$times_file"
  for t in $(tail -n 1 "$times_file"); do
    minutes=${t%%m*}
    seconds=${t#*m}
    seconds=${seconds%%.*}
    total=$((total + minutes * 60 + seconds))
  done
  cpu=$total
}

duration() {  # seconds as 1m05s
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# step NAME COMMAND...: runs one step and records how it ended.
step() {
  local name=$1
  shift
  echo
  echo "==== $name"
  local start=$SECONDS cpu cpu_start result
  cpu_seconds
  cpu_start=$cpu
  "$@"
  local status=$?
  cpu_seconds
  local took=$((SECONDS - start))
  cpu=$((cpu - cpu_start))
  if [ "$status" -eq 0 ]; then
    result=passed
  else
    result="FAILED (exit status $status)"
    failed+=("$name")
  fi
  echo "==== $name: $result in $(duration $took) (CPU time $(duration $cpu))"
  summary+=("$(printf '%-16s %-28s %8s %12s' "$name" "$result" "$(duration $took)" \
                      "$(duration $cpu)")")
  return "$status"
}

skip() {  # skip NAME REASON
  echo
  echo "==== $1: skipped, $2"
  summary+=("$(printf '%-16s %s' "$1" "skipped: $2")")
}

shown() {  # a command, shown before it runs
  echo "+ $*"
  "$@"
}

configure_and_build() {  # build directory, then cmake options
  local dir=$1
  shift
  shown cmake -S . -B "$dir" -DTAGSPIN_WERROR=ON "$@" && shown cmake --build "$dir" -j"$jobs"
}

run_tests() {  # build directory
  (cd "$1" && shown ctest --output-on-failure -j"$jobs")
}

fuzzers() {
  shown env CXX=clang++ cmake -S . -B build-fuzz -DTAGSPIN_WERROR=ON -DTAGSPIN_FUZZ=ON \
    -DTAGSPIN_SANITIZE=ON -DTAGSPIN_TESTS=OFF && shown cmake --build build-fuzz -j"$jobs" &&
    run_tests build-fuzz
}

if step dependencies shown scripts/deps.sh; then
  if step "plain build" configure_and_build build -DTAGSPIN_TESTS=ON; then
    step "plain tests" run_tests build
  else
    skip "plain tests" "the plain build failed"
  fi
  if step "sanitizer build" configure_and_build build-sanitize -DTAGSPIN_TESTS=ON \
       -DTAGSPIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
    step "sanitizer tests" run_tests build-sanitize
  else
    skip "sanitizer tests" "the sanitizer build failed"
  fi
  step fuzzers fuzzers
  step package shown scripts/install_test.sh package . "$version"
else
  for name in "plain build" "plain tests" "sanitizer build" "sanitizer tests" fuzzers package; do
    skip "$name" "the dependencies are missing"
  done
fi

echo
echo "==== the steps"
printf '%-16s %-28s %8s %12s\n' step result "wall time" "CPU time"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "==== failed: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
  exit 1
fi
echo "==== every step passed"
