#!/usr/bin/env bash
# Builds the whole system for Windows on this Debian machine and packs dist/quorvel-windows, a
# folder a lab copies onto a Windows PC. Not part of CI: the Qt build alone takes long.
#
# Debian ships no Qt for mingw, so Qt's own Debian source packages (the same version as the
# host's Qt, whose moc, rcc and uic then serve the cross build) are fetched through a private apt
# configuration with a deb-src entry for this machine's suite - the machine's apt sources stay as
# they are - and cross-built with mingw-w64 into a cache outside the repository
# (QUORVEL_WINDOWS_CACHE, default ~/.cache/quorvel-windows). HTTPS uses Qt's Schannel backend,
# so no OpenSSL is shipped. Each stage leaves a stamp in the cache and is skipped when rerun.
#
#   QUORVEL_JOBS=N       parallel jobs (default: the number of cores)
#   scripts/build-windows.sh [stage...]   stages: sources qtbase app package (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${QUORVEL_WINDOWS_CACHE:-$HOME/.cache/quorvel-windows}
jobs=${QUORVEL_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
prefix=$cache/prefix
mkdir -p "$cache/src" "$prefix"

log() { echo "build-windows: $*"; }
stamp() { touch "$cache/$1.done"; }
done_already() { [ -e "$cache/$1.done" ]; }

# Everything the host needs: the mingw and Wine packages come with install-deps.sh; dpkg-dev
# unpacks source packages.
stage_tools() {
  scripts/install-deps.sh
  if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev
  fi
}

# The private apt configuration: only deb-src lines, its own lists and cache under $cache/apt.
apt_private() {
  local dir=$cache/apt
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
  cat >"$dir/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite-updates main
SOURCES
  apt-get -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts="$dir/sources.list.d" \
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" "$@"
}

# Fetches one source package at the version installed on the host (falling back to the suite's
# when that version is gone from the mirror) and unpacks it under $cache/src/<package>.
fetch_source() {
  local package=$1 binary=$2
  [ -d "$cache/src/$package" ] && return
  local version
  version=$(dpkg-query -W -f='${Version}' "$binary")
  log "fetching $package $version"
  (cd "$cache/src" && { apt_private source -qq "$package=$version" || apt_private source -qq "$package"; })
  local unpacked
  unpacked=$(find "$cache/src" -maxdepth 1 -type d -name "$package-*" | head -n1)
  mv "$unpacked" "$cache/src/$package"
}

stage_sources() {
  done_already sources && return
  apt_private update -qq
  fetch_source qt6-base qt6-base-dev
  stamp sources
}

# Qt's base modules for Windows: Core, Gui, Widgets, Network (Schannel), Concurrent,
# PrintSupport, Test and the windows platform plug-in; the host's Qt 6.4 tools do the code
# generation. Debian's source leaves out the pen-tablet header wintab.h, so tablet events are off.
stage_qtbase() {
  done_already qtbase && return
  local build=$cache/build/qtbase
  log "configuring qtbase"
  cmake -S "$cache/src/qt6-base" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_schannel=ON -DFEATURE_openssl=OFF -DINPUT_openssl=no \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_libjpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF \
    -DFEATURE_tabletevent=OFF >"$cache/qtbase-configure.log"
  log "building qtbase (log: $cache/qtbase-build.log)"
  cmake --build "$build" -j"$jobs" >"$cache/qtbase-build.log"
  cmake --install "$build" >/dev/null
  stamp qtbase
}

stage_app() {
  log "the application module for Windows needs QCoro, qtkeychain, SQLite and libqrencode cross-built" \
      "and the module's engine interface over Qt; this stage is not written yet"
  return 1
}

stage_package() {
  log "packing needs the app stage"
  return 1
}

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(sources qtbase app package)
stage_tools
for stage in "${stages[@]}"; do
  start=$SECONDS
  "stage_$stage"
  log "$stage done in $((SECONDS - start)) s"
done
