#!/usr/bin/env bash
# Runs clang-tidy, with the checks in .clang-tidy, over every source file under
# src/ that the build's compilation database lists.
#   scripts/tidy.sh [build-dir]      build-dir defaults to $QUIMBREL_BUILD_DIR or build
# Environment: CLANG_TIDY (the program), TIDY_JOBS (parallel runs, default 8).
# Exit status: 0 no findings, 1 findings (or a file clang-tidy could not parse),
# 2 the tools or the build directory are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${1:-${QUIMBREL_BUILD_DIR:-build}}
jobs=${TIDY_JOBS:-8}
start=$(date +%s%N)

elapsed() {
    local now
    now=$(date +%s%N)
    printf '%d.%02d s' $(((now - start) / 1000000000)) $(((now - start) / 10000000 % 100))
}

tidy=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy || true)}
if [ -z "$tidy" ]; then
    echo "tidy.sh: error: clang-tidy not found (install clang-tidy or set CLANG_TIDY)" >&2
    exit 2
fi

db=$build_dir/compile_commands.json
if [ ! -f "$db" ]; then
    echo "tidy.sh: no $db yet, configuring $build_dir"
    cmake -S . -B "$build_dir" >/dev/null
fi
if [ ! -f "$db" ]; then
    echo "tidy.sh: error: $db was not written (is CMAKE_EXPORT_COMPILE_COMMANDS on?)" >&2
    exit 2
fi

# Files that include Qt's generated headers (moc, uic) can only be parsed once
# those exist: run the code generators of the targets under src/, not the build
# (a Makefile build runs a target without its dependencies as <target>/fast).
build_abs=$(cd "$build_dir" && pwd)
mapfile -t autogen < <(sed -n "s|^ *\"file\": \"$build_abs/src/\(.*/\)\{0,1\}\([A-Za-z0-9_.-]*_autogen\)/mocs_compilation\.cpp\",\{0,1\}\$|\2|p" "$db" | sort -u)
suffix=
[ -f "$build_dir/Makefile" ] && suffix=/fast
for t in "${autogen[@]}"; do
    if ! cmake --build "$build_dir" --target "$t$suffix" >/dev/null 2>&1; then
        echo "tidy.sh: warning: generating Qt headers for ${t%_autogen} failed; its files may not parse" >&2
    fi
done

# CMake writes one "file" entry per line.
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" |
    grep "^$root/src/" | sort -u)
if [ ${#files[@]} -eq 0 ]; then
    echo "tidy.sh: error: $db lists no file under src/" >&2
    exit 2
fi
mapfile -t unlisted < <(comm -23 <(find "$root/src" -name '*.cpp' | sort) \
    <(printf '%s\n' "${files[@]}"))
for f in "${unlisted[@]}"; do
    [ -n "$f" ] && echo "tidy.sh: skipped ${f#"$root"/} (not in $db: disabled in this configuration)"
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One output file per source file; a parse failure counts as a finding.
check_one() {
    local tidy=$1 build_dir=$2 out=$3 file=$4 log
    log=$out/$(printf '%s' "$file" | tr '/' '_').log
    if ! "$tidy" -p "$build_dir" --quiet --extra-arg=-Wno-unknown-warning-option "$file" \
        >"$log" 2>&1; then
        echo "$file: error: clang-tidy failed on this file" >>"$log"
    fi
}
export -f check_one
printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$jobs" bash -c 'check_one "$@"' _ "$tidy" "$build_dir" "$out"

# A finding in a header shows up once per file that includes it: count it once.
findings=$(cat "$out"/*.log | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):|: error: clang-tidy failed' |
    sort -u || true)
if [ -n "$findings" ]; then
    # Each finding with its notes, once.
    cat "$out"/*.log | awk '
        function flush() {
            if (block != "" && !(key in seen)) { seen[key] = 1; printf "%s", block }
            block = ""
        }
        /^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$/ { next }
        /^[^ ].*:[0-9]+:[0-9]+: (warning|error):/ { flush(); key = $0 }
        { block = block $0 "\n" }
        END { flush() }'
    count=$(printf '%s\n' "$findings" | wc -l)
    echo "tidy.sh: $count finding(s) in ${#files[@]} file(s), $(elapsed)"
    exit 1
fi
echo "tidy.sh: no findings in ${#files[@]} file(s), $(elapsed)"
