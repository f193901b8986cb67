#!/usr/bin/env bash
# Sets up, builds and runs Quimbrel on Debian 12.
#   ./quimbrel.sh run    install what is missing, build, start the program
#   ./quimbrel.sh test   install what is missing, build, run clang-tidy and every test
#   ./quimbrel.sh build  install what is missing, build
#   ./quimbrel.sh sanitize       every test again, built with ASan and UBSan (build-asan)
#   ./quimbrel.sh fuzz [SECONDS] the libFuzzer targets, built with clang (build-fuzz), each run
#                                SECONDS (default 60) on a seed corpus
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make qt6-base-dev libgtest-dev libbenchmark-dev clang-tidy)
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

fuzz() {
    local seconds=${1:-60}
    install_missing clang libclang-rt-14-dev
    build_dir=build-fuzz
    CXX=clang++ build -DQUIMBREL_FUZZ=ON -DQUIMBREL_GUI=OFF -DQUIMBREL_BENCH=OFF -DQUIMBREL_TESTS=OFF
    local suite=../shared/bmpsuite
    for target in "$build_dir"/fuzz/fuzz_*; do
        [ -f "$target" ] && [ -x "$target" ] || continue
        local name corpus
        name=$(basename "$target")
        # libFuzzer writes into its corpus folder: seed a scratch copy.
        corpus="$build_dir/corpus/$name"
        rm -rf "$corpus" && mkdir -p "$corpus"
        if [ "$name" = fuzz_load ]; then
            [ -d "$suite" ] && find "$suite" -name '*.bmp' -exec cp {} "$corpus/" \;
            [ -d samples ] && find samples -name '*.bmp' -exec cp {} "$corpus/" \;
        fi
        [ -d "fuzz/seeds/$name" ] && cp "fuzz/seeds/$name"/* "$corpus/"
        echo "== $name: ${seconds}s"
        "$target" -seed=1 -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
            -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
        [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$name failed" >&2; return 1; }
    done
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
    scripts/tidy.sh "$build_dir"
    ;;
build)
    install_missing
    build
    ;;
sanitize)
    install_missing
    build_dir=build-asan
    build -DQUIMBREL_SANITIZE=ON -DQUIMBREL_BENCH=OFF
    QT_QPA_PLATFORM=offscreen UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
        ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
    ;;
fuzz)
    fuzz "${2:-60}"
    ;;
*)
    echo "usage: $0 run|test|build|sanitize|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
