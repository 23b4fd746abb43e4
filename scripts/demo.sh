#!/usr/bin/env bash
# Installs what is needed, builds the library and the kelvio tool, and runs the
# demo: a rendered sample scene tone mapped and colour graded into out/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)" --target kelvio kelvio_demo
./build/examples/kelvio_demo
examples/tonemap_demo.sh ./build/apps/kelvio/kelvio out/demo
