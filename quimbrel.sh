#!/usr/bin/env bash
# Sets up, builds and runs Quimbrel on Debian 12.
#   ./quimbrel.sh run    install what is missing, build, start the program
#   ./quimbrel.sh test   install what is missing, build, run every test
#   ./quimbrel.sh build  install what is missing, build
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make qt6-base-dev libgtest-dev libbenchmark-dev)
build_dir=${QUIMBREL_BUILD_DIR:-build}
jobs=$(nproc)

install_missing() {
    local missing=()
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$build_dir" -j "$jobs"
}

case "${1:-}" in
run)
    install_missing
    build
    exec "$build_dir/src/app/quimbrel"
    ;;
test)
    install_missing
    build
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
    ;;
build)
    install_missing
    build
    ;;
*)
    echo "usage: $0 run|test|build" >&2
    exit 2
    ;;
esac
