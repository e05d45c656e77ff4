#!/usr/bin/env bash
# "調整" through the real program: the program of a folder prepared by
# `scripts/demo --prepare-only`, started on the X display of this session; a
# receiving bill's number is typed into its entry field and the button
# clicked with xdotool, as an operator would. Passes when the command's run
# in the change journal (a folder of its own under DEMO_BUILD_DIR, never the
# account's) has ended done, the bill's payment lines are recalculated and no
# error box is up.
#   xvfb-run -a tests/reliability/program-bill.sh DEMO_BUILD_DIR
set -euo pipefail
BUILD=$1
DB=$BUILD/demo/demo.fdb
BILL=I2024030011
export QT_QPA_PLATFORM=xcb

# isql-fb opens the database embedded as the program does, so it needs the
# lock folder the driver chooses when /tmp/firebird is closed to this account.
if [[ -z "${FIREBIRD_LOCK:-}" && -e /tmp/firebird && ! -w /tmp/firebird ]]; then
  export FIREBIRD_LOCK=/tmp/firebird-$(id -u)
fi

# The bill's payment lines and balance.
figures() {
  ISC_USER=SYSDBA isql-fb -q "$DB" <<SQL
SELECT MASTERBILLID, LINE_NO, SURPLUS, NEW_SURPLUS FROM PAY_SUB
  WHERE TRAN_BILLID = '$BILL' ORDER BY MASTERBILLID, LINE_NO;
SELECT SURPLUS FROM INSTORAGE_MASTER WHERE MASTERBILLID = '$BILL';
SQL
}

fail() { echo "program-bill: $*" >&2; exit 1; }

export XDG_DATA_HOME=$BUILD/program-bill-data
rm -rf "$XDG_DATA_HOME"
mkdir -p "$XDG_DATA_HOME"
JOURNAL=$XDG_DATA_HOME/tallyfix/journal.sqlite
# How the newest run ended ("running" while it runs; nothing before it starts).
outcome() {
  [[ -e "$JOURNAL" ]] || return 0
  sqlite3 -readonly "$JOURNAL" "SELECT outcome FROM runs ORDER BY id DESC LIMIT 1" \
    2>/dev/null || true
}

before=$(figures)
"$BUILD/bin/Tallyfix" >"$BUILD/program.log" 2>&1 &
program=$!
trap 'kill -KILL $program 2>/dev/null || true' EXIT

window=$(timeout 20 xdotool search --sync --onlyvisible --classname Tallyfix | head -n 1) \
  || fail "no window: $(cat "$BUILD/program.log")"
# In the window's top panel: the bill number's entry field at (416, 13),
# 121 x 21, and "調整" at (544, 13), 41 x 22.
# With no window manager on the display, the window is given the keyboard
# focus by hand. The window takes the click, the keys and the click in the
# order the X server sends them.
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 476 23 click 1
xdotool type --delay 30 "$BILL"
xdotool mousemove --window "$window" 564 24 click 1

# The engine opens a database for one process at a time (SuperServer
# mode): the journal tells when the command has ended, and the figures are
# read once the program has ended.
ended=""
for ((i = 0; i < 600; i++)); do
  ended=$(outcome)
  [[ -n "$ended" && "$ended" != running ]] && break
  kill -0 "$program" 2>/dev/null || fail "the program ended: $(cat "$BUILD/program.log")"
  sleep 0.1
done
[[ "$ended" == done ]] || fail "the command's run ended '${ended:-never}' within 60 s: $(cat "$BUILD/program.log")"
windows=$(xdotool search --onlyvisible --classname Tallyfix | wc -l)
((windows == 1)) || fail "an error box is up"
kill -KILL "$program"
wait "$program" 2>/dev/null || true
after=$(figures)
[[ "$after" != "$before" ]] || fail "bill $BILL was not recalculated"
echo "program-bill: bill $BILL recalculated through the program"
