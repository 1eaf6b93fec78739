#!/usr/bin/env bash
# Installs what is missing, builds KrelLite-MSN and runs every test:
#   0. clang-format in check mode over every tracked source (.clang-format), before any build,
#   1. the whole suite in a normal build (warnings are errors),
#   2. clang-tidy's checks (.clang-tidy) over the libraries' and the program's sources,
#   3. the whole suite under AddressSanitizer with UndefinedBehaviorSanitizer,
#   4. the threading tests under ThreadSanitizer,
#   5. the fuzz targets for a bounded time.
# Build folders: build/, build-asan/, build-tsan/, build-fuzz/ at the top of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/krel-ccache}
export CTEST_OUTPUT_ON_FAILURE=1
# Tests never touch the user's own files: each test makes its own KREL_HOME,
# and this one catches anything that forgets to.
export KREL_HOME=$(mktemp -d /tmp/krel-test-home.XXXXXX)
# Nor the desktop's folders: what the program writes there (its log-in start entry) stays here.
export XDG_CONFIG_HOME=$KREL_HOME/xdg-config XDG_DATA_HOME=$KREL_HOME/xdg-data

configure() { # dir, extra cmake args...
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKREL_WERROR=ON "$@" >/dev/null
}
configure_and_build() { # dir, extra cmake args...
    configure "$@"
    cmake --build "$root/$1" -j "$jobs"
}

# Each step's heading says how long the run has taken so far.
step() { printf '\n=== %s (at %dm%02ds) ===\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

# Work that only reads (clang-tidy) or only compiles (the ThreadSanitizer and fuzz trees) runs in
# the background at the lowest priority from the end of the normal build on: it takes what the
# suites and the AddressSanitizer build leave idle (the suites wait on servers and time limits),
# so the tests keep their pace. Whatever runs in the background ends with the script.
background=()
trap 'for p in "${background[@]}"; do kill -- "$p" 2>/dev/null || true; done; rm -rf "$KREL_HOME"' EXIT

# A formatting slip fails the run at once, before the long builds: every tracked .cpp and .h
# is checked against .clang-format (clang-format 14, from install-deps.sh), and the files that
# differ are named with the command that formats them.
step "formatting (clang-format)"
format_status=0
format_report=$(git ls-files -z '*.cpp' '*.h' |
    xargs -0 -r -P "$jobs" -n 32 clang-format --dry-run --Werror 2>&1) || format_status=$?
mapfile -t unformatted < <(sed -nE \
    's/^(.+):[0-9]+:[0-9]+: (warning|error): code should be clang-formatted.*/\1/p' \
    <<<"$format_report" | sort -u)
if ((${#unformatted[@]})); then
    echo "formatting: ${#unformatted[@]} file(s) differ from .clang-format:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "formatting: clang-format -i ${unformatted[*]}" >&2
    exit 1
elif ((format_status != 0)); then
    echo "formatting: clang-format did not run through (status $format_status):" >&2
    tail -n 20 <<<"$format_report" >&2
    exit 1
fi
echo "formatting: $(git ls-files '*.cpp' '*.h' | wc -l) sources as .clang-format says"

step "normal build"
configure_and_build build

# clang-tidy's checks (bug-prone, performance and CERT) over the normal build's sources.
nice -n 19 run-clang-tidy -p build -j "$jobs" -quiet \
    "$root/(platform|foundation|crypto|session|msn|uikit|gui|gui/(mainwindow|keylist|connections|questions|shared|settings|keygen|update)|setupguide|pkikeyring|app)/[A-Za-z0-9]+\.cpp\$" \
    >build/clang-tidy.log 2>&1 &
tidy=$!
background+=("$tidy")

# The ThreadSanitizer tree (only the threading test programs and what they start), then the
# fuzz tree.
configure build-tsan -DKREL_SANITIZE=thread -DKREL_BENCH=OFF
fuzzing=0
[[ -f fuzz/CMakeLists.txt ]] && fuzzing=1
(
    nice -n 19 cmake --build "$root/build-tsan" -j "$jobs" --target krel_tsan_tests
    if ((fuzzing)); then
        CXX=clang++ configure build-fuzz -DKREL_FUZZ=ON -DKREL_BENCH=OFF
        nice -n 19 cmake --build "$root/build-fuzz" -j "$jobs"
    fi
) >build/background-builds.log 2>&1 &
builds=$!
background+=("$builds")

step "normal suite"
(cd build && ctest -j "$jobs" --timeout 300)

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_and_build build-asan -DKREL_SANITIZE=address -DKREL_BENCH=OFF

step "AddressSanitizer + UndefinedBehaviorSanitizer suite"
# intercept_tls_get_addr=0: the leak check's own record of the dynamic loader's thread-local
# blocks (GnuTLS's, loaded on first use) can hold a block that is no longer there, and the check
# then dies reading it after a test has passed. Without that record the check still finds those
# blocks, from the loader's table of them, which it scans as allocated memory.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
    UBSAN_OPTIONS=print_stacktrace=1 ctest -j "$jobs" --timeout 600)

step "clang-tidy's findings"
if ! wait "$tidy"; then
    grep -E 'warning:|error:' build/clang-tidy.log || tail -n 20 build/clang-tidy.log
    exit 1
fi

step "ThreadSanitizer suite (threading tests)"
if ! wait "$builds"; then
    tail -n 40 build/background-builds.log
    exit 1
fi
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest -j "$jobs" --timeout 600 -L tsan --no-tests=error)

if [[ -f fuzz/CMakeLists.txt ]]; then
    step "fuzz targets (bounded run)"
    # Each target runs for KREL_FUZZ_SECONDS (40 s by default) on a core of its own, as many
    # at once as there are cores: with up to twice as many targets as cores, all of them
    # together take about two targets' time. A target with a dictionary (fuzz/dict/NAME.dict:
    # its command, header and tag names) is given it. Each one's output goes to
    # build-fuzz/<target>.log; its last lines are shown, and any target that found a fault
    # fails the run.
    fuzz_one() { # target
        local name corpus status=0 dict=()
        name=$(basename "$1")
        corpus=$(mktemp -d)
        [[ -f $root/fuzz/dict/${name#fuzz_}.dict ]] && dict=(-dict="$root/fuzz/dict/${name#fuzz_}.dict")
        "$1" -max_total_time="${KREL_FUZZ_SECONDS:-40}" -rss_limit_mb=2048 "${dict[@]}" "$corpus" \
            "$root/fuzz/corpus/$name" >"build-fuzz/$name.log" 2>&1 || status=$?
        rm -rf "$corpus"
        echo "$status" >"build-fuzz/$name.status"
    }
    targets=()
    for target in build-fuzz/fuzz/fuzz_*; do
        [[ -x $target ]] && targets+=("$target")
    done
    for target in "${targets[@]}"; do
        while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
        fuzz_one "$target" &
    done
    wait
    fuzz_failed=0
    for target in "${targets[@]}"; do
        name=$(basename "$target")
        printf -- '--- %s\n' "$name"
        tail -n 3 "build-fuzz/$name.log"
        [[ $(cat "build-fuzz/$name.status") == 0 ]] || fuzz_failed=1
    done
    ((fuzz_failed == 0)) || exit 1
fi

step "all test runs passed"
