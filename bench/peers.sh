#!/usr/bin/env bash
# The whole speed table in one run: every bench_* program of a build folder,
# each against its peer on the same content on 127.0.0.1, collected from
# their FIGURE lines into one table (figure, ours, peer, ratio, goal, met),
# printed at the end and written to table.md in the work folder.
#
# Usage: bench/peers.sh [--small] [--keep] [work-dir]
#   --small  short forms (about a minute for the release figures)
#   --keep   leave the benchmarks' data in work-dir/run
#   work-dir default ${TMPDIR:-/tmp}/zyt-bench-peers; its run/ folder is wiped
# Environment: ZYT_BENCH_BUILD (build folder, default build/main; its
# programs are built first when it is configured), JOBS (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${ZYT_BENCH_BUILD:-$root/build/main}")
jobs=${JOBS:-2}
small="" keep="" work=""
for a in "$@"; do
    case $a in
    --small) small=--small ;;
    --keep) keep=1 ;;
    -*) echo "unknown option $a" >&2; exit 2 ;;
    *) work=$a ;;
    esac
done
work=$(realpath -m "${work:-${TMPDIR:-/tmp}/zyt-bench-peers}")
case $work in / | "$HOME" | "$root" | "$build") echo "refusing to use $work" >&2; exit 1 ;; esac

if [ -f "$build/CMakeCache.txt" ]; then
    targets="ZYT_updater zyt_publish zyt_server"
    for f in "$root"/bench/*.cpp; do targets="$targets bench_$(basename "$f" .cpp)"; done
    # shellcheck disable=SC2086
    cmake --build "$build" -j "$jobs" --target $targets >"$build/peers-build.log" 2>&1 ||
        echo "warning: the build failed (see $build/peers-build.log); measuring what is built" >&2
fi
[ -x "$build/bench/bench_update" ] || { echo "no $build/bench/bench_update" >&2; exit 1; }
for peer in rsync aria2c; do
    command -v "$peer" >/dev/null || { echo "$peer is missing (scripts/deps.sh)" >&2; exit 1; }
done

# The full form writes a few GB: about 4 times the release, and more for the
# other benchmarks' files.
need_gb=$([ -n "$small" ] && echo 2 || echo 12)
mkdir -p "$work"
free_gb=$(df -P -BG "$work" | awk 'NR == 2 { sub("G", "", $4); print $4 }')
echo "work folder $work: ${free_gb} GB free, about ${need_gb} GB needed"
[ "$free_gb" -ge "$need_gb" ] || { echo "not enough free space" >&2; exit 1; }
rm -rf "$work/run" "$work"/*.out "$work/figures.txt"
mkdir -p "$work/run"

limit=$([ -n "$small" ] && echo 600 || echo 7200)
# The release figures take the longest: on a busy machine, several times a minute.
release_limit=$([ -n "$small" ] && echo 2400 || echo 14400)
failed=0
# Runs one benchmark in a folder of its own (its temporary files land there
# too) and keeps its FIGURE lines; a benchmark that fails or is missing leaves
# a line saying so.
measure() { # label program args...
    local label=$1 program=$build/bench/$2
    shift 2
    if [ ! -x "$program" ]; then
        echo "MISSING $label not built" >>"$work/figures.txt"
        return
    fi
    if [ -n "$small" ] && ! grep -aq -- '--small' "$program"; then
        echo "MISSING $label has no --small form" >>"$work/figures.txt"
        return
    fi
    printf '\n== %s\n' "$label"
    mkdir -p "$work/run/$label"
    local rc=0
    local seconds=$limit
    [ "$label" = release ] && seconds=$release_limit
    (cd "$work/run/$label" && TMPDIR=$work/run/$label timeout "$seconds" "$program" $small "$@") \
        >"$work/$label.out" 2>&1 || rc=$?
    grep -v '^FIGURE ' "$work/$label.out" | tail -n 20 || true
    if [ "$rc" -ne 0 ]; then
        echo "FAILED $label exit $rc (see $work/$label.out)" >>"$work/figures.txt"
        failed=1
    elif ! grep -q '^FIGURE ' "$work/$label.out"; then
        echo "MISSING $label printed no FIGURE line" >>"$work/figures.txt"
    fi
    grep '^FIGURE ' "$work/$label.out" >>"$work/figures.txt" || true
}

measure release bench_update ${keep:+--keep} "$work/run/release/work"
measure http_download bench_http_download
measure gunzip bench_gunzip
measure check_install bench_check_install
# The repair-hashing benchmark, under whichever name it is built.
hashing=
for b in "$build"/bench/bench_*; do
    case $(basename "$b") in
    # bench_sha256 is a figure of its own, not of the table.
    bench_update | bench_http_download | bench_gunzip | bench_check_install | bench_sha256) ;;
    *) [ -x "$b" ] && hashing="$hashing $(basename "$b")" ;;
    esac
done
[ -n "$hashing" ] || echo "MISSING repair_hashing not built" >>"$work/figures.txt"
for b in $hashing; do measure "${b#bench_}" "$b"; done

table() {
    echo "| figure | ours | peer | ratio | goal | met |"
    echo "|---|---|---|---|---|---|"
    awk '
    $1 == "FIGURE" {
        delete f
        for (i = 3; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = substr($i, length(kv[1]) + 2) }
        u = f["unit"]
        peer = (f["peer"] + 0 == 0) ? "—" : f["peer"] " " u
        printf "| %s | %s %s | %s | %s | %s | %s |\n", $2, f["ours"], u, peer, f["ratio"], f["goal"], f["met"]
        next
    }
    $1 == "MISSING" { $1 = ""; printf "| %s | not measured | | | | |\n", substr($0, 2); next }
    $1 == "FAILED" { $1 = ""; printf "| %s | failed | | | | |\n", substr($0, 2) }
    ' "$work/figures.txt"
}
printf '\n== The table (%s form, %s)\n' "$([ -n "$small" ] && echo short || echo full)" "$(date -u '+%F %R UTC')"
table | tee "$work/table.md"
echo "(also in $work/table.md; the programs' output in $work/*.out)"
[ -n "$keep" ] || rm -rf "$work/run"
exit "$failed"
