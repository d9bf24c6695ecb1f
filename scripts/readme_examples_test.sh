#!/usr/bin/env bash
# Runs the README's login script as written, against a given tagspin binary, twice: each
# message must end with the next tagline.
set -euo pipefail
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$(dirname "$0")/../README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/<!-- login-script -->/ {found = 1; next}
     found && /^```sh/ {inside = 1; next}
     inside && /^```/ {exit}
     inside {print}' "$readme" >"$work/login.sh"
grep -q tagspin "$work/login.sh"
mkdir -p "$work/bin" "$work/bbs/tags"
ln -s "$binary" "$work/bin/tagspin"
printf 'Welcome, caller.\n' >"$work/bbs/welcome.txt"
printf 'first tagline\r\nsecond tagline\r\n' >"$work/bbs/tags/TAGSPIN.TXT"
for expected in 'first tagline' 'second tagline' 'first tagline'; do
  # A session of its own, as a door started without a terminal would run.
  BBS=$work/bbs PATH=$work/bin:$PATH setsid -w sh "$work/login.sh"
  got=$(tail -n 1 "$work/bbs/message.txt" | tr -d '\r')
  head=$(head -n 1 "$work/bbs/message.txt")
  if [ "$got" != "$expected" ] || [ "$head" != "Welcome, caller." ]; then
    echo "login script gave: $head / $got, expected $expected" >&2
    exit 1
  fi
done
echo "README login script: three logins gave the taglines in turn"
