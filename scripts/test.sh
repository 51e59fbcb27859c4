#!/usr/bin/env bash
# Installs dependencies, then builds and tests three configurations:
# warnings as errors, AddressSanitizer + UndefinedBehaviorSanitizer, and
# ThreadSanitizer (the programs the end-to-end tests start are built with it
# too and fail on a race as the tests do); runs the benchmarks' short forms;
# then cross-builds the Windows updater, runs its unit tests under Wine and
# the end-to-end main cases with ZYT_updater.exe under Wine.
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
# Only races in the system's uninstrumented libraries are suppressed, each
# with its reason in the file.
(
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
    run "$root/build/tsan" -DZYT_WERROR=ON -DZYT_TSAN=ON
)

# The benchmarks' short forms, as a run of the real programs against their
# peers: each must end with the same files as its peer. On a busy machine
# the ratios mean little; the full forms are run by hand (see the README).
echo "== benchmarks, short forms"
ZYT_BENCH_BUILD=$root/build/werror "$root/bench/peers.sh" --small "$root/build/bench-run"

echo "== build and test $root/build/windows (mingw-w64, under Wine)"
"$root/scripts/build-windows.sh" --test "$root/build/windows"
echo "== end-to-end main cases: ZYT_updater.exe under Wine"
WINEPREFIX=$root/build/windows/wine WINEDEBUG=-all \
    ZYT_TEST_WINDOWS_UPDATER=$root/build/windows/ZYT_updater.exe \
    "$root/build/werror/test_e2e" --gtest_filter="$(cat "$root/tests/e2e/windows_cases.txt")"
