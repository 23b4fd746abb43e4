#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the test suite.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  extra=(-DKELVIO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVIO_BUILD_BENCH=OFF)
  # The OpenCL run time keeps a few allocations until exit; address and
  # undefined-behaviour errors stay fatal.
  export ASAN_OPTIONS=detect_leaks=0
fi
cmake -S . -B "$build" "${extra[@]}"
cmake --build "$build" -j"$(nproc)"
# Compiled kernels are cached per run; PoCL keeps its own cache in the home directory.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
