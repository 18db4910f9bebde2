#!/usr/bin/env bash
# Installs what is missing, builds Velotab Browser and the sample database,
# and starts it. Arguments go to the program (a database file to open).
set -euo pipefail
cd "$(dirname "$0")/.."
# The program is a desktop window: without a display Qt can only abort, and
# only after the whole build. Say so first.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "start.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty): run it in a desktop session, under Xvfb (xvfb-run scripts/start.sh), or with QT_QPA_PLATFORM=offscreen (nothing is shown)" >&2
  exit 1
fi
bash scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOTAB_BUILD_TESTS=OFF -DVELOTAB_BUILD_BENCH=OFF >/dev/null
# Everything that "cmake --install" and cpack take: the program, the sample
# database and the manual page.
cmake --build build
exec ./build/velotab-browser "$@"
