#!/usr/bin/env bash
# Installs what is missing, builds Velotab Browser and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOTAB_BUILD_TESTS=OFF -DVELOTAB_BUILD_BENCH=OFF >/dev/null
cmake --build build --target velotab-browser
exec ./build/velotab-browser
