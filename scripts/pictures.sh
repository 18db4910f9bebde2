#!/usr/bin/env bash
# Remakes the pictures in docs/: the panels drawn offscreen by the program's
# own renderer, with the sample database opened through "Find", and the
# "Find" dialog with its recent files.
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
mkdir -p "$place/rides" "$place/archive"
cp "$build/sample.db3" "$place/sample.db3"
# The "Find" dialog shows the recent files of settings of its own, never the
# user's: two opened before in other folders, then the sample.
settings="$(mktemp -d "${TMPDIR:-/tmp}/velotab-pictures-XXXXXX")"
trap 'rm -rf "$settings"' EXIT
cp "$build/sample.db3" "$place/rides/2026.db3"
cp "$build/sample.db3" "$place/archive/club-2025.db3"
mkdir -p "$settings/velotab-browser"
printf '[General]\nrecentFiles=%s, %s\n' "$place/rides/2026.db3" "$place/archive/club-2025.db3" \
  > "$settings/velotab-browser/velotab-browser.conf"
mkdir -p docs
XDG_CONFIG_HOME="$settings" QT_QPA_PLATFORM=offscreen "$build/velotab-render-panels" --find docs "$place/sample.db3" \
  riders "SELECT * FROM ride_summary" en 2
