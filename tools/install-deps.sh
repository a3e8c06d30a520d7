#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks to build and test.
set -euo pipefail
pkgs=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libicu-dev libxerces-c-dev uuid-dev
      libplist-dev         # binary property lists
      strace               # the updater test that checks the order of its flushes traces it
      trash-cli            # the Trash tests read their entries back with trash-list and trash-restore
      rapidjson-dev        # the JSON benchmark's reference library
      nlohmann-json3-dev   # a second reference of the JSON benchmark; the updater's tests read its notices with it
      libfast-float-dev    # the JSON reader's correctly rounded number fast path
      fuse3 exfat-fuse exfatprogs   # the file-safety tests on a real FUSE exFAT mount of a loop file
      fusefat dosfstools   # ... and on a real FUSE FAT mount; both skip where the machine has no /dev/fuse or loop device
      bindfs)              # ... and on a FUSE mount that keeps owners (the folder lock, the updater)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
