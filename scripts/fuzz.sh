#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz by hand (CI only replays their
# committed corpora): builds build/fuzz with clang, seeds every target from a
# small release made by the real publisher, server and updater, fuzzes each
# target in turn (one job, at low priority), minimises what it found into
# tests/fuzz/corpus/<name>/ and prints a table.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [max-executions] [target...]
#   defaults: 1200 seconds / 10000000 executions, every target
# Environment: ZYT_FUZZ_BUILD (default build/fuzz), ZYT_SEED_BUILD (a build
# folder holding ZYT_updater and tools/zyt_{publish,server} for the seeds;
# default: the fuzz build, which then builds them too), ZYT_FUZZ_WORK (the
# run's scratch folder, wiped first; default build/fuzz-run: give each of two
# runs at once its own).
# Crashing inputs are kept in $work/crashes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${ZYT_FUZZ_BUILD:-$root/build/fuzz}")
seed_build=$(realpath -m "${ZYT_SEED_BUILD:-$build}")
work=$(realpath -m "${ZYT_FUZZ_WORK:-$root/build/fuzz-run}")
seconds=${1:-1200}
runs=${2:-10000000}
shift $(($# < 2 ? $# : 2))
all=(catalogue autoupdate_cfg zipdb_metadata file_list bulk_stream gunzip unzip
    version_choice version_number server_bulk)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

step() { printf '\n== %s\n' "$*"; }

step "Dependencies"
"$root/scripts/deps.sh"
fuzz_packages=(clang lld libclang-rt-14-dev unzip)
missing=()
for p in "${fuzz_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

step "Build (clang, libFuzzer, ASan, UBSan) in $build"
[ -f "$build/CMakeCache.txt" ] ||
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYT_FUZZ=ON >/dev/null
tools=()
[ "$seed_build" = "$build" ] && tools=(ZYT_updater zyt_publish zyt_server)
nice -n 19 cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}" "${tools[@]}"

# --- seeds: real files the publisher, the server and the updater make --------
seeds=$work/seeds
case $work in / | "$HOME" | "$root") echo "refusing to wipe $work" >&2; exit 1 ;; esac
# Only a folder this script made (or an empty one) is wiped.
if [ -d "$work" ] && [ ! -f "$work/.zyt-fuzz-run" ] && [ -n "$(ls -A "$work")" ]; then
    echo "refusing to wipe $work: not a fuzz run's folder" >&2
    exit 1
fi
rm -rf "$work"
mkdir -p "$work/crashes" "$seeds"
touch "$work/.zyt-fuzz-run"
step "Seeds in $seeds"
# shellcheck source=lib/zyt_server.sh
. "$root/scripts/lib/zyt_server.sh"
export ASAN_OPTIONS=detect_leaks=0
release=$work/release store=$work/store game=$work/game
mkdir -p "$release/base/common/bin" "$release/base/lang_DE/text" "$release/maps/common/maps" \
    "$release/hd/common" "$release/sd/common" "$store" "$game"
printf '#!/bin/sh\necho game\n' >"$release/base/common/bin/game"
echo "Hallo" >"$release/base/lang_DE/text/greeting.txt"
for i in 1 2 3; do
    for _ in $(seq 1 $((i * 40))); do echo "map $i row"; done >"$release/maps/common/maps/m$i.map"
done
head -c 300 /dev/urandom >"$release/maps/common/maps/noise.bin"
echo hd >"$release/hd/common/tex.pak"
echo sd >"$release/sd/common/tex.pak"
start_zyt_server "$seed_build/tools/zyt_server" "$store" "$work"
printf '{"version": "1.2", "launch": "bin/game", "exclusive_modules": [["hd", "sd"]]}\n' \
    >"$work/meta.json"
# Signed: an updater without a trusted key fetches nothing.
public_key=$("$seed_build/tools/zyt_publish" keygen --out "$work/seed.key" | head -n 1)
"$seed_build/tools/zyt_publish" --store "$store" --branch release --release "$release" \
    --metadata "$work/meta.json" --download-url "${base}zyt/objects/" \
    --bulk-max-file-size 100000 --sign-key "$work/seed.key" >/dev/null
(cd "$game" && "$seed_build/ZYT_updater" init DE --key "$public_key" >/dev/null)
cat >"$game/autoupdate.cfg" <<EOF
{"arch": "linux_x86_64", "lang": "DE", "modules": ["base", "maps", "hd"],
 "update_url": "${base}zyt/versions/"}
EOF
(cd "$game" && env -u DISPLAY -u WAYLAND_DISPLAY "$seed_build/ZYT_updater" update </dev/null \
    >"$work/update.out" 2>&1) || { cat "$work/update.out" >&2; exit 1; }

seed() { # target name < bytes
    mkdir -p "$seeds/$1"
    cat >"$seeds/$1/$2"
}
seed catalogue release <"$store/versions/release"
seed autoupdate_cfg installed <"$game/autoupdate.cfg"
db_id=$(grep -o -m 1 '"database_id":"[0-9a-f]*"' "$store/versions/release" | cut -d'"' -f4)
zcat -f "$store/objects/${db_id:0:2}/$db_id" >"$work/zipdb.zip"
seed unzip zipdb <"$work/zipdb.zip"
unzip -p "$work/zipdb.zip" metadata.json | seed zipdb_metadata metadata
for part in base/common base/lang_DE maps/common; do
    name=${part//\//_}
    { printf '\000'; unzip -p "$work/zipdb.zip" "modules/$part.json"; } | seed file_list "$name"
    { printf '\007'; unzip -p "$work/zipdb.zip" "modules/$part.json"; } | seed file_list "$name-7"
done
mapfile -t ids < <(find "$store/objects" -type f -size -4k -printf '%f\n' | sort)
ids=("${ids[@]:0:6}")
body=$(printf 'object_id[]=%s&' "${ids[@]}")
body=${body%&}
printf '%s' "$body" | seed server_bulk real
{ printf '\000\377'; curl -s --data-binary "$body" "${base}zyt/objects/"; } | seed bulk_stream real
{ printf '\003\377'; curl -s --data-binary "$body" "${base}zyt/objects/"; } | seed bulk_stream real-3
for id in "${ids[@]:0:3}"; do
    { printf '\000'; cat "$store/objects/${id:0:2}/$id"; } | seed gunzip "$id"
    { printf '\005'; cat "$store/objects/${id:0:2}/$id"; } | seed gunzip "$id-5"
done
printf '\000plain text' | seed gunzip plain
printf '1.2\n1.0\n1.2\n1.2.5\n1.20' | seed version_choice prefix
printf 'beta:2\n1.0\n2.0.1\n2' | seed version_choice branch
printf 'release' | seed version_choice name
printf '1.2' | seed version_number short
printf '65535.0.65536.1' | seed version_number limits
printf '1.2.3.4.5' | seed version_number five
# Every committed corpus file seeds its target too.
for t in "${all[@]}"; do
    mkdir -p "$seeds/$t"
    [ -d "$root/tests/fuzz/corpus/$t" ] && cp "$root/tests/fuzz/corpus/$t"/* "$seeds/$t/" 2>/dev/null || true
done
stop_server

# --- fuzzing, one target at a time -------------------------------------------
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
table=$work/table.txt
printf '%-16s %12s %8s %s\n' target executions seconds findings >"$table"
for t in "${targets[@]}"; do
    step "Fuzzing $t (${seconds}s or $runs executions)"
    out=$work/$t
    mkdir -p "$out/corpus" "$work/crashes/$t"
    start=$(date +%s)
    # In this process (no -jobs): its statistics then land in log.txt.
    nice -n 19 "$build/tests/fuzz/fuzz_$t" "$out/corpus" "$seeds/$t" \
        -max_total_time="$seconds" -runs="$runs" -max_len=65536 -timeout=60 -rss_limit_mb=2048 \
        -artifact_prefix="$work/crashes/$t/" -print_final_stats=1 >"$out/log.txt" 2>&1 || true
    took=$(($(date +%s) - start))
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log.txt" | grep -o '[0-9]*$' || true)
    # slow-unit-* files are only the slowest inputs seen, not findings.
    findings=$(find "$work/crashes/$t" -type f ! -name 'slow-unit-*' | wc -l)
    # Minimise into the committed corpus: the seeds first, then what was found;
    # edges only (no hit counts), which keeps it to tens of files.
    corpus=$root/tests/fuzz/corpus/$t
    rm -rf "$corpus.new"
    mkdir -p "$corpus.new"
    nice -n 19 "$build/tests/fuzz/fuzz_$t" -merge=1 -use_counters=0 -max_len=8192 \
        "$corpus.new" "$seeds/$t" "$out/corpus" >>"$out/log.txt" 2>&1
    find "$work/crashes/$t" -type f ! -name 'slow-unit-*' -exec cp {} "$corpus.new/" \;
    # Inputs named by hand (a fixed finding's case) stay whatever the merge says.
    [ -d "$corpus" ] && find "$corpus" -maxdepth 1 -type f ! -regex '.*/[0-9a-f]\{40\}' \
        -exec cp {} "$corpus.new/" \;
    rm -rf "$corpus" && mv "$corpus.new" "$corpus"
    printf '%-16s %12s %8s %s\n' "$t" "${execs:-?}" "$took" "$findings" >>"$table"
done
step "Results (crashing inputs in $work/crashes)"
cat "$table"
