#!/usr/bin/env bash
# The accessible tree walked idle and during a long query (a11y_walk.py), on
# a display and a D-Bus session of its own: Xvfb and the xcb platform, since
# Qt's AT-SPI bridge does not come up on the offscreen platform.
#   tests/probes/a11y_walk.sh BROWSER [a11y_walk.py's options]
# Needs what `scripts/deps.sh a11y` installs. Debian's python3 is named in
# full: gi and Atspi are its packages, not another interpreter's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 BROWSER [options]" >&2; exit 2; }
runtime="$(mktemp -d "${TMPDIR:-/tmp}/velotab-a11y-run-XXXXXX")"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
# The files it opens stay out of the user's recent files.
export XDG_CONFIG_HOME="$runtime/config"
# The bus daemons' own chatter (activations, the fd limit a container
# refuses) goes to a log, shown when the probe fails to do its work.
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$here/a11y_walk.py" "$@" 2> "$runtime/bus.log" || status=$?
if [ "$status" -ge 2 ]; then
  cat "$runtime/bus.log" >&2
fi
exit "$status"
