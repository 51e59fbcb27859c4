#!/usr/bin/env bash
# Usage: scripts/build.sh <build-dir> [cmake options...]
# Configures (once) and builds one configuration with Ninja.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
launcher=()
if command -v ccache >/dev/null; then
    # Compiled objects are kept outside the checkout, so a fresh clone on the
    # same machine (CI) and other work trees reuse them: paths below the
    # checkout are made relative before they are hashed.
    export CCACHE_DIR=${CCACHE_DIR:-/var/cache/zyt-ccache}
    export CCACHE_BASEDIR=$root
    export CCACHE_NOHASHDIR=1
    mkdir -p "$CCACHE_DIR"
    ccache --max-size=8G >/dev/null
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
