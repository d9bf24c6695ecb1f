#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tagspin need, and
# only those that are missing, so a second run costs nothing.
set -euo pipefail

packages=(cmake g++ make pkgconf libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
          clang clang-format libclang-rt-14-dev mandoc libutf8proc-dev strace
          build-essential dpkg-dev debhelper lintian dos2unix)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
