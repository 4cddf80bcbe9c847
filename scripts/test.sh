#!/usr/bin/env bash
# Checks the layers and the formatting, then builds and runs every test: the normal build with
# warnings as errors, the clang build with warnings as errors, the same tests under
# ASan+UBSan, the thread tests under TSan, and a bounded run of every fuzz target.
# KORBEX_FUZZ_SECONDS sets how long the fuzz targets run together (default 660), shared evenly.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
JOBS=$(nproc)
FUZZ_SECONDS=${KORBEX_FUZZ_SECONDS:-660}
export QT_QPA_PLATFORM=offscreen

step() { printf '\n==== %s (%s)\n' "$1" "$(date +%T)"; }

step "layers and formatting"
# Protocols, the traffic log, the widgets and the common layer never reach up into the program.
if grep -rnE '#include "app/' core widgets log protocols; then
    echo "a lower layer includes from app/"; exit 1
fi
# System headers only in the two seams that have a Windows form (the program's termination
# requests and the tests' own system calls), and in the turnaround bench, which drives
# pseudo-terminals and so runs on Linux only.
if git ls-files '*.cpp' '*.h' |
    grep -vE '^(app/TerminationRequests|tests/support/OsTestTools|bench/turnaround/TurnaroundBench)\.' |
    xargs grep -nE '#include <(unistd|signal|fcntl|spawn|termios|pty|poll)\.h>|#include <(sys|arpa|netinet)/'; then
    echo "a POSIX header outside the platform seams"; exit 1
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

step "build (warnings as errors)"
# Optimised without debug information: a third less build time, and CI needs no debugger.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DKORBEX_WERROR=ON
cmake --build build/release -j"$JOBS"
step "tests"
ctest --test-dir build/release --output-on-failure -j"$JOBS" --timeout 600

step "build with clang (warnings as errors)"
CC=clang CXX=clang++ cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DKORBEX_WERROR=ON
cmake --build build/clang -j"$JOBS"

step "build under ASan+UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORBEX_WERROR=ON -DKORBEX_SANITIZE=address
cmake --build build/asan -j"$JOBS"
step "tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j"$JOBS" --timeout 900

step "thread tests under TSan"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORBEX_WERROR=ON \
    -DKORBEX_SANITIZE=thread -DKORBEX_CORE_ONLY=ON
cmake --build build/tsan -j"$JOBS"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j"$JOBS" -L threads

step "Windows: the Qt-free layers cross-compiled with MinGW-w64, their unit tests under wine"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKORBEX_WERROR=ON
cmake --build build/windows -j"$JOBS"
# wine makes its prefix and starts its server on first use: do that once, before the tests start
# side by side, or the first of them race each other for it.
export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows/wineprefix"
WINE=$(grep -E '^KORBEX_WINE:' build/windows/CMakeCache.txt | cut -d= -f2)
"$WINE" wineboot --init
"$(dirname "$WINE")/wineserver" -w
ctest --test-dir build/windows --output-on-failure -j"$JOBS" -LE e2e --timeout 600

# Every corpus folder names its target. The master-level targets drive the masters with Qt, so
# this build has Qt; only the targets are built (the tests and the program are not fuzzed).
CORPORA=(fuzz/corpus/*/)
TARGETS=()
for f in "${CORPORA[@]}"; do TARGETS+=("$(basename "$f")"); done
PER_TARGET=$((FUZZ_SECONDS / ${#TARGETS[@]}))
[ "$PER_TARGET" -ge 10 ] || PER_TARGET=10
step "fuzz targets (${FUZZ_SECONDS} s in all, ${PER_TARGET} s each)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORBEX_FUZZ=ON
cmake --build build/fuzz -j"$JOBS" --target "${TARGETS[@]}"
for f in "${CORPORA[@]}"; do
    name=$(basename "$f")
    bin=$(find build/fuzz/fuzz -type f -name "$name" -perm -u+x | head -n 1)
    [ -n "$bin" ] || { echo "no fuzz target for corpus $name"; exit 1; }
    work=$(mktemp -d)
    echo "-- $name"
    # Any sanitizer report fails the step, also one that did not end the run.
    if ! (cd "$work" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$OLDPWD/$bin" \
        -max_total_time="$PER_TARGET" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$work" "$OLDPWD/$f" >"$work/fuzz.log" 2>&1); then
        tail -n 60 "$work/fuzz.log"
        echo "fuzz target $name failed"
        exit 1
    fi
    tail -n 12 "$work/fuzz.log"
    if grep -q -E 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|SUMMARY: [A-Za-z]*Sanitizer' "$work/fuzz.log"; then
        grep -E -A20 'runtime error:|ERROR: [A-Za-z]*Sanitizer' "$work/fuzz.log" | head -n 60
        echo "fuzz target $name: sanitizer report"
        exit 1
    fi
    rm -rf "$work"
done
step "all tests passed"
