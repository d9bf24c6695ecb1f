#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tagspin need, and only those that are
# missing, so a second run costs nothing. Installing needs root: run as root, or as a user who
# may use sudo. Where neither is possible, it names the missing packages and fails.
set -euo pipefail

# clang's fuzzer runtime comes with clang only as a recommendation, which --no-install-recommends
# leaves out: libclang-rt-dev is the runtime of the default clang, whatever its version.
# uidmap lends a tester who is not root the ids of a board's other members, in a user namespace.
# bindfs is a FUSE file system any user may mount: a board a member serves through it. The
# file systems boards keep their files on are mounted from these, FUSE with them: NTFS
# (ntfs-3g), exFAT (exfat-fuse, made by exfatprogs), FAT (fusefat, made by dosfstools), and a
# directory over SSH (sshfs, to a local sshd from openssh-server).
packages=(cmake g++ make pkgconf libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
          libutf8proc-dev clang clang-format libclang-rt-dev mandoc strace dos2unix uidmap
          bindfs fuse3 ntfs-3g exfat-fuse exfatprogs fusefat dosfstools sshfs openssh-client
          openssh-server build-essential dpkg-dev debhelper lintian)

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "deps.sh: this is no Debian system; install by hand: ${packages[*]}" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps.sh: every package is installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: missing ${missing[*]}; installing them needs root, and sudo is not" \
         "installed: run scripts/deps.sh as root, or install them by hand" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "deps.sh: installing ${missing[*]}"
install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends)
if ! "${sudo[@]}" apt-get update -qq || ! "${sudo[@]}" "${install[@]}" "${missing[@]}"; then
  echo "deps.sh: could not install ${missing[*]}" >&2
  exit 1
fi
