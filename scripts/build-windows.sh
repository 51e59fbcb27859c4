#!/usr/bin/env bash
# Usage: scripts/build-windows.sh [--test] [build-dir]
# Cross-builds ZYT_updater.exe and the unit-test executables with mingw-w64
# (default build/windows); with --test, also runs the unit tests under Wine.
# The libraries come from scripts/windows-deps.sh (built once, then reused).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
test=0
if [ "${1:-}" = --test ]; then
    test=1
    shift
fi
dir=${1:-$root/build/windows}
prefix=$("$root/scripts/windows-deps.sh")
. "$root/scripts/lib/ccache.sh"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DZYT_WIN_DEPS_PREFIX="$prefix" \
    -DZYT_WERROR=ON >/dev/null
cmake --build "$dir" -j "$(nproc)"
echo "built $dir/ZYT_updater.exe"
[ $test -eq 1 ] || exit 0

# One Wine prefix per build folder, made once; Wine's own chatter is off.
export WINEPREFIX=$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
fi
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
