#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Signs and checks one file larger than 4 GiB with korvelin-cli in a throwaway demo home, and
# compares the archive the check writes with the input byte for byte.
#
# Usage: scripts/large-file-check.sh [SIZE]
#   SIZE  the input's size in bytes, or with a suffix K, M, G (powers of 1024), e.g. 64M;
#         by default 4 GiB + 4097 bytes.
# KORVELIN_CLI names another korvelin-cli (default build/src/cli/korvelin-cli); it is not built here.
#
# The input is a sparse file with a few marked bytes (at the start, on both sides of 2 GiB and
# 4 GiB, in the middle and at the end), so it costs no disk itself; the signed file and the
# archive are written in full. The demo user signs the file for their own certificate, since a
# check can only open a message addressed to the user. The input is no ZIP archive, so the check
# succeeds noting that the content has no protocol page, and the archive it wrote is compared. Everything is made in one folder under TMPDIR (default /tmp), removed at the end,
# also on failure or interruption. Exit status 0 when the archive equals the input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${KORVELIN_CLI:-"$root/build/src/cli/korvelin-cli"}

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  usage
  exit 0
fi
if (($# > 1)); then
  usage >&2
  exit 2
fi
size_text=${1:-$((4 * 1024 * 1024 * 1024 + 4097))}
if ! size=$(numfmt --from=iec -- "$size_text" 2>/dev/null) || ! [[ $size =~ ^[0-9]+$ ]] || ((size < 1)); then
  echo "large-file-check: not a size: $size_text (bytes, or with K, M, G)" >&2
  exit 2
fi
if [[ ! -x $cli ]]; then
  echo "large-file-check: no korvelin-cli at $cli; build it first (scripts/build.sh) or set KORVELIN_CLI" >&2
  exit 2
fi

temp_root=${TMPDIR:-/tmp}
# The signed file and the archive are each about the input's size; the input is sparse. A third
# for what else the folder's file system holds meanwhile.
needed=$((3 * size))
available=$(df -B1 --output=avail "$temp_root" | tail -n 1 | tr -d ' ')
if ((available < needed)); then
  echo "large-file-check: not enough free disk in $temp_root: $((available / 1048576)) MiB free," \
    "$((needed / 1048576)) MiB needed (3 x the input); set TMPDIR to a larger place" >&2
  exit 1
fi

work=$(mktemp -d "$temp_root/korvelin-large.XXXXXX")
cleanup() { rm -rf -- "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

input=$work/large.bin
signed=$work/large.vq7
archive=$work/large.zip
demo=$work/demo

# Runs a command, measured; its output goes where the caller's goes, the measurement to $2.
# Prints the wall time and, with GNU time, the peak resident size. Returns the command's status.
measured() {
  local label=$1 report=$2
  shift 2
  local status=0
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -v -o "$report" "$@" || status=$?
    local wall peak
    wall=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$report")
    peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$report")
    echo "   $label: wall $wall, peak resident ${peak:-?} KiB ($((${peak:-0} / 1024)) MiB), exit status $status"
  else
    local start=$EPOCHREALTIME
    "$@" || status=$?
    local end=$EPOCHREALTIME
    echo "   $label: wall $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s," \
      "exit status $status (no /usr/bin/time: no peak resident size)"
  fi
  return "$status"
}

echo "== Input: $input, $size bytes ($(numfmt --to=iec "$size")), sparse"
truncate -s "$size" "$input"
marks=(0 $((size / 2)) $((size - 1)))
for boundary in $((2 ** 31)) $((2 ** 32)); do
  marks+=($((boundary - 1)) "$boundary")
done
for offset in "${marks[@]}"; do
  if ((offset < size)); then
    # Cut at the end of the file, so that the file keeps its size.
    mark=$(printf 'korvelin mark at %d\n' "$offset")
    printf '%s' "${mark:0:$((size - offset))}" | dd of="$input" bs=1 seek="$offset" conv=notrunc status=none
  fi
done
echo "   $(du -k "$input" | cut -f1) KiB on disk; marked at offsets" \
  "$(printf '%s\n' "${marks[@]}" | sort -n | awk -v size="$size" '$1 < size' | paste -sd ' ')"

echo "== Demo home: $demo"
"$cli" demo "$demo" >/dev/null
export XDG_DATA_HOME=$demo
mine=$("$cli" certs list --store My | head -n 1)
issuer=$(cut -f4 <<<"$mine")
serial=$(cut -f7 <<<"$mine")
provider=$("$cli" providers | head -n 1 | cut -f2)
echo "   signer and recipient: $(cut -f2 <<<"$mine") (My), issuer $issuer, serial $serial; provider $provider"

echo "== Sign"
if ! measured "korvelin-cli sign" "$work/sign.time" "$cli" sign --provider "$provider" \
  --signer-store My --signer-issuer "$issuer" --signer-serial "$serial" \
  --recipient-store My --recipient-issuer "$issuer" --recipient-serial "$serial" \
  "$input" -o "$signed"; then
  echo "large-file-check: FAILED: korvelin-cli sign" >&2
  exit 1
fi
echo "   $signed: $(stat -c %s "$signed") bytes"

echo "== Check"
check_status=0
measured "korvelin-cli check" "$work/check.time" "$cli" check "$signed" 2>"$work/check.err" || check_status=$?
sed 's/^/   /' "$work/check.err"
if ((check_status != 0)) || [[ ! -f $archive ]]; then
  echo "large-file-check: FAILED: korvelin-cli check" >&2
  exit 1
fi

echo "== Compare $archive with the input"
start=$(date +%s)
if ! cmp -- "$input" "$archive"; then
  echo "large-file-check: FAILED: the archive differs from the input" >&2
  exit 1
fi
echo "   equal, $(stat -c %s "$archive") bytes ($(($(date +%s) - start)) s)"
echo "large-file-check: passed for $size bytes"
