#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, headless.
#   BUILD_DIR (default build-test), WERROR (default ON), SANITIZE (default OFF)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
build="${BUILD_DIR:-build-test}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELOTAB_WERROR="${WERROR:-ON}" -DVELOTAB_SANITIZE="${SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
