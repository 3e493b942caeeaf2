#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing need, when any is missing, and
# generates the Russian locale the language tests run korvelin-cli under.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config gettext locales libc-l10n
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libssl-dev openssl libengine-gost-openssl
  libzip-dev zlib1g-dev libgumbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev time
  fonts-dejavu-core fonts-liberation2 qt6-translations-l10n
)
if [[ "${KORVELIN_WITH_SANITIZERS:-0}" == 1 ]]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [[ "${KORVELIN_WITH_DISPLAY:-0}" == 1 ]]; then
  packages+=(xvfb xauth)
fi
if [[ "${KORVELIN_WITH_PACKAGING:-0}" == 1 ]]; then
  packages+=(lintian)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

sudo=()
if ((EUID != 0)); then
  sudo=(sudo)
fi
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! locale -a | grep -qix 'ru_RU.utf8'; then
  echo "Generating the locale ru_RU.UTF-8"
  "${sudo[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
