#!/usr/bin/env bash
# Installs a build into a temporary prefix and runs the installed program once on a fresh
# trail text file: what `cmake --install` puts in place must work by itself.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

runs_once() {  # the installed program: one run on a fresh trail text file
  local program=$1 work
  work=$(mktemp -d -p "$scratch")
  printf 'first\r\nsecond\r\n' >"$work/TAGSPIN.TXT"
  # A session of its own: no controlling terminal to draw on.
  (cd "$work" && setsid -w "$program" </dev/null >/dev/null)
  [ "$(od -An -c "$work/TAGSPIN.SAY" | tr -s ' ')" = " f i r s t \r \n" ]
  [ "$(cat "$work/TAGSPIN.LIN")" = "$(printf '2\r')" ]
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/share/man/man1/tagspin.1"
runs_once "$scratch/prefix/bin/tagspin"
echo "cmake --install: the installed program ran once"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
dpkg-deb -x "$scratch"/package/tagspin_*.deb "$scratch/root"
test -f "$scratch/root/usr/share/man/man1/tagspin.1"
runs_once "$scratch/root/usr/bin/tagspin"
echo "Debian package: the packaged program ran once"
