#!/usr/bin/env bash
# Installs the program as a user would and runs the installed program once on a fresh trail
# text file: what is put in place must work by itself.
#   install_test.sh prefix BUILD    cmake --install of a build into a temporary prefix
#   install_test.sh package SOURCE VERSION
#       the Debian package, built from a copy of the sources with dpkg-buildpackage as the
#       README says (its build runs the tests), of the program's version, unpacked into a
#       temporary root with dpkg -x and checked with lintian; TAGSPIN_JOBS sets how many
#       compilers and tests the build runs at once
set -euo pipefail
mode=$1
tree=$(cd "$2" && pwd)
scratch=$(mktemp -d)
# The package build's tests run the program as an unprivileged user too: it must reach it.
chmod 755 "$scratch"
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

if [ "$mode" = prefix ]; then
  cmake --install "$tree" --strip --prefix "$scratch/prefix" >/dev/null
  test -f "$scratch/prefix/share/man/man1/tagspin.1"
  # As the README installs it: stripped, with no symbol table left.
  if readelf -S "$scratch/prefix/bin/tagspin" | grep -q '\.symtab'; then
    echo "the installed program is not stripped" >&2
    exit 1
  fi
  runs_once "$scratch/prefix/bin/tagspin"
  echo "cmake --install: the installed program ran once"
  exit 0
fi

if ! missing=$(cd "$tree" && dpkg-checkbuilddeps 2>&1); then
  echo "$missing (scripts/deps.sh installs them)" >&2
  exit 1
fi
# A copy without build trees or version control, so the build writes nothing beside the
# sources (dpkg-buildpackage puts the packages into the parent directory).
mkdir "$scratch/tagspin"
tar -C "$tree" --exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./bench/out \
    --exclude=./debian/tagspin --exclude=./debian/.debhelper -cf - . | tar -C "$scratch/tagspin" -xf -
jobs=${TAGSPIN_JOBS:-$(nproc)}
echo "dpkg-buildpackage -us -uc -b, parallel=$jobs"
if ! (cd "$scratch/tagspin" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
     >"$scratch/build.log" 2>&1; then
  tail -n 80 "$scratch/build.log"
  echo "dpkg-buildpackage failed" >&2
  exit 1
fi
# The closing summary of the tests the package build ran.
sed -n '/tests passed, /,/^Total Test time/p' "$scratch/build.log"
package=$(echo "$scratch"/tagspin_*.deb)
# debian/changelog names the package's version, CMakeLists.txt the program's: they go together.
packaged=$(dpkg-deb -f "$package" Version)
if [[ "$packaged" != "$3".* ]]; then
  echo "the package is version $packaged, the program $3: debian/changelog wants a new entry" >&2
  exit 1
fi
dpkg -x "$package" "$scratch/root"
gzip -t "$scratch/root/usr/share/man/man1/tagspin.1.gz"
runs_once "$scratch/root/usr/bin/tagspin"
echo "Debian package: the packaged program ran once"
# Informational tags are shown and allowed; an error or a warning fails the test.
lintian --display-info --fail-on error,warning "$package"
echo "lintian: no error, no warning"
