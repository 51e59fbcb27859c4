#!/usr/bin/env bash
# Installs dependencies, then builds and tests two configurations:
# warnings as errors, and AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/format.sh" --check
"$root/scripts/check_layers.sh"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
    local dir=$1; shift
    echo "== build $dir"
    "$root/scripts/build.sh" "$dir" "$@"
    echo "== test $dir"
    # The window tests need a display and must not be skipped here.
    ZYT_GUI_TESTS_REQUIRED=1 xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

run "$root/build/werror" -DZYT_WERROR=ON
run "$root/build/asan" -DZYT_WERROR=ON -DZYT_SANITIZE=ON
