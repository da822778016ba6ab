#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a while (`make fuzz`).
#   fuzz/run.sh [BUILD_DIR]          (default build/fuzz)
# Settings, from the environment:
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_TARGETS   which targets (default all of them)
#   FUZZ_JOBS      parallel workers per target (default 1)
#   FUZZ_CORPUS    a folder of .xlsx packages to seed from (default
#                  ../shared/corpus beside the checkout, when it exists)
# Before fuzzing, every input kept in fuzz/regressions/<target>/ is replayed.
# The corpus each target grows is kept in BUILD_DIR/corpus/<target>, so a
# later run starts where this one stopped; what breaks a property goes to
# BUILD_DIR/artifacts/, and the run then fails.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
all_targets="archive workbook worksheet shared_strings styles drawing chart comments relationships table sheet_scan"
targets=${FUZZ_TARGETS:-$all_targets}
PATH="$here/.venv/bin:$PATH"

# ---- what the build needs: clang with libFuzzer, cmake
has_libfuzzer() {
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' |
        clang++ -fsanitize=fuzzer,address,undefined -x c++ - -o /tmp/tabrix-fuzz-probe.$$ 2>/dev/null
    local rc=$?
    rm -f /tmp/tabrix-fuzz-probe.$$
    return $rc
}
need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
if [ ${#need[@]} -eq 0 ] && ! has_libfuzzer; then need+=(libclang-rt-dev); fi
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "fuzz: installing ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >/dev/null
        # clang brings libclang-rt-dev only as a recommendation.
        apt-get install -y -qq clang libclang-rt-dev >/dev/null
    else
        echo "fuzz: missing clang with libFuzzer (Debian: apt-get install clang libclang-rt-dev)" >&2
        exit 1
    fi
    has_libfuzzer || { echo "fuzz: clang++ cannot link -fsanitize=fuzzer" >&2; exit 1; }
fi
command -v cmake >/dev/null 2>&1 || { echo "fuzz: cmake is missing (make setup-test installs it)" >&2; exit 1; }

# ---- build
gen=(); command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
CC=clang CXX=clang++ cmake -S fuzz -B "$build" "${gen[@]}" >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" 2>&1 | grep -v '^\[' || true

# ---- seeds: the test fixtures' packages (kept distilled in fuzz/seeds) and
# the shared corpus
corpus=${FUZZ_CORPUS:-$here/../shared/corpus}
python=$(command -v python3 || echo "$here/.venv/bin/python")
rm -rf "$build/seeds"
mkdir -p "$build/seeds" "$build/artifacts"
for t in $targets; do
    [ -f "fuzz/seeds/$t.zip" ] && "$python" -m zipfile -e "fuzz/seeds/$t.zip" "$build/seeds/$t"
    mkdir -p "$build/seeds/$t" "$build/corpus/$t"
done
[ -d "$corpus" ] && "$python" fuzz/make_seeds.py "$build/seeds" "$corpus"

options=(-dict=fuzz/xlsx.dict -timeout=20 -rss_limit_mb=2560 -print_final_stats=1)
failed=0

# ---- regressions: every kept input must pass
for t in $targets; do
    dir=fuzz/regressions/$t
    [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] || continue
    if ! "$build/fuzz_$t" -timeout=20 -rss_limit_mb=2560 "$dir"/* >"$build/regressions-$t.log" 2>&1; then
        echo "fuzz: $t fails a kept regression input (see $build/regressions-$t.log)" >&2
        failed=1
    fi
done

# ---- fuzzing
for t in $targets; do
    log=$build/fuzz-$t.log
    fork=(); [ "$jobs" -gt 1 ] && fork=(-fork="$jobs")
    if "$build/fuzz_$t" "${options[@]}" "${fork[@]}" -max_total_time="$seconds" \
        -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "$build/seeds/$t" >"$log" 2>&1; then
        status=ok
    else
        status=FAILED
        failed=1
    fi
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    printf 'fuzz: %-15s %-6s %s\n' "$t" "$status" "$last"
    if [ $status = FAILED ]; then
        grep -E '^==== tabrix fuzz|ERROR: |SUMMARY: |Test unit written' "$log" | head -5 >&2
    fi
done
if [ $failed -ne 0 ]; then
    echo "fuzz: failures; inputs are in $build/artifacts (keep them in fuzz/regressions/<target>/ once fixed)" >&2
    exit 1
fi
