#!/usr/bin/env bash
# Pictures of the Windows dialogs for docs/screenshots/: runs test_ui.exe's
# Screenshots test under Wine on Xvfb, inside a Wine virtual desktop (there
# Wine draws the captions itself; without a window manager nothing would),
# and converts the BMP files the test writes to PNG.
#
#   scripts/windows-screenshots.sh [build folder, default build/win-gui]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/win-gui}
test_exe=$build/test_ui.exe
out=docs/screenshots
[ -f "$test_exe" ] || {
    echo "$test_exe is missing: build the test_ui target first" >&2
    exit 1
}
export WINEPREFIX=${WINEPREFIX:-$PWD/$build/wine} WINEDEBUG=${WINEDEBUG:--all}
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The desktop's exit code is not the test's: the pictures show whether it ran.
ZYT_SCREENSHOT_DIR=$(winepath -w "$work") xvfb-run -a -s "-screen 0 1024x768x24" \
    wine explorer /desktop=zyt-shots,800x600 "$test_exe" \
    --gtest_filter=GuiControllerWinTest.Screenshots >"$work/test.log" 2>&1 || true

mkdir -p "$out"
for name in win-progress win-update-offer win-self-updated; do
    if [ ! -s "$work/$name.bmp" ]; then
        cat "$work/test.log" >&2
        echo "no picture of $name" >&2
        exit 1
    fi
    convert "$work/$name.bmp" -strip "$out/$name.png"
    echo "$out/$name.png"
done
