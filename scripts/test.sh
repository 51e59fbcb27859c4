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
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

run "$root/build/werror" -DZYT_WERROR=ON
run "$root/build/asan" -DZYT_WERROR=ON -DZYT_SANITIZE=ON
