# The Windows installer under wine, silent as a site's deployment tool runs it: it installs into
# Program Files with a Start-menu entry and an uninstall entry, and its uninstaller removes what it
# installed and nothing else (a file an operator left there, the operator's settings).
source "$(dirname "$0")/lib.sh"
setup=$E2E_EXE
[ -f "$setup" ] || fail "no $setup: scripts/build-windows makes it"

export WINEPREFIX=$E2E_TMP/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; e2e_cleanup' EXIT
programs="$WINEPREFIX/drive_c/Program Files/NembrinScale"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NembrinScale'
settings="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/NembrinScale/station.ini"

"$wine" "$setup" /S || fail "the installer failed"
for f in NembrinScale.exe NembrinScale-picture.exe Qt6Core.dll platforms/qwindows.dll StartUp/NembrinScale/station.ini Uninstall.exe; do
  [ -f "$programs/$f" ] || fail "not installed: $f"
done
[ -f "$menu/NembrinScale.lnk" ] || fail "no Start-menu entry"
[ ! -e "$menu/StartUp/NembrinScale.lnk" ] || fail "the log-on start was installed without being chosen"
"$wine" reg query "$key" 2>/dev/null | grep -q 'DisplayVersion' || fail "no uninstall entry"
pass "installs into Program Files with a Start-menu and an uninstall entry"

echo "notes" > "$programs/operator-notes.txt"
mkdir -p "$(dirname "$settings")"
printf '[Database]\r\nAlias=SCALEDB\r\n' > "$settings"
# The uninstaller copies itself away and runs from there: its end is polled for.
"$wine" "$programs/Uninstall.exe" /S || fail "the uninstaller failed"
wait_until 60 test ! -e "$programs/NembrinScale.exe" || fail "the uninstaller did not remove the station"
wait_until 30 test ! -e "$programs/Uninstall.exe" || fail "the uninstaller did not remove itself"
left=$(cd "$programs" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./operator-notes.txt " ] || fail "the uninstaller left or took the wrong files: $left"
[ -f "$settings" ] || fail "the uninstaller removed the operator's settings"
[ ! -e "$menu/NembrinScale.lnk" ] || fail "the Start-menu entry is still there"
wait_until 30 bash -c "! '$wine' reg query '$key' >/dev/null 2>&1" || fail "the uninstall entry is still there"
pass "uninstalls what it installed and nothing else"
echo "2 passed, 0 failed"
