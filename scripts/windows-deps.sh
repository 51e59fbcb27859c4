#!/usr/bin/env bash
# Usage: scripts/windows-deps.sh
# Installs the mingw-w64 toolchain and Wine from Debian, then cross-builds the
# updater's libraries for Windows from Debian's own source packages into a
# prefix outside the work tree, and prints that prefix on stdout.
#
# The prefix is keyed by the source versions and this script, so a second run
# (or CI on the same machine) reuses it instead of building again. It holds
# static libraries only: the updater links to one .exe.
#   ZYT_WIN_DEPS  parent folder of the prefixes (default /var/cache/zyt-win-deps)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32
log() { echo "windows-deps: $*" >&2; }

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 wine xvfb xauth dpkg-dev googletest cmake ninja-build pkg-config make tcl
    autoconf automake libtool
    imagemagick xdotool x11-utils)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# Source packages come from the same archive the machine installs from.
src_list=/etc/apt/sources.list.d/zyt-deb-src.sources
if [ ! -f "$src_list" ]; then
    uris=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
    [ -n "$uris" ] || uris=http://deb.debian.org/debian
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    printf 'Types: deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uris" "$suite" "$suite" | $SUDO tee "$src_list" >/dev/null
    missing+=(--update-sources)
fi
if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    $SUDO apt-get update -qq
    pkgs=()
    for p in "${missing[@]}"; do [ "$p" = --update-sources ] || pkgs+=("$p"); done
    [ ${#pkgs[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
fi

sources=(zlib sqlite3 curl yajl libsodium)
versions=""
for s in "${sources[@]}"; do
    v=$(apt-cache showsrc "$s" | sed -n 's/^Version: //p' | sort -V | tail -1)
    [ -n "$v" ] || { log "no source package $s"; exit 1; }
    versions+="$s=$v "
done
versions+="googletest=$(dpkg-query -W -f='${Version}' googletest) "
versions+="mingw=$($host-gcc-posix -dumpversion)"
# One build at a time: a second caller waits, then finds the finished prefix.
base=${ZYT_WIN_DEPS:-/var/cache/zyt-win-deps}
$SUDO mkdir -p "$base"
exec 9>"$base/.lock"
flock 9
key=$( (echo "$versions"; cat "$0") | sha256sum | cut -c1-16)
prefix=$base/$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
log "building into $prefix ($versions)"
rm -rf "$prefix" "$prefix.work"
mkdir -p "$prefix"/{include,lib/pkgconfig} "$prefix.work"
work=$prefix.work
jobs=$(nproc)
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
cflags="-O2 -g0"

fetch() { # fetch <source package> -> prints the unpacked folder
    (cd "$work" && apt-get source -qq "$1" >/dev/null 2>&1) || { log "apt-get source $1 failed"; exit 1; }
    find "$work" -maxdepth 1 -mindepth 1 -type d -name "$2*" | head -1
}

pc() { # pc <name> <version> <libs> [cflags]
    cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
Name: $1
Description: $1 for Windows
Version: $2
Libs: -L\${prefix}/lib $3
Cflags: -I\${prefix}/include ${4:-}
EOF
}

# zlib, and minizip from its contrib folder (the updater and its tests use both).
dir=$(fetch zlib zlib-)
log "zlib in $dir"
mkdir -p "$work/zlib"
for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    $CC $cflags -c "$dir/$f.c" -o "$work/zlib/$f.o"
done
$AR rcs "$prefix/lib/libz.a" "$work"/zlib/*.o
cp "$dir/zlib.h" "$dir/zconf.h" "$prefix/include/"
pc zlib "$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$dir/zlib.h")" -lz
mkdir -p "$prefix/include/minizip" "$work/minizip"
for f in ioapi unzip zip iowin32; do
    $CC $cflags -I"$prefix/include" -c "$dir/contrib/minizip/$f.c" -o "$work/minizip/$f.o"
    cp "$dir/contrib/minizip/$f.h" "$prefix/include/minizip/"
done
cp "$dir/contrib/minizip/crypt.h" "$prefix/include/minizip/"
$AR rcs "$prefix/lib/libminizip.a" "$work"/minizip/*.o
pc minizip 1.1 "-lminizip -lz" "-I\${prefix}/include/minizip"

# SQLite: the one-file amalgamation is the same for every platform, so it is
# made by a native configure (with tclsh) and only compiled for Windows.
dir=$(fetch sqlite3 sqlite3-)
log "sqlite in $dir"
mkdir -p "$work/sqlite-build"
(cd "$work/sqlite-build" && CC=gcc "$dir/configure" -q --disable-tcl --disable-readline \
    >/dev/null && make -s sqlite3.c >/dev/null)
$CC $cflags -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c "$work/sqlite-build/sqlite3.c" \
    -o "$work/sqlite-build/sqlite3.o"
$AR rcs "$prefix/lib/libsqlite3.a" "$work/sqlite-build/sqlite3.o"
cp "$work/sqlite-build/sqlite3.h" "$prefix/include/"
pc sqlite3 "$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$prefix/include/sqlite3.h")" -lsqlite3

# yajl: a handful of C files and one generated version header.
dir=$(fetch yajl yajl-)
log "yajl in $dir"
mkdir -p "$prefix/include/yajl" "$work/yajl"
ver=$(sed -n 's/^SET (YAJL_MAJOR \([0-9]*\)).*/\1/p' "$dir/CMakeLists.txt")
minor=$(sed -n 's/^SET (YAJL_MINOR \([0-9]*\)).*/\1/p' "$dir/CMakeLists.txt")
micro=$(sed -n 's/^SET (YAJL_MICRO \([0-9]*\)).*/\1/p' "$dir/CMakeLists.txt")
sed -e "s/\${YAJL_MAJOR}/$ver/;s/\${YAJL_MINOR}/$minor/;s/\${YAJL_MICRO}/$micro/" \
    "$dir/src/api/yajl_version.h.cmake" >"$prefix/include/yajl/yajl_version.h"
cp "$dir"/src/api/yajl_{common,gen,parse,tree}.h "$prefix/include/yajl/"
for f in "$dir"/src/*.c; do
    $CC $cflags -I"$prefix/include" -c "$f" -o "$work/yajl/$(basename "$f" .c).o"
done
$AR rcs "$prefix/lib/libyajl.a" "$work"/yajl/*.o
pc yajl "$ver.$minor.$micro" -lyajl

# libsodium.
dir=$(fetch libsodium libsodium-)
log "libsodium in $dir"
(cd "$dir" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
    ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
    CFLAGS="$cflags" >/dev/null && make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null)

# libcurl over Schannel (Windows' own TLS), with zlib for compressed replies.
dir=$(fetch curl curl-)
log "curl in $dir"
(cd "$dir" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
    ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --with-schannel --without-openssl --with-zlib="$prefix" --without-libpsl --without-brotli \
    --without-zstd --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2 \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
    --disable-docs CFLAGS="$cflags" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
    >/dev/null && make -s -j"$jobs" -C lib >/dev/null 2>&1 && make -s -C lib install >/dev/null &&
    make -s -C include install >/dev/null && cp libcurl.pc "$prefix/lib/pkgconfig/")
# Static use needs CURL_STATICLIB and Windows' own libraries on the link line.
sed -i -e 's/^Cflags: .*/& -DCURL_STATICLIB/' \
    -e 's/^Libs: .*/Libs: -L${libdir} -lcurl -lz -lws2_32 -lcrypt32 -lbcrypt -lsecur32 -liphlpapi/' \
    "$prefix/lib/pkgconfig/libcurl.pc"

# GoogleTest for the unit tests, from Debian's source-shipping package.
log "googletest"
cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$work/gtest" -j "$jobs" >/dev/null
cmake --install "$work/gtest" >/dev/null

rm -rf "$work"
echo "$versions" >"$prefix/.complete"
log "done"
echo "$prefix"
