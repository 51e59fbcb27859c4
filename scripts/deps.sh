#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Safe to run again: does nothing (quietly) when all is present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libsqlite3-dev libcurl4-openssl-dev zlib1g-dev libminizip-dev libyajl-dev
    libgtk-3-dev libmicrohttpd-dev libgtest-dev googletest
    clang-format openssl gzip coreutils findutils sqlite3 xvfb xauth
    libsodium-dev libisal-dev
    xdotool imagemagick x11-utils
    rsync aria2 curl isal procps time strace e2fsprogs
    ccache
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
