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
#   scripts/build-windows.sh [stage...]
#     stages: sources qtbase deps (sqlite qrencode qcoro json) app package smoke;
#     default: all of them, in that order
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${QUORVEL_WINDOWS_CACHE:-$HOME/.cache/quorvel-windows}
jobs=${QUORVEL_JOBS:-$(nproc)}
prefix=$cache/prefix
mkdir -p "$cache/src" "$prefix"
# The build folders in the cache outlive any one checkout, and CMake records the toolchain file's
# path in them, so they use a copy kept in the cache (refreshed only when it changes).
toolchain=$cache/mingw-w64-x86_64.cmake
cmp -s "$root/cmake/mingw-w64-x86_64.cmake" "$toolchain" || cp "$root/cmake/mingw-w64-x86_64.cmake" "$toolchain"

log() { echo "build-windows: $*"; }
stamp() { touch "$cache/$1.done"; }
done_already() { [ -e "$cache/$1.done" ]; }

# Everything the host needs: the mingw and Wine packages come with install-deps.sh; dpkg-dev
# unpacks source packages.
stage_tools() {
  scripts/install-deps.sh
  # SQLite's amalgamation is made with make and tclsh. The smoke test finds the window with
  # xdotool, dumps the screen with xwd and converts the dump with netpbm.
  local tool
  for tool in dpkg-dev make tcl xdotool x11-apps netpbm; do
    if ! dpkg-query -W -f='${Status}' "$tool" 2>/dev/null | grep -q "install ok installed"; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$tool"
    fi
  done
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
  # When only Debian's packaging is missing from the mirror, the upstream tarball it did fetch
  # is all the cross build needs.
  (cd "$cache/src" && { apt_private source -qq "$package=$version" || apt_private source -qq "$package" \
    || { log "building $package from its upstream tarball"; tar xf "$(ls "${package}_"*.orig.tar.* | head -n1)"; }; })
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


# SQLite from Debian's source tree: the amalgamation is generated with host tools (it is the same
# for every platform), then compiled with mingw into a static library with Debian's options.
stage_sqlite() {
  done_already sqlite && return
  fetch_source sqlite3 libsqlite3-dev
  local build=$cache/build/sqlite
  mkdir -p "$build" "$prefix/include" "$prefix/lib"
  (cd "$build" && "$cache/src/sqlite3/configure" --disable-tcl >/dev/null \
    && make -s sqlite3.c >"$cache/sqlite-build.log" 2>&1)
  x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE \
    -c "$build/sqlite3.c" -o "$build/sqlite3.o"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$build/sqlite3.o"
  cp "$build/sqlite3.h" "$build/sqlite3ext.h" "$prefix/include/"
  stamp sqlite
}

# libqrencode as a static library, so the module carries it (no DLL of its own to ship).
stage_qrencode() {
  done_already qrencode && return
  fetch_source qrencode libqrencode-dev
  local build=$cache/build/qrencode
  cmake -S "$cache/src/qrencode" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DWITH_TOOLS=NO -DWITH_TESTS=NO -Wno-dev >"$cache/qrencode-configure.log"
  cmake --build "$build" -j"$jobs" >"$cache/qrencode-build.log"
  cmake --install "$build" >/dev/null
  stamp qrencode
}

# The module uses only QCoro's header-only parts (tasks and signal awaiting), so the host's QCoro
# headers, the same version, serve the cross build with a small CMake package of interface
# targets; anything that needed QCoro's compiled library would fail to link the module.
stage_qcoro() {
  done_already qcoro && return
  local config=$prefix/lib/cmake/QCoro6
  mkdir -p "$prefix/include" "$config"
  rm -rf "$prefix/include/qcoro6"
  cp -r /usr/include/qcoro6 "$prefix/include/"
  cp "$(dpkg -L qcoro-qt6-dev | grep '/QCoroMacros.cmake$' | head -n1)" "$config/"
  cat >"$config/QCoro6Config.cmake" <<'CONFIG'
include(CMakeFindDependencyMacro)
find_dependency(Qt6 COMPONENTS Core Network)
get_filename_component(_qcoro_include "${CMAKE_CURRENT_LIST_DIR}/../../../include/qcoro6" ABSOLUTE)
foreach(_qcoro_component IN ITEMS Core Network)
    if(NOT TARGET QCoro6::${_qcoro_component})
        add_library(QCoro6::${_qcoro_component} INTERFACE IMPORTED)
        set_target_properties(QCoro6::${_qcoro_component} PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES "${_qcoro_include};${_qcoro_include}/qcoro;${_qcoro_include}/QCoro"
            INTERFACE_LINK_LIBRARIES Qt6::${_qcoro_component})
    endif()
    set(QCoro6${_qcoro_component}_FOUND TRUE)
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/QCoroMacros.cmake")
CONFIG
  stamp qcoro
}

# nlohmann_json is headers only: the host's copy, with its CMake package, serves the cross build.
stage_json() {
  done_already json && return
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  stamp json
}

# The secure store calls Windows' Credential Manager directly, so qtkeychain is not needed here.
stage_deps() {
  stage_sqlite
  stage_qrencode
  stage_qcoro
  stage_json
}

# The application module (data\app.so) and the Win32 program, in Release; no tests or tools.
# Rerunning rebuilds only what changed.
stage_app() {
  local build=$cache/build/app
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUORVEL_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_TOOLS=OFF -DQUORVEL_BUILD_BACKEND=OFF >"$cache/app-configure.log"
  log "building the module and the program (log: $cache/app-build.log)"
  cmake --build "$build" -j"$jobs" --target app quorvel >"$cache/app-build.log"
}

# Copies a PE file's DLLs that come from the prefix or the mingw runtime into $2, and theirs.
copy_dlls() {
  local file=$1 into=$2 dll found dir
  for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -e "$into/$dll" ] && continue
    found=
    for dir in "$prefix/bin" "$prefix/lib" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib; do
      [ -e "$dir/$dll" ] && found=$dir/$dll && break
    done
    [ -n "$found" ] || continue # a system DLL of Windows
    cp "$found" "$into/"
    copy_dlls "$found" "$into"
  done
}

# dist/quorvel-windows: the program, data\app.so with every DLL it needs beside it (the program
# loads the module with its own folder first in the search order), and Qt's plug-ins beside the
# program, where Qt looks for them: the windows platform, the Windows style, the image formats
# beyond the built-in PNG, and Schannel TLS.
stage_package() {
  local build=$cache/build/app dist=$root/dist/quorvel-windows kind plugin
  rm -rf "$dist"
  mkdir -p "$dist/data"
  cp "$build/runner/windows/quorvel.exe" "$dist/"
  cp "$build/bin/data/app.so" "$dist/data/"
  copy_dlls "$dist/data/app.so" "$dist/data"
  for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qgif imageformats/qico \
    imageformats/qjpeg tls/qschannelbackend; do
    mkdir -p "$dist/${plugin%/*}"
    cp "$prefix/plugins/$plugin.dll" "$dist/${plugin%/*}/"
    copy_dlls "$prefix/plugins/$plugin.dll" "$dist/data"
  done
  x86_64-w64-mingw32-strip --strip-unneeded "$dist/quorvel.exe" "$dist"/data/* "$dist"/*/*.dll
  log "package: $dist ($(du -sh "$dist" | cut -f1), $(find "$dist" -type f | wc -l) files)"
}

# Runs on the virtual display: a first start of the packed program in a fresh Wine prefix, up
# to the sign-in screen (the splash logs its decision), a screenshot once the screen has settled,
# then WM_CLOSE (Wine's taskkill without /f sends it) and exit code 0.
smoke_on_display() {
  wineboot --init >/dev/null 2>&1
  wineserver -w
  local started shown signed_in rc=0 log_file=
  started=$(date +%s%N)
  wine "$dist/quorvel.exe" >"$cache/smoke-console.log" 2>&1 &
  local program=$!
  # Polls stop when the program has ended or after two minutes (ending what runs in this prefix).
  still_starting() {
    kill -0 "$program" 2>/dev/null || { log "the program ended early; its output: $cache/smoke-console.log"; return 1; }
    [ $(($(date +%s%N) - started)) -lt 120000000000 ] || { log "no sign-in screen after 120 s"; wineserver -k; return 1; }
    sleep 0.1
  }
  until xdotool search --onlyvisible --classname quorvel >/dev/null; do still_starting || return 1; done
  shown=$(date +%s%N)
  until [ -n "$log_file" ] && grep -q "=> AuthScreen" "$log_file"; do
    still_starting || return 1
    log_file=$(find "$WINEPREFIX/drive_c/users" -name quorvel_startup.log | head -n1)
  done
  signed_in=$(date +%s%N)
  # Settled: the screen has not changed for a second (the fade's frames come slower than a
  # tenth of a second under Wine, so two equal dumps in a row are not enough).
  local dump=$WINEPREFIX/screen stable_since
  xwd -root -silent >"$dump.a"
  stable_since=$(date +%s%N)
  while [ $(($(date +%s%N) - stable_since)) -lt 1000000000 ]; do
    sleep 0.1
    xwd -root -silent >"$dump.b"
    cmp -s "$dump.a" "$dump.b" || { mv "$dump.b" "$dump.a"; stable_since=$(date +%s%N); }
  done
  xwdtopnm -quiet "$dump.a" | pnmtopng -quiet >"$screenshot"
  wine taskkill /im quorvel.exe >/dev/null 2>&1
  wait "$program" || rc=$?
  wineserver -w
  log "window shown after $(((shown - started) / 1000000)) ms, sign-in screen after" \
      "$(((signed_in - started) / 1000000)) ms; exit code $rc; screenshot $screenshot"
  return "$rc"
}

stage_smoke() {
  local dist=$root/dist/quorvel-windows
  local screenshot=$root/dist/quorvel-windows-sign-in.png
  local wine_prefix rc=0
  wine_prefix=$(mktemp -d)
  WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" dist=$dist screenshot=$screenshot \
    cache=$cache timeout 600 xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash -c "set -euo pipefail; $(declare -f log smoke_on_display); smoke_on_display" || rc=$?
  # The Wine server was waited for inside, so it has left the prefix.
  rm -rf "$wine_prefix"
  return "$rc"
}

# The whole run is one function called on the last line, so that editing this file while it runs
# cannot change what the running copy does next.
main() {
  local stages=("$@") stage start
  [ ${#stages[@]} -eq 0 ] && stages=(sources qtbase deps app package smoke)
  stage_tools
  for stage in "${stages[@]}"; do
    start=$SECONDS
    "stage_$stage"
    log "$stage done in $((SECONDS - start)) s"
  done
}

main "$@"; exit
