#!/usr/bin/env bash
# run.sh EXE [ARGUMENTS…]: runs a program of the Windows build under wine64, on Qt's offscreen
# platform, with the SDK's DLLs and plugins. run.sh --prefix-only: just makes the wine prefix.
# Needs WINEPREFIX, NEMBRIN_WINE_DLLS (Unix folders, colon-separated) and NEMBRIN_WINE_PLUGINS.
set -euo pipefail
: "${WINEPREFIX:?}" "${NEMBRIN_WINE_DLLS:?}" "${NEMBRIN_WINE_PLUGINS:?}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64

# One prefix for every suite of the tree, made once (about 20 s) under a lock.
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.nembrin-ready" ]; then
    rm -rf "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.nembrin-ready"
  fi
) 9>"$WINEPREFIX.lock"
[ "${1:-}" = --prefix-only ] && exit 0

# Wine maps / to Z:; it passes no variable named QT_* through, so those go with a WINE prefix.
windows_path() { echo "Z:${1//\//\\}"; }
path=
IFS=: read -r -a dirs <<<"$NEMBRIN_WINE_DLLS"
for d in "${dirs[@]}"; do path+="$(windows_path "$d");"; done
export WINEPATH=$path
export WINEQT_PLUGIN_PATH=$(windows_path "$NEMBRIN_WINE_PLUGINS")
export WINEQT_QPA_PLATFORM=${NEMBRIN_WINE_PLATFORM:-offscreen}
export WINEQT_FORCE_STDERR_LOGGING=1
# The program's output goes through files, followed as they grow until the program ends: the wine
# server and the session's processes that the first program of a prefix starts inherit its
# output, and on ctest's pipe they would make this test last until the last suite sharing the
# prefix ended. Its input is passed on (a background command's would be /dev/null).
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
"$wine" "$@" <&0 >"$files/out" 2>"$files/err" &
program=$!
tail -n +1 -s 0.2 -f --pid="$program" "$files/err" >&2 &
tail -n +1 -s 0.2 -f --pid="$program" "$files/out"
code=0
wait "$program" || code=$?
wait
exit "$code"
