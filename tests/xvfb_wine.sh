#!/usr/bin/env bash
# Runs a Windows program under Wine on a display of its own (Xvfb), in a
# Wine session of its own: a session started without a display would give
# the program no window at all.
#
#   xvfb_wine.sh WINE PROGRAM [ARGS...]   (WINEPREFIX set)
#
# With KTBASE_EXPECTED_STATUS set, passes only when the program ends with
# that status (a program whose correct end is a failure status).
set -uo pipefail
wine=$1
shift
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=wineserver
"$wineserver" -k 2>/dev/null
"$wineserver" -w 2>/dev/null
xvfb-run -a "$wine" "$@"
status=$?
"$wineserver" -k 2>/dev/null
if [ -n "${KTBASE_EXPECTED_STATUS:-}" ]; then
  if [ "$status" -ne "$KTBASE_EXPECTED_STATUS" ]; then
    echo "status $status, expected $KTBASE_EXPECTED_STATUS" >&2
    exit 1
  fi
  exit 0
fi
exit $status
