#!/usr/bin/env bash
# Installs, through apt-get, every Debian package the build, the tests and the
# test program need; does nothing when all are there already.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  libgtk2.0-dev
  libpng-dev libjpeg62-turbo-dev libturbojpeg0-dev libgif-dev libstb-dev libspng-dev libmagickwand-6.q16-dev
  imagemagick libjpeg-turbo-progs netpbm libtiff-tools giflib-tools pngcheck python3-pil
  xvfb xauth xdotool
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
