# Sourced by the build scripts: when ccache is installed, sets `launcher` to
# the CMake options that compile through it. Compiled objects are kept
# outside the checkout (CCACHE_DIR, default /var/cache/zyt-ccache), so a
# fresh clone on the same machine (CI) and other work trees reuse them:
# paths below the checkout `root` are made relative before they are hashed.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_DIR=${CCACHE_DIR:-/var/cache/zyt-ccache}
    export CCACHE_BASEDIR=$root
    export CCACHE_NOHASHDIR=1
    mkdir -p "$CCACHE_DIR"
    ccache --max-size=8G >/dev/null
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
