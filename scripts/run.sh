#!/usr/bin/env bash
# Builds the program and starts it. The build folder and its configuration are those of the
# test command's first build, so that either command reuses what the other has built.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKORBEX_WERROR=ON >/dev/null
cmake --build build/release --target korbex -j"$(nproc)"
exec build/release/app/korbex "$@"
