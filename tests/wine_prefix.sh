#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX afresh and waits until Wine has settled.
set -euo pipefail
: "${WINEPREFIX:?}"
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine64" ] || { wine64=wine; wineserver=wineserver; }
"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine64" wineboot --init
"$wineserver" -w
