#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshots under Xvfb, on a demo in a throwaway home: both pages of the main
# window after their job, the sign page during a long job (a 2 GiB file made here), the certificate
# dialog (also with its popup menu open), a long status text cut with its tooltip, the check of a
# file from a revoked signer and the password dialog after a wrong password, as small PNGs under docs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

shoot() {  # SCENE PNG [TITLE [WIDTH]]: opens the scene, waits for its window (the one of that title) and takes
           # it, or WIDTH pixels from its left edge where what the scene shows reaches beyond the window
  "$build/tests/korvelin-screenshot-scene" "$1" >/dev/null 2>&1 &
  local scene=$!
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --all --pid "$scene" --name "^${3:-.*}\$" | head -n 1)
  sleep 2  # the scene's own steps: choosing, signing or checking
  # The screen where the window lies, so that a popup menu open over it is taken too.
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$window")"
  WIDTH=${4:-$WIDTH}
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -depth 8 "PNG8:$root/docs/$2"
  kill "$scene"
  wait "$scene" 2>/dev/null || true
  echo "docs/$2"
}

shoot_running() {  # SCENE PNG: as shoot, but takes the window while the scene's job runs, once the scene says so
  local said scene window line=""
  exec {said}< <(exec "$build/tests/korvelin-screenshot-scene" "$1" 2>/dev/null)
  scene=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$scene" | head -n 1)
  read -r -t 120 line <&"$said" || true
  if [[ "$line" != progress ]]; then
    kill "$scene" 2>/dev/null || true
    echo "screenshots: the scene $1 never reported its job running" >&2
    exit 1
  fi
  sleep 0.3  # the progress bar painted
  import -window "$window" -depth 8 "PNG8:$root/docs/$2"
  kill "$scene"
  wait "$scene" 2>/dev/null || true
  exec {said}<&-
  echo "docs/$2"
}

if [[ "${1:-}" == --inside-display ]]; then
  shoot sign window-sign.png
  shoot_running progress window-progress.png
  shoot check window-check.png
  shoot status-long window-status-tooltip.png '.*' 860
  shoot certdlg certificate-dialog.png
  shoot certdlg-menu certificate-dialog-menu.png
  shoot check-revoked window-check-revoked.png  # after the dialogs: it adds a signer to Личные
  (  # the last scene's keys: the demo's own, protected by a password
    umask 077
    for key in "$XDG_DATA_HOME"/korvelin/stores/My/*.key; do
      openssl pkcs8 -engine gost -topk8 -v2 aes-256-cbc -passout pass:демо -in "$key" -out "$key.new" 2>/dev/null
      mv "$key.new" "$key"
    done
  )
  shoot password password-dialog.png "Пароль закрытого ключа"
  exit 0
fi

KORVELIN_WITH_DISPLAY=1 "$root/scripts/setup.sh"
missing=()
for p in imagemagick xdotool; do
  [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
"$root/scripts/build.sh" "$build"

work=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/korvelin-screenshots.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/src/cli/korvelin-cli" demo "$work/demo" >/dev/null
truncate -s 2G "$work/demo/files/large.bin"   # sparse zeros; its job is ended a third of the way through
mkdir -p "$root/docs"
XDG_DATA_HOME="$work/demo" xvfb-run -a -s "-screen 0 1024x768x24 -wr" "$0" --inside-display
