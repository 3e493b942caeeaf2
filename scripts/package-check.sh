#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the two Debian packages of a configured build and checks them: a synopsis of its own each,
# no RUNPATH in the installed programs, and lintian's verdict (errors and warnings fail it) when
# lintian is installed.
# Usage: scripts/package-check.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$root/build"}
cmake --build "$build_dir" --target korvelin-cli korvelin korvelin_compressed_docs
version=$(sed -n 's/^project(korvelin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
(cd "$build_dir" && cpack -G DEB >/dev/null)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
failed=0
synopses=""
for package in korvelin-cli korvelin; do
  deb="$build_dir/${package}_${version}_$(dpkg --print-architecture).deb"
  dpkg-deb -x "$deb" "$unpacked/$package"
  synopsis=$(dpkg-deb -f "$deb" Description | head -n 1)
  echo "$package: $synopsis"
  synopses+="$synopsis"$'\n'
  for program in "$unpacked/$package"/usr/bin/*; do
    if readelf -d "$program" | grep -Eq '\((RPATH|RUNPATH)\)'; then
      echo "$package: ${program##*/} carries a RUNPATH" >&2
      failed=1
    fi
  done
  if command -v lintian >/dev/null; then
    lintian --pedantic --fail-on error,warning "$deb" || failed=1
  fi
done
if [[ $(sort -u <<<"${synopses%$'\n'}" | wc -l) -ne 2 ]]; then
  echo "the two packages share a synopsis" >&2
  failed=1
fi
command -v lintian >/dev/null || echo "lintian is not installed: its checks were left out"
exit $failed
