#!/usr/bin/env bash
# Remakes the pictures in docs/: the panels drawn offscreen by the program's
# own renderer, with the sample database opened through "Find".
#   BUILD_DIR (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target velotab-render-panels velotab-sample-db
# A fixed place for the copy, so that the location on the connection panel
# (and so the picture) is the same on every run.
place=/tmp/velotab
mkdir -p "$place"
cp "$build/sample.db3" "$place/sample.db3"
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build/velotab-render-panels" docs "$place/sample.db3" riders "SELECT * FROM ride_summary"
