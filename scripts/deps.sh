#!/usr/bin/env bash
# Installs the Debian packages that the build needs and that are missing.
#   scripts/deps.sh [run|test|fuzz|package|a11y]
#     run:     to build and start; GoogleTest too, since a plain configure
#              builds the tests
#     test:    also what the tests compare against (the sqlite3 shell) and
#              the checkers of the desktop entry and the AppStream metadata
#     fuzz:    also clang and its fuzzing runtime
#     package: also what dpkg-buildpackage needs for debian/ (debhelper and
#              the tools of build-essential) and lintian to check its package
#     a11y:    also what tests/probes/a11y_walk.sh walks the accessible tree
#              with: a virtual X display (Qt's AT-SPI bridge needs the xcb
#              platform), a D-Bus session, the accessibility bus and its
#              registry, and Python's AT-SPI client
# Uses apt-get as root, or through sudo for another user.
set -euo pipefail

what="${1:-run}"
packages=(cmake ninja-build g++ qt6-base-dev libgl-dev libsqlite3-dev libgtest-dev fonts-dejavu-core fonts-dejavu-extra)
case "$what" in
  run) ;;
  test) packages+=(sqlite3 desktop-file-utils appstream) ;;
  fuzz) packages+=(sqlite3 clang libclang-rt-14-dev) ;;
  package) packages+=(sqlite3 build-essential debhelper dpkg-dev lintian) ;;
  a11y) packages+=(xvfb xauth dbus-daemon at-spi2-core python3 python3-gi gir1.2-atspi-2.0) ;;
  *) echo "usage: scripts/deps.sh [run|test|fuzz|package|a11y]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
# Given to apt-get through env: sudo does not pass the environment on.
# Without a pty dpkg writes no progress counter, whose carriage returns
# make one line of hundreds of characters in a log.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 \
  --no-install-recommends "${missing[@]}"
