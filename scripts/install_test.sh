#!/usr/bin/env bash
# Installs a build into a temporary prefix and runs the installed program once on a fresh
# trail text file: what `cmake --install` puts in place must work by itself.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/tagspin"
test -f "$prefix/share/man/man1/tagspin.1"
mkdir "$prefix/work"
cd "$prefix/work"
printf 'first\r\nsecond\r\n' >TAGSPIN.TXT
# A session of its own: no controlling terminal to draw on.
setsid -w "$prefix/bin/tagspin" </dev/null >/dev/null
[ "$(od -An -c TAGSPIN.SAY | tr -s ' ')" = " f i r s t \r \n" ]
[ "$(cat TAGSPIN.LIN)" = "$(printf '2\r')" ]
echo "installed program ran: TAGSPIN.SAY holds line 1, TAGSPIN.LIN holds 2"
