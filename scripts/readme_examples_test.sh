#!/usr/bin/env bash
# Runs the README's examples as written against a given tagspin binary: the login script, three
# times (each message must end with the next tagline) and once with a failure the log cannot
# take, the login profile (which must never end or move the shell) and the message of the day
# script, then the commands of "Setting up on Linux" in order, and the command of its cron
# line. Exits 77 (skipped) when unix2dos, which the setup uses, is not installed.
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

# A failure the log cannot take either: the script says so, the message still goes out with the
# last tagline, and the script itself ends well.
mv "$work/bbs/tags/TAGSPIN.TXT" "$work/bbs/tags/TAGSPIN.OFF"
: >"$work/bbs/tags/ERROR.LOG"
chmod 444 "$work/bbs/tags/ERROR.LOG"
# (A clear owner write bit makes the log read-only for root too.)
BBS=$work/bbs PATH=$work/bin:$PATH setsid -w sh "$work/login.sh" 2>"$work/login.err" ||
  { echo "login script failed with the log read-only" >&2; exit 1; }
grep -qx 'login.sh: tagspin ended with status 1' "$work/login.err" ||
  { echo "login script did not tell status 1: $(cat "$work/login.err")" >&2; exit 1; }
[ "$(tail -n 1 "$work/bbs/message.txt" | tr -d '\r')" = 'first tagline' ] ||
  { echo "login script lost the last tagline" >&2; exit 1; }
echo "README login script: a failure that cannot be logged is told, the message still goes out"
chmod 644 "$work/bbs/tags/ERROR.LOG"
mv "$work/bbs/tags/TAGSPIN.OFF" "$work/bbs/tags/TAGSPIN.TXT"

# The login profile is read by the login shell itself: it must neither exit nor move the shell,
# when the run fails too; the message of the day script prints the tagline alone.
extract() {
  awk -v mark="<!-- $1 -->" '$0 == mark {found = 1; next}
       found && /^```sh/ {inside = 1; next}
       inside && /^```/ {exit}
       inside {print}' "$readme" | sed "s|/srv/bbs/tags|$work/bbs/tags|g"
}
extract login-profile >"$work/profile.sh"
grep -q tagspin "$work/profile.sh"
for trail in TAGSPIN.TXT none; do
  [ "$trail" = none ] && mv "$work/bbs/tags/TAGSPIN.TXT" "$work/bbs/tags/TAGSPIN.OFF"
  got=$(cd "$work" && PATH=$work/bin:$PATH setsid -w sh -c '. ./profile.sh; echo "still in $PWD"' \
    2>/dev/null | tail -n 1 | tr -d "\a")
  [ "$got" = "still in $work" ] || { echo "the login profile gave: $got, not still in $work" >&2; exit 1; }
done
mv "$work/bbs/tags/TAGSPIN.OFF" "$work/bbs/tags/TAGSPIN.TXT"
echo "README login profile: the shell goes on where it was, after a failed run too"
extract login-motd >"$work/motd.sh"
got=$(PATH=$work/bin:$PATH setsid -w sh "$work/motd.sh")
[ "$got" = "$(tr -d '\r' <"$work/bbs/tags/TAGSPIN.SAY")" ] && [ -n "$got" ] ||
  { echo "the message of the day script gave: $got" >&2; exit 1; }
echo "README message of the day script: it gave \"$got\""

if ! command -v unix2dos >/dev/null; then
  echo "skipped the Linux setup: unix2dos is not installed (Debian package dos2unix)"
  exit 77
fi
fail() {
  echo "Linux setup: $*" >&2
  exit 1
}
awk '/<!-- linux-setup -->/ {found = 1; next}
     found && /^```sh/ {inside = 1; next}
     inside && /^```/ {inside = 0; found = 0; next}
     inside {print}' "$readme" >"$work/setup.sh"
[ "$(grep -c tagspin "$work/setup.sh")" -ge 5 ] || fail "the section's commands were not found"
bbs=$work/setup
mkdir -p "$bbs"
printf 'Welcome, caller.\n' >"$bbs/welcome.txt"
BBS=$bbs PATH=$work/bin:$PATH setsid -w sh -e "$work/setup.sh" >"$work/out" 2>"$work/err" ||
  fail "the commands failed: $(cat "$work/err")"
out=$(tr -d '\r' <"$work/out")
status_line='SRV>:Tagspin V2.13A  #0 TAGSPIN.TXT Tagspin - rotating taglines'
expected="Welcome back to the board!
Welcome back to the board!
Welcome, caller.
$status_line
The sysop is in.
Tagline: Welcome back to the board!
Again: Welcome back to the board!"
# The status line is 79 characters: its trailing blanks are not compared.
[ "$(printf '%s\n' "$out" | sed 's/ *$//')" = "$expected" ] || fail "gave:
$out"
grep -qx 'tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): locked by another process (error 70: Permission denied)' \
  "$work/err" || fail "no line on standard error for the outside lock: $(cat "$work/err")"
[ "$(lastlog=$(tr -d '\r' <"$bbs/tags/ERROR.LOG" | grep 'Execution error' | tail -n 1); echo "$lastlog")" \
  = '*** Kelvor *** Execution error # 70' ] || fail "the outside lock was not logged as 70"
[ "$(tr -d '\r' <"$bbs/TAGSPIN.CFG")" = "C:$(printf %s "$bbs/tags" | tr / '\\')\\" ] ||
  fail "TAGSPIN.CFG holds $(cat "$bbs/TAGSPIN.CFG")"
[ "$(stat -c %a "$bbs/tags/ERROR.LOG")" = 664 ] || fail "the group board's ERROR.LOG is not 664"

# The cron line's command, after its five time fields, with the environment lines left out.
cron=$(awk '/<!-- linux-setup-cron -->/ {found = 1; next}
            found && /^```/ {if (inside) exit; inside = 1; next}
            inside && !/^[A-Z]+=/ {for (i = 6; i <= NF; ++i) printf "%s ", $i; print ""}' "$readme")
[ -n "$cron" ] || fail "no cron line found"
BBS=$bbs PATH=$work/bin:$PATH setsid -w sh -c "$cron" || fail "the cron command failed"
[ "$(tr -d '\r' <"$bbs/tags/TAGSPIN.SAY")" = "The sysop is in." ] || fail "the cron run gave $(cat "$bbs/tags/TAGSPIN.SAY")"
echo "README Linux setup: every command gave what the section says"
