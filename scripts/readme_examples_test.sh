#!/usr/bin/env bash
# Runs the README's command blocks as written against a given tagspin binary, with the board's
# /srv/bbs moved into a scratch directory: the block that sets up a group board (its first run
# must log nothing), the login hook it writes (which must never end or move the shell, after a
# failed run too), the tagline script as the sysop and as a member of the board's group (whose
# failure the sysop's ERROR.LOG takes; one the log cannot take is told), the cron line's command,
# and the manual page's examples. Exits 77 (skipped) when unix2dos, which the setup uses, is not
# installed; the member's runs need root, and are left out with the reason printed without it.
set -euo pipefail
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
readme=$source_dir/README.md
manual=$source_dir/doc/tagspin.1
if ! command -v unix2dos >/dev/null; then
  echo "skipped: unix2dos is not installed (Debian package dos2unix), and the setup uses it"
  exit 77
fi
# Every name on the way is 8.3, as the DOS path in TAGSPIN.CFG needs; others may enter it, as
# a member's runs must.
work=$(mktemp -d /tmp/tagsXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
bbs=$work/bbs
board=$bbs/tags
fail() {
  echo "$*" >&2
  exit 1
}

# The board's group and a member of it; the sysop is the user who runs this.
group=$(id -g)
member=()
if [ "$(id -u)" -eq 0 ]; then
  group=4242
  member=(setpriv --reuid=4243 --regid=4243 --groups="$group" --)
else
  echo "the member's runs are left out: lending another user's ids needs root"
fi

# The commands of the README block after the marker, on the scratch board; sudo is the user
# itself, and the group is the board's.
block() {
  awk -v mark="<!-- $1 -->" '$0 == mark {found = 1; next}
       found && /^```/ {if (inside) exit; inside = 1; next}
       inside {print}' "$readme" |
    sed -e "s|/srv/bbs|$bbs|g" -e "s|/etc/profile.d/|$work/etc/|g" -e "s|chgrp bbs |chgrp $group |"
}
mkdir -p "$work/bin" "$work/etc" "$work/home"
ln -s "$binary" "$work/bin/tagspin"
export PATH=$work/bin:$PATH

# The board set up as the README says: its first run shows line 1, and logs nothing.
{ echo 'sudo() { "$@"; }'; block board-setup; } >"$work/setup.sh"
[ "$(grep -c tagspin "$work/setup.sh")" -ge 3 ] || fail "no board setup found in the README"
setsid -w sh -e "$work/setup.sh" >"$work/out" 2>"$work/err" ||
  fail "the board setup failed: $(cat "$work/err")"
[ "$(cat "$work/out")" = 'Welcome back to the board!' ] || fail "the board setup gave: $(cat "$work/out")"
[ ! -s "$board/ERROR.LOG" ] || fail "the setup's run logged: $(tr -d '\r' <"$board/ERROR.LOG")"
! grep -v '^unix2dos: converting' "$work/err" || fail "the setup said the above"
[ "$(stat -c %a:%g "$board")" = "2775:$group" ] || fail "the board is $(stat -c %a:%g "$board")"
[ "$(stat -c %a:%U "$board/ERROR.LOG")" = "664:$(id -un)" ] ||
  fail "ERROR.LOG is $(stat -c %a:%U "$board/ERROR.LOG")"
[ "$(cat "$board/TAGSPIN.CFG")" = "$(printf 'C:%s\\\r' "$(printf %s "$board" | tr / '\\')")" ] ||
  fail "TAGSPIN.CFG holds $(cat "$board/TAGSPIN.CFG")"
[ "$(cat "$board/TAGSPIN.LIN")" = "$(printf '2\r')" ] || fail "TAGSPIN.LIN holds $(cat "$board/TAGSPIN.LIN")"
grep -q tagspin "$work/etc/tagspin.sh" || fail "the setup wrote no login hook"
echo "README board setup: a group board whose first run showed line 1 and logged nothing"
printf 'Welcome, caller.\n' >"$bbs/welcome.txt"

# The login hook is read by the login shell itself: it must neither exit nor move the shell,
# when the run fails too.
for trail in TAGSPIN.TXT none; do
  [ "$trail" = none ] && mv "$board/TAGSPIN.TXT" "$board/TAGSPIN.OFF"
  got=$(cd "$work" && setsid -w sh -c '. ./etc/tagspin.sh; echo "still in $PWD"' 2>/dev/null |
    tail -n 1 | tr -d "\a")
  [ "$got" = "still in $work" ] || fail "the login hook gave: $got, not still in $work"
done
mv "$board/TAGSPIN.OFF" "$board/TAGSPIN.TXT"
: >"$board/ERROR.LOG"
echo "README login hook: the shell goes on where it was, after a failed run too"

# The tagline script: the welcome text and the next tagline, as the sysop and as a member, who
# writes the message into a file of their own.
block tagline-script >"$work/tagline.sh"
grep -q tagspin "$work/tagline.sh" || fail "no tagline script found in the README"
chmod 755 "$work/tagline.sh"
message() {  # message [member]: the tagline script run by the sysop or the member, into a file
  local home=$work/home/${1:-sysop} as=()  # of their own
  mkdir -p "$home"
  if [ "${1:-}" = member ]; then
    chown 4243 "$home"
    as=("${member[@]}")
  fi
  HOME=$home setsid -w "${as[@]}" sh -c 'sh '"$work/tagline.sh"' >"$HOME/message.txt"' \
    2>"$work/err" || fail "the tagline script failed: $(cat "$work/err")"
  tr -d '\r' <"$home/message.txt"
}
expect_message() {  # expect_message TAGLINE [member]
  local got
  got=$(message "${2:-}")
  [ "$got" = "Welcome, caller.
$1" ] || fail "the tagline script gave: $got, expected the welcome text and $1"
}
# The setup's run showed line 1, the login hook's line 2.
expect_message 'Welcome back to the board!'
if [ ${#member[@]} -gt 0 ]; then
  expect_message 'The sysop is in.' member
  [ "$(stat -c %u "$board/TAGSPIN.LIN")" = 4243 ] || fail "the member's run replaced no TAGSPIN.LIN"
  # A member's failure goes into the sysop's log; the message keeps the last good line.
  mv "$board/TAGSPIN.TXT" "$board/TAGSPIN.OFF"
  expect_message 'The sysop is in.' member
  ! grep -q 'tagline.sh: tagspin ended with status' "$work/err" ||
    fail "the member's logged failure did not end with status 0: $(cat "$work/err")"
  grep -q 'Execution error # 53' "$board/ERROR.LOG" || fail "the member's failure was not logged"
  mv "$board/TAGSPIN.OFF" "$board/TAGSPIN.TXT"
  expect_message 'Welcome back to the board!' member
  echo "README tagline script: a member's runs gave the next lines and logged a failure"
  : >"$board/ERROR.LOG"
fi
# A failure the log cannot take either: the script says so, the message still goes out with the
# last tagline, and the script itself ends well. (A clear owner write bit refuses root too.)
last=$(tr -d '\r' <"$board/TAGSPIN.SAY")
mv "$board/TAGSPIN.TXT" "$board/TAGSPIN.OFF"
chmod 444 "$board/ERROR.LOG"
expect_message "$last"
grep -qx 'tagline.sh: tagspin ended with status 1' "$work/err" ||
  fail "the tagline script did not tell status 1: $(cat "$work/err")"
chmod 664 "$board/ERROR.LOG"
mv "$board/TAGSPIN.OFF" "$board/TAGSPIN.TXT"
echo "README tagline script: a failure that cannot be logged is told, the message still goes out"

# The cron line's command, after its five time fields, with the environment lines left out.
cron=$(block cron | awk '!/^[A-Z]+=/ {for (i = 6; i <= NF; ++i) printf "%s ", $i; print ""}')
[ -n "$cron" ] || fail "no cron line found"
before=$(tr -d '\r' <"$board/TAGSPIN.LIN")
setsid -w sh -c "$cron" || fail "the cron command failed"
[ "$(tr -d '\r' <"$board/TAGSPIN.LIN")" != "$before" ] || fail "the cron run rotated nothing"
echo "README cron line: the run went on to the next line"
[ ! -s "$board/ERROR.LOG" ] || fail "a run logged: $(tr -d '\r' <"$board/ERROR.LOG")"

# The manual page's examples, in their order, the roff escapes undone, on the same board; the
# DOS path of the board's home in a configuration file moves with it.
dos=$(printf %s "$bbs" | tr / '\\' | sed 's/\\/\\\\\\\\/g' | tr '[:lower:]' '[:upper:]')
awk '/^\.SH EXAMPLES/ {found = 1; next}
     found && /^\.SH/ {exit}
     found && /^\.nf/ {inside = 1; next}
     inside && /^\.fi/ {inside = 0; next}
     inside {print}' "$manual" |
  sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\e/\\/g' \
      -e "s|/srv/bbs|$bbs|g" -e "s|\\\\\\\\SRV\\\\\\\\BBS|$dos|g" >"$work/examples.sh"
[ "$(grep -c tagspin "$work/examples.sh")" -ge 3 ] || fail "the manual page's examples were not found"
printf 'first news\r\nsecond news\r\n' >"$board/NEWS.TXT"
# The message example's run picks the line TAGSPIN.LIN names (the hook's run picks the next).
case $(tr -d '\r' <"$board/TAGSPIN.LIN") in
  1) picked='Welcome back to the board!' ;;
  *) picked='The sysop is in.' ;;
esac
HOME=$work/home setsid -w sh -e "$work/examples.sh" >"$work/out" 2>"$work/err" ||
  fail "the manual page's examples failed: $(cat "$work/err")"
[ "$(tail -n 1 "$work/home/message.txt")" = "$picked" ] ||
  fail "the manual page's message example added: $(tail -n 1 "$work/home/message.txt")"
[ "$(tr -d '\r' <"$board/NEWS.SAY")" = 'first news' ] || fail "the second list gave $(cat "$board/NEWS.SAY")"
for log in "$board/ERROR.LOG" "$bbs/ERROR.LOG"; do
  [ ! -s "$log" ] || fail "an example's run logged: $(tr -d '\r' <"$log")"
done
echo "manual page examples: each gave what the page says"
