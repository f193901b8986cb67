#!/usr/bin/env bash
# Sets up, builds and runs Quimbrel on Debian 12. Run it as yourself: only the
# package installation needs root, and the script asks for it (sudo) itself.
#   ./quimbrel.sh run    install what is missing, build the program, start it
#   ./quimbrel.sh test   install what is missing, build everything, run every test and clang-tidy
#   ./quimbrel.sh build  install what is missing, build everything
#   ./quimbrel.sh clang          every test again, a Debug build with clang++ (build-clang)
#   ./quimbrel.sh sanitize       every test again, built with ASan and UBSan (build-asan)
#   ./quimbrel.sh threads        the tests without a window, built with TSan (build-tsan)
#   ./quimbrel.sh portable       every test again, a Release build with QUIMBREL_NO_SIMD
#                                (build-portable), then a check that its objects hold no
#                                SSSE3, SSE4, POPCNT or AVX instruction
#   ./quimbrel.sh fuzz [SECONDS] the libFuzzer targets, built with clang (build-fuzz), each run
#                                SECONDS (default 60) on its seed corpus
# QUIMBREL_BUILD_DIR overrides the build folder of run, test and build (default build),
# QUIMBREL_JOBS the number of parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")"

# Everything the builds, the tests and the tools of this tree use.
packages=(
    cmake g++ make clang clang-tidy libclang-rt-14-dev
    qt6-base-dev qt6-svg-dev libgtest-dev libbenchmark-dev libtiff-dev poppler-utils
    pybind11-dev python3-dev python3-numpy python3-pytest python3-dask python3-distributed
    python3-pandas python3-pil python3-pip python3-venv python3-setuptools
    xvfb xauth x11-utils dbus-daemon dbus-x11 at-spi2-core python3-pyatspi
)
build_dir=${QUIMBREL_BUILD_DIR:-build}
jobs=${QUIMBREL_JOBS:-$(nproc)}

# Installs the packages that are missing. Only apt-get runs as root: directly
# when this script is root, else through sudo, after saying so.
install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "quimbrel.sh: missing packages: ${missing[*]}"
    local root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "quimbrel.sh: installing them needs root, and sudo is not installed;" >&2
            echo "  as root, run: apt-get install ${missing[*]}" >&2
            echo "  then run this command again as yourself." >&2
            exit 1
        fi
        echo "quimbrel.sh: installing them with 'sudo apt-get' (sudo may ask for your password)"
        root=(sudo)
    fi
    "${root[@]}" apt-get update
    "${root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

configure() {
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# Arguments, if any, are a command that runs ctest (setarch, say).
run_tests() {
    QT_QPA_PLATFORM=offscreen "$@" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
}

# Fails when an object file under the given folders holds an instruction
# beyond the x86-64 baseline (SSE2): SSSE3, SSE4, POPCNT/LZCNT, or any
# VEX-encoded (AVX) one. tzcnt is not looked for: on processors without it
# the same bytes run as bsf, and compilers emit them for the baseline.
check_no_simd() {
    local found=0 object hits
    local beyond='^(popcnt|lzcnt|pshufb|palignr|phaddw|phaddd|phaddsw|phsubw|phsubd|phsubsw|pmaddubsw|pmulhrsw|pabsb|pabsw|pabsd|psignb|psignw|psignd|pblendvb|blendvp[sd]|blendp[sd]|pblendw|ptest|pmins[bd]|pmaxs[bd]|pminu[wd]|pmaxu[wd]|pmulld|pmovzx[a-z]*|pmovsx[a-z]*|pextr[bdq]|pinsr[bdq]|packusdw|pcmpeqq|pcmpgtq|pcmp[ei]str[im]|crc32[a-z]*|dpp[sd]|round[ps][sd]|insertps|extractps|movntdqa|mpsadbw|phminposuw|v[a-z0-9]+)$'
    while IFS= read -r -d '' object; do
        # The mnemonic is the first word after the address; %ymm and %zmm
        # registers only come with AVX.
        hits=$(objdump -d --no-show-raw-insn "$object" |
            awk -F'\t' -v beyond="$beyond" \
                'NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ { split($2, w, " ");
                     if (w[1] ~ beyond || $2 ~ /%[yz]mm/) print "  " $2 }' | sort -u | sed -n 1,5p)
        if [ -n "$hits" ]; then
            echo "quimbrel.sh: $object holds instructions beyond SSE2:" >&2
            echo "$hits" >&2
            found=1
        fi
    done < <(find "$@" -name '*.o' -print0)
    return "$found"
}

fuzz() {
    local seconds=${1:-60}
    build_dir=build-fuzz
    CXX=clang++ configure -DQUIMBREL_FUZZ=ON -DQUIMBREL_GUI=OFF -DQUIMBREL_BENCH=OFF \
        -DQUIMBREL_TESTS=OFF
    cmake --build "$build_dir" -j "$jobs"
    local target name corpus
    for target in "$build_dir"/fuzz/fuzz_*; do
        if [ ! -f "$target" ] || [ ! -x "$target" ]; then
            continue
        fi
        name=$(basename "$target")
        # libFuzzer writes into its corpus folder: seed a scratch copy.
        corpus="$build_dir/corpus/$name"
        rm -rf "$corpus" && mkdir -p "$corpus"
        if [ "$name" = fuzz_load ] || [ "$name" = fuzz_plane ]; then
            for seeds in tests/data/bmpsuite samples; do
                if [ ! -d "$seeds" ]; then
                    echo "quimbrel.sh: the seed folder $seeds is missing" >&2
                    return 1
                fi
                find "$seeds" -name '*.bmp' -exec cp {} "$corpus/" \;
            done
        elif [ -d "fuzz/seeds/$name" ]; then
            cp "fuzz/seeds/$name"/* "$corpus/"
        else
            echo "quimbrel.sh: no seeds for $name (fuzz/seeds/$name)" >&2
            return 1
        fi
        echo "== $name: ${seconds}s"
        "$target" -seed=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
            -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
        [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$name failed" >&2; return 1; }
    done
}

case "${1:-}" in
run)
    install_missing
    configure
    # Only the program and what it links: the tests and benchmarks wait for `test`.
    cmake --build "$build_dir" -j "$jobs" --target quimbrel
    exec "$build_dir/src/app/quimbrel"
    ;;
test)
    install_missing
    configure
    cmake --build "$build_dir" -j "$jobs"
    run_tests
    scripts/tidy.sh "$build_dir"
    ;;
build)
    install_missing
    configure
    cmake --build "$build_dir" -j "$jobs"
    ;;
clang)
    install_missing
    build_dir=build-clang
    # Debug: no optimisation, so that macros and inline paths the optimiser hides
    # meet the warnings (which are errors) too.
    CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug
    cmake --build "$build_dir" -j "$jobs"
    run_tests
    ;;
sanitize)
    install_missing
    build_dir=build-asan
    # Without the Python module: an instrumented extension cannot be loaded into
    # the system's uninstrumented python3 (the ASan runtime must come first).
    configure -DQUIMBREL_SANITIZE=ON -DQUIMBREL_BENCH=OFF -DQUIMBREL_PYTHON=OFF
    cmake --build "$build_dir" -j "$jobs"
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
        run_tests
    ;;
threads)
    install_missing
    build_dir=build-tsan
    # The Qt-free libraries and the command line, built with ThreadSanitizer:
    # Qt and the system's python3 are not instrumented.
    configure -DQUIMBREL_TSAN=ON -DQUIMBREL_GUI=OFF -DQUIMBREL_BENCH=OFF -DQUIMBREL_PYTHON=OFF
    cmake --build "$build_dir" -j "$jobs"
    # ThreadSanitizer's runtime cannot map its shadow under the widest address
    # randomisation some kernels use; the tests run without randomisation
    # where the system allows that.
    norandom=()
    if setarch "$(uname -m)" -R true 2>/dev/null; then
        norandom=(setarch "$(uname -m)" -R)
    fi
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests "${norandom[@]}"
    ;;
portable)
    install_missing
    build_dir=build-portable
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQUIMBREL_NO_SIMD=ON -DQUIMBREL_GUI=ON \
        -DQUIMBREL_BENCH=OFF
    cmake --build "$build_dir" -j "$jobs"
    run_tests
    # The project's own objects: the layers, the programs and the module.
    objects=("$build_dir/src")
    [ -d "$build_dir/python" ] && objects+=("$build_dir/python")
    check_no_simd "${objects[@]}"
    echo "quimbrel.sh: no instruction beyond SSE2 in ${objects[*]}"
    ;;
fuzz)
    install_missing
    fuzz "${2:-60}"
    ;;
*)
    echo "usage: $0 run|test|build|clang|sanitize|threads|portable|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
