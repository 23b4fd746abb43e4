#!/usr/bin/env bash
# Installs what is needed, builds the library and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DKELVIO_BUILD_TESTS=OFF -DKELVIO_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target kelvio_demo
./build/examples/kelvio_demo
