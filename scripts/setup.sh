#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need (only what is missing).
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev ccache pkg-config
  # The linker the build prefers: it links the test programs with less CPU time than GNU ld.
  lld
  # llvm-symbolizer, which names the source lines in sanitizer reports.
  llvm-14
  qt6-base-dev qcoro-qt6-dev libsqlite3-dev libbz2-dev librhash-dev libexpat1-dev libssl-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  bubblewrap libseccomp-dev rhash uhub ncdc eiskaltdcpp-daemon tmux openssl python3 xvfb xauth dbus
  xdg-utils adwaita-icon-theme
  libavformat-dev ffmpeg
  # Qt's own texts (dialog buttons, the file dialogs) in the interface language.
  qt6-translations-l10n
  qtkeychain-qt6-dev gnome-keyring libsecret-tools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
