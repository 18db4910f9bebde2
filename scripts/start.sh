#!/usr/bin/env bash
# Installs what is missing, builds Velotab Browser and the sample database,
# and starts it. Arguments go to the program (a database file to open).
set -euo pipefail
# A file named from elsewhere stays the same file after the cd below.
args=()
for arg in "$@"; do
  case "$arg" in
    -*) args+=("$arg") ;;
    *) args+=("$(realpath -m -- "$arg")") ;;
  esac
done
cd "$(dirname "$0")/.."
# The program is a desktop window: without a display Qt can only abort, and
# only after the whole build. Say so first.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "start.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty): run it in a desktop session, under Xvfb (xvfb-run scripts/start.sh), or with QT_QPA_PLATFORM=offscreen (nothing is shown)" >&2
  exit 1
fi
bash scripts/deps.sh run
# The README's later sections build the tests and the benchmark in the same
# folder, so no option is set here that would stay in its cache; only what
# "cmake --install" and cpack take is built: the program, the sample database
# and the manual page.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velotab-browser velotab-sample-db velotab-manpage
exec ./build/velotab-browser ${args[@]+"${args[@]}"}
