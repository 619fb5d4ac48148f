#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX afresh and waits until Wine has settled.
# Wine's first start has once failed here at once and without a word, and
# passed when run again: a set-up that fails is said, and tried again, up
# to three times. A prefix is made when its registry is there.
set -uo pipefail
: "${WINEPREFIX:?}"
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine64" ] || { wine64=wine; wineserver=wineserver; }
for attempt in 1 2 3; do
  "$wineserver" -k 2>/dev/null
  rm -rf "$WINEPREFIX"
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine64" wineboot --init
  status=$?
  "$wineserver" -w 2>/dev/null
  [ "$status" -eq 0 ] && [ -f "$WINEPREFIX/system.reg" ] && exit 0
  echo "Wine prefix set-up, attempt $attempt: wineboot status $status," \
    "registry $([ -f "$WINEPREFIX/system.reg" ] && echo present || echo missing)" >&2
  sleep 1
done
exit 1
