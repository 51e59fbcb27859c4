#!/usr/bin/env bash
# The whole round on one machine: build, make a game-like release, publish it
# with zyt_publish, serve it with zyt_server on 127.0.0.1, install it with
# ZYT_updater on the console, publish a second version and update to it.
#
# Usage: scripts/demo.sh [work-dir]   (default build/demo-run, wiped first)
# Environment: ZYT_DEMO_BUILD (build folder, default build/demo), JOBS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${ZYT_DEMO_BUILD:-$root/build/demo}")
work=$(realpath -m "${1:-$root/build/demo-run}")
jobs=${JOBS:-$(nproc)}

step() { printf '\n== %s\n' "$*"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

step "Dependencies"
"$root/scripts/deps.sh"

step "Build (Release) in $build"
# A folder configured before keeps its configuration.
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target ZYT_updater zyt_publish zyt_server
updater=$build/ZYT_updater
publish=$build/tools/zyt_publish
server=$build/tools/zyt_server

case $work in / | "$HOME" | "$root") echo "refusing to wipe $work" >&2; exit 1 ;; esac
rm -rf "$work"
mkdir -p "$work/store" "$work/game"
store=$work/store
game=$work/game

# shellcheck source=lib/zyt_server.sh
. "$root/scripts/lib/zyt_server.sh"

step "Serving $store with zyt_server"
start_zyt_server "$server" "$store" "$work"
echo "listening on $base"

# --- release generation -----------------------------------------------------

# Text that compresses like real data files; sizes vary by file.
blob=$(head -c 60000 /dev/urandom | base64 -w 0)
small_file() { # path size seed; no subshells: thousands of these
    [ -d "${1%/*}" ] || mkdir -p "${1%/*}"
    printf '%s %s\n%s\n' "${1##*/}" "$3" "${blob:$(($3 % 40000)):$2}" >"$1"
}
random_file() { # path MiB
    mkdir -p "$(dirname "$1")"
    head -c $(($2 * 1048576)) /dev/urandom >"$1"
}
compressible_file() { # path MiB
    mkdir -p "$(dirname "$1")"
    head -c $(($2 * 1048576)) < <(yes "texel row $(basename "$1") 0123456789abcdef") >"$1"
}

make_v1() {
    local r=$work/release-1.0
    step "Generating release 1.0 in $r"
    # base: the game itself, one part per architecture and language.
    mkdir -p "$r/base/common/bin"
    printf '#!/bin/sh\necho "ZYT 1.0 - $(cat "$(dirname "$0")/../text/greeting.txt")"\n' \
        >"$r/base/common/bin/zyt"
    mkdir -p "$r/base/common/data"
    printf 'resolution=1920x1080\nvsync=on\n' >"$r/base/common/data/config.ini"
    printf 'legacy settings\n' >"$r/base/common/data/old.cfg"
    for i in $(seq 1 200); do small_file "$r/base/common/data/shaders/s$i.glsl" $((i * 37 % 3000 + 50)) "$i"; done
    mkdir -p "$r/base/common/text" "$r/base/lang_EN/text" "$r/base/lang_DE/text"
    echo "Hello" >"$r/base/common/text/greeting.txt"
    echo "Hello, player" >"$r/base/lang_EN/text/greeting.txt"
    echo "Hallo, Spieler" >"$r/base/lang_DE/text/greeting.txt"
    mkdir -p "$r/base/arch_linux_x86_64/lib" "$r/base/arch_x86_64/bin"
    { printf '\177ELF'; head -c 2097152 /dev/urandom; } >"$r/base/arch_linux_x86_64/lib/libzyt.so"
    { printf 'MZ'; head -c 2097152 /dev/urandom; } >"$r/base/arch_x86_64/bin/zyt.exe"
    # maps: thousands of small files, the bulk path's work.
    for i in $(seq 1 2500); do
        small_file "$r/maps/common/maps/region$((i % 25))/m$i.map" $((i * 7919 % 7000 + 100)) "$i"
    done
    # music: a few large incompressible files.
    random_file "$r/music/common/music/theme.ogg" 4
    random_file "$r/music/common/music/battle.ogg" 3
    random_file "$r/music/lang_DE/music/voice.ogg" 2
    random_file "$r/music/lang_EN/music/voice.ogg" 2
    # textures: two exclusive qualities; large and compressible.
    compressible_file "$r/textures_hd/common/textures/world.pak" 8
    compressible_file "$r/textures_sd/common/textures/world.pak" 2
}

make_v2() {
    local r1=$work/release-1.0 r=$work/release-2.0
    step "Generating release 2.0 in $r (changed, added and removed files)"
    cp -a "$r1" "$r"
    sed -i 's/ZYT 1.0/ZYT 2.0/' "$r/base/common/bin/zyt"
    printf 'resolution=2560x1440\nvsync=on\nhdr=on\n' >"$r/base/common/data/config.ini"
    rm "$r/base/common/data/old.cfg"
    echo "Willkommen zurück, Spieler" >"$r/base/lang_DE/text/greeting.txt"
    for i in $(seq 1 2500); do
        [ $((i % 20)) -eq 0 ] && small_file "$r/maps/common/maps/region$((i % 25))/m$i.map" 900 $((i + 9))
    done
    for i in $(seq 2401 2500); do rm -f "$r/maps/common/maps/region$((i % 25))/m$i.map"; done
    for i in $(seq 3001 3150); do small_file "$r/maps/common/maps/new/m$i.map" 2500 "$i"; done
    random_file "$r/music/common/music/battle.ogg" 3
    random_file "$r/music/common/music/credits.ogg" 1
}

publish_version() { # version
    local v=$1
    printf '{"version": "%s", "launch": "bin/zyt", "exclusive_modules": [["textures_hd", "textures_sd"]]}\n' \
        "$v" >"$work/meta-$v.json"
    "$publish" --store "$store" --branch release --release "$work/release-$v" \
        --metadata "$work/meta-$v.json" --download-url "${base}zyt/objects/" \
        --sign-key "$work/demo.key" | tail -n 1
}

store_bytes() { find "$store/objects" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
# Bytes and requests the server sent for objects (single and bulk) since line $1.
# Access-log lines: ADDR "METHOD PATH" STATUS LENGTH "AGENT".
fetched() {
    tail -n +"$1" "$work/access.log" | awk -F'"' '$2 ~ /^(GET|POST) \/zyt\/objects\// {
        split($3, f, " "); if (f[1] == 200) { s += f[2]; n++ } } END { printf "%d %d", s, n }'
}
log_lines() { wc -l <"$work/access.log" 2>/dev/null || echo 0; }
files_in_game() { find "$game" -type f ! -path "$game/_backup.*" ! -name 'autoupdate*' ! -path "$game/Config/*" | wc -l; }
run_updater() { (cd "$game" && env -u DISPLAY -u WAYLAND_DISPLAY "$updater" "$@"); }

t_start=$(now)
make_v1
step "Making the demo's signing key"
rm -f "$work/demo.key"
public_key=$("$publish" keygen --out "$work/demo.key")
echo "public key: $public_key"
step "Publishing 1.0"
publish_version 1.0
published_1=$(store_bytes)

step "Initialising the installation in $game"
run_updater init DE
cat >"$game/autoupdate.cfg" <<EOF
{
 "arch": "linux_x86_64",
 "lang": "DE",
 "modules": ["base", "maps", "music", "textures_hd"],
 "update_url": "${base}zyt/versions/"
}
EOF
cat "$game/autoupdate.cfg"
# The installation trusts catalogues signed with the demo's key only.
mkdir -p "$game/Config"
echo "$public_key" >"$game/Config/trusted_keys.txt"

step "Installing 1.0 with ZYT_updater (console)"
mark=$(($(log_lines) + 1))
t0=$(now)
run_updater update </dev/null
t_install=$(elapsed "$t0" "$(now)")
read -r install_bytes install_requests <<<"$(fetched "$mark")"
install_files=$(files_in_game)
"$game/bin/zyt"

step "The player edits a file and leaves one where 2.0 puts a new file"
echo "resolution=800x600 # my own setting" >"$game/data/config.ini"
mkdir -p "$game/music" && echo "my own credits" >"$game/music/credits.ogg"

make_v2
step "Publishing 2.0"
publish_version 2.0
published_2=$(($(store_bytes) - published_1))

step "Updating to 2.0 (answering yes to the offer)"
mark=$(($(log_lines) + 1))
t0=$(now)
echo y | run_updater update
t_update=$(elapsed "$t0" "$(now)")
read -r update_bytes update_requests <<<"$(fetched "$mark")"
"$game/bin/zyt"

step "Backups"
backups=$(find "$game" -maxdepth 1 -name '_backup.*' | sort)
for b in $backups; do
    echo "$(basename "$b"):"
    (cd "$b" && find . -type f | sed 's|^\./|  |' | sort)
done
backup_files=$(for b in $backups; do find "$b" -type f; done | wc -l)

step "Summary"
printf 'versions:  1.0 -> %s (installed: %s)\n' 2.0 \
    "$(grep -o '"version": "[^"]*"' "$game/autoupdate.cfg" | cut -d'"' -f4)"
printf 'install:   %s files in %s s; fetched %s bytes in %s requests; store after 1.0: %s bytes\n' \
    "$install_files" "$t_install" "$install_bytes" "$install_requests" "$published_1"
printf '           (the store also holds the parts this installation does not use: EN, x86_64, SD)\n'
printf 'update:    %s files in %s s; fetched %s bytes in %s requests; new objects of 2.0: %s bytes\n' \
    "$(files_in_game)" "$t_update" "$update_bytes" "$update_requests" "$published_2"
printf 'backups:   %s file(s) in %s\n' "$backup_files" "$(echo $backups | xargs -n1 basename 2>/dev/null | tr '\n' ' ')"
printf 'total:     %s s (build excluded)\n' "$(elapsed "$t_start" "$(now)")"
printf 'work dir:  %s (server log: access.log)\n' "$work"
