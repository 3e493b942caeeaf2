#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists the include edges between the folders of src/ and fails when one runs the wrong way: to a
# folder on the same or a higher floor of the table below, or round a circle of folders, or when a
# floor includes a library it must do without. docs/architecture.md draws the same floors.
#
# Usage: scripts/check-layers.sh [--edges]   (--edges: print every edge with its count)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/src"

# The floor of each folder, lowest first. A folder may include only folders of lower floors, except
# that the folders of core and ui may include each other's, as long as no circle forms.
declare -A floor=(
  [platform/system]=1 [platform/gost]=1
  [platform/version]=2 [platform/fs]=2 [platform/html]=2 [platform/secrets]=2 [platform/openssl]=2
  [platform/zip]=3 [platform/cms]=3 [platform/certificates]=3
  [platform/keys]=4 [platform/crypto]=4
  [platform/stores]=5
  [platform]=6
  [core]=10
  [ui]=20 [cli]=20
  [app]=30
)
floor_of() {
  local folder=$1
  if [[ -n ${floor[$folder]:-} ]]; then echo "${floor[$folder]}"; return; fi
  case $folder in
    core/*) echo 10 ;;
    ui/*) echo 20 ;;
    *) echo "" ;;
  esac
}
shared_floor() { [[ $1 == core/* || $1 == ui/* ]]; }

edges=$(
  find . -name '*.h' -o -name '*.cpp' | sort | while read -r file; do
    from=$(dirname "${file#./}")
    sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file" | while read -r included; do
      [[ -f $included ]] || continue
      to=$(dirname "$included")
      [[ $from != "$to" ]] && echo "$from $to"
    done
  done | sort | uniq -c | awk '{print $2, $3, $1}'
)

[[ ${1:-} == --edges ]] && echo "$edges"

failed=0
while read -r from to count; do
  [[ -n $from ]] || continue
  from_floor=$(floor_of "$from")
  to_floor=$(floor_of "$to")
  if [[ -z $from_floor || -z $to_floor ]]; then
    echo "no floor for ${from_floor:+$to}${from_floor:-$from}: give it one in scripts/check-layers.sh" >&2
    failed=1
  elif (( to_floor > from_floor )) || { (( to_floor == from_floor )) && ! { shared_floor "$from" && shared_floor "$to"; }; }; then
    echo "$from includes $to ($count times), which is not on a lower floor" >&2
    failed=1
  fi
done <<< "$edges"

if ! echo "$edges" | awk 'NF { print $1, $2 }' | tsort > /dev/null 2> /tmp/check-layers.$$; then
  echo "the folders include each other in a circle:" >&2
  sed 's/^tsort: /  /' /tmp/check-layers.$$ >&2
  failed=1
fi
rm -f /tmp/check-layers.$$

forbidden() {
  local folder=$1 pattern=$2 what=$3 hits
  hits=$(grep -rlE "^#include <($pattern)" "$folder" || true)
  if [[ -n $hits ]]; then
    echo "$folder must do without $what, but these include it:" >&2
    echo "$hits" | sed 's/^/  /' >&2
    failed=1
  fi
}
forbidden platform/gost 'openssl/|Q' 'OpenSSL and Qt'
forbidden platform 'Q' 'Qt'
forbidden core 'Q' 'Qt'

if (( failed )); then
  exit 1
fi
echo "include edges between folders: $(echo "$edges" | grep -c .), none upward, no circle"
