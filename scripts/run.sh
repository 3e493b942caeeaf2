#!/usr/bin/env bash
# Installs what is missing, builds, and opens the main window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display is available: the window cannot open. The providers it would offer:"
  exec "$root/build/src/cli/korvelin-cli" providers
fi
exec "$root/build/src/app/korvelin"
