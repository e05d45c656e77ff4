#!/usr/bin/env bash
# Screenshots of the main window, the audit window and the history window,
# taken from outside as an operator sees them: the program of a folder that
# `scripts/demo --prepare-only` made, on a private X display, driven with
# xdotool; the images are grabbed with ImageMagick's import (Debian's
# imagemagick, which the tests do not need).
#   xvfb-run -a -s "-screen 0 1400x1000x24" docs/screenshots.sh DEMO_BUILD_DIR OUT_DIR
set -euo pipefail
BUILD=$1
OUT=$2
export QT_QPA_PLATFORM=xcb
if [[ -z "${FIREBIRD_LOCK:-}" && -e /tmp/firebird && ! -w /tmp/firebird ]]; then
  export FIREBIRD_LOCK=/tmp/firebird-$(id -u)
fi
# The journal and the windows' kept sizes in folders of their own.
export XDG_DATA_HOME=$BUILD/screenshots-data
export XDG_CONFIG_HOME=$BUILD/screenshots-config
rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$OUT"

"$BUILD/bin/Tallyfix" >"$BUILD/screenshots.log" 2>&1 &
program=$!
trap 'kill -TERM $program 2>/dev/null || true' EXIT
main=$(timeout 20 xdotool search --sync --onlyvisible --classname Tallyfix | head -n 1)
xdotool windowfocus --sync "$main"

# The audit on the demo's figures as they came.
xdotool key ctrl+k
audit=$(timeout 20 xdotool search --sync --onlyvisible --name '^稽核$' | head -n 1)
sleep 3
import -window "$audit" "$OUT/audit-window.png"
xdotool windowclose "$audit" || xdotool key --window "$audit" alt+F4

# "Auto" at (592, 12) in the top panel, then the history of its run.
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 612 23 click 1
sleep 4
import -window "$main" "$OUT/main-window.png"
xdotool windowfocus --sync "$main"
xdotool key ctrl+h
history=$(timeout 20 xdotool search --sync --onlyvisible --name '^記錄$' | head -n 1)
sleep 2
import -window "$history" "$OUT/history-window.png"
