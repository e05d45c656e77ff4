#!/usr/bin/env bash
# "調整" through the real program: the program of a folder prepared by
# `scripts/demo --prepare-only`, started on the X display of this session; a
# receiving bill's number is typed into its entry field and the button
# clicked with xdotool, as an operator would. Passes when the bill's payment
# lines are recalculated and no error box is up.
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

before=$(figures)
"$BUILD/bin/Tallyfix" >"$BUILD/program.log" 2>&1 &
program=$!
trap 'kill -KILL $program 2>/dev/null || true' EXIT

window=$(timeout 20 xdotool search --sync --onlyvisible --classname Tallyfix | head -n 1) \
  || fail "no window: $(cat "$BUILD/program.log")"
sleep 1
# In the window's top panel: the bill number's entry field at (416, 13),
# 121 x 21, and "調整" at (544, 13), 41 x 22.
# With no window manager on the display, the window is given the keyboard
# focus by hand.
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 476 23 click 1
sleep 0.3
xdotool type --delay 30 "$BILL"
sleep 0.3
xdotool mousemove --window "$window" 564 24 click 1

# The engine opens a database for one process at a time (SuperServer
# mode), so the figures are read once the program has ended.
sleep 5
windows=$(xdotool search --onlyvisible --classname Tallyfix | wc -l)
((windows == 1)) || fail "an error box is up"
kill -KILL "$program"
wait "$program" 2>/dev/null || true
after=$(figures)
[[ "$after" != "$before" ]] || fail "bill $BILL was not recalculated"
echo "program-bill: bill $BILL recalculated through the program"
