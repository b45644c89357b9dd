#!/usr/bin/env bash
# Installs, through apt-get, every Debian package the build, the tests and the
# test program need; does nothing when all are there already. Then builds GLib 1.2
# and GTK+ 1.2 for lxbitmaptest-gtk1 from their sources beside the project, once,
# into a folder outside the clone (see build_gtk1 below).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=(
  build-essential cmake ninja-build pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  libgtk2.0-dev
  autoconf automake libtool gettext xz-utils libx11-dev libxext-dev libxi-dev
  libpng-dev libtiff-dev libjpeg62-turbo-dev libturbojpeg0-dev libgif-dev libstb-dev libspng-dev libmagickwand-6.q16-dev
  imagemagick libjpeg-turbo-progs netpbm libtiff-tools giflib-tools pngcheck python3-pil
  xvfb xauth xdotool x11-utils x11-xserver-utils openbox libxfixes3
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# GLib 1.2.10 and GTK+ 1.2.10, which Debian no longer ships, for lxbitmaptest-gtk1.
# Sources: $LX_VENDOR_DIR, by default ../shared/vendor beside the project (read only).
# Prefix: $LX_GTK1_PREFIX, by default /var/cache/lxbitmap/gtk1-1.2.10, outside the
# clone so that later runs on a fresh clone find it. The stamp, written after the
# install, holds the checksums of the sources it was built from: with it in place
# and the sources unchanged nothing is done. CMake finds the prefix by the same
# variable (or the same default).
build_gtk1() {
  local vendor=${LX_VENDOR_DIR:-$root/../shared/vendor}
  local prefix=${LX_GTK1_PREFIX:-/var/cache/lxbitmap/gtk1-1.2.10}
  local glib=$vendor/glib-1.2.10.tar.xz gtk=$vendor/gtk+-1.2.10.tar.xz
  if [ ! -r "$glib" ] || [ ! -r "$gtk" ]; then
    echo "GTK 1.2: no sources in $vendor (glib-1.2.10.tar.xz, gtk+-1.2.10.tar.xz): lxbitmaptest-gtk1 is not built."
    return 0
  fi
  local sums
  sums=$(cd "$vendor" && sha256sum glib-1.2.10.tar.xz gtk+-1.2.10.tar.xz)
  [ -x "$prefix/bin/gtk-config" ] && [ "$(cat "$prefix/.lxbitmap-stamp" 2>/dev/null)" = "$sums" ] && return 0
  $SUDO mkdir -p "$(dirname "$prefix")"
  [ -w "$(dirname "$prefix")" ] || $SUDO chown "$(id -u)" "$(dirname "$prefix")"
  # Two clones building at once wait for each other; the second then finds the stamp.
  exec 9>"$(dirname "$prefix")/.$(basename "$prefix").lock"
  flock 9
  if [ -x "$prefix/bin/gtk-config" ] && [ "$(cat "$prefix/.lxbitmap-stamp" 2>/dev/null)" = "$sums" ]; then
    exec 9>&-
    return 0
  fi
  local jobs work start=$SECONDS
  jobs=$(nproc)
  [ "$jobs" -gt 4 ] && jobs=4
  work=$(mktemp -d)
  echo "GTK 1.2: building GLib 1.2.10 and GTK+ 1.2.10 into $prefix (a few minutes; log in $work/build.log)"
  rm -rf "$prefix"
  if ! (
    set -e
    export PATH="$prefix/bin:$PATH" LD_LIBRARY_PATH="$prefix/lib" ACLOCAL_PATH="$prefix/share/aclocal"
    # Plain optimised C, whatever the caller's environment asks of the project's own build.
    unset CFLAGS CXXFLAGS LDFLAGS CPPFLAGS
    cd "$work"
    tar xf "$glib"
    cd glib-1.2.10
    autoreconf -fi
    ./configure --prefix="$prefix"
    # MAKEINFO=true: the manuals need texinfo, the libraries do not.
    make -j"$jobs" MAKEINFO=true
    make install MAKEINFO=true
    cd "$work"
    tar xf "$gtk"
    cd gtk+-1.2.10
    autoreconf -fi
    # The sources come without the generated GTK files: maintainer mode makes them,
    # before the parallel build needs them.
    ./configure --prefix="$prefix" --enable-maintainer-mode
    (cd gtk && make stamp-gtk.defs stamp-gtktypebuiltins.h gtktypebuiltins_vars.c gtktypebuiltins_ids.c \
      gtktypebuiltins_evals.c stamp-gtkmarshal.h gtkmarshal.c)
    make -j"$jobs" MAKEINFO=true
    make install MAKEINFO=true
  ) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    echo "GTK 1.2: the build failed (log above; whole log in $work/build.log)" >&2
    rm -rf "$prefix"
    exit 1
  fi
  echo "$sums" >"$prefix/.lxbitmap-stamp"
  rm -rf "$work"
  exec 9>&-
  echo "GTK 1.2: built in $((SECONDS - start)) s"
}
build_gtk1
