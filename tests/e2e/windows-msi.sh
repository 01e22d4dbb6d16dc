# The Windows Installer package under wine, silent as a site's deployment tool runs it
# (msiexec /qn): it installs into Program Files with a Start-menu entry and an uninstall entry
# that gives the version, AUTOSTART=1 adds the log-on start, a later version upgrades a running
# station (the station closes as with Alt+F4, every file is the new one), and removing it with
# the station running leaves nothing but the operator's own files.
#   windows-msi.sh MSI STAGE_DIR VERSION
msi=${1:?usage: $0 MSI STAGE_DIR VERSION}
stage=${2:?usage: $0 MSI STAGE_DIR VERSION}
version=${3:?usage: $0 MSI STAGE_DIR VERSION}
source "$(dirname "$0")/lib.sh"
[ -f "$msi" ] || fail "no $msi: scripts/build-windows makes it"

export WINEPREFIX=$E2E_TMP/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; e2e_cleanup' EXIT
start_x
programs="$WINEPREFIX/drive_c/Program Files/NembrinScale"
roaming="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# Wine puts a per-machine package's shortcuts in the installing user's menu; Windows puts them in
# the all-users one. Either is taken.
shortcut() {
  local f
  for f in "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$1" \
           "$roaming/Microsoft/Windows/Start Menu/Programs/$1"; do
    [ -f "$f" ] && return 0
  done
  return 1
}
msiexec() { "$wine" msiexec "$@"; }
# The versions the uninstall entries of NembrinScale give, one a line.
installed_versions() {
  "$wine" reg query "$uninstall" /s 2>/dev/null | tr -d '\r' \
    | awk '/^HKEY/ { name = 0 } /DisplayName.*NembrinScale/ { name = 1 } /DisplayVersion/ { version = $NF }
           /^$/ { if (name && version) print version; name = 0; version = "" }'
}
station_pids() { pgrep -f 'Program Files.NembrinScale.NembrinScale\.exe' || true; }
station_runs() { [ -n "$(station_pids)" ]; }
# Started from the Start menu's target; without settings it waits in its error dialog, which a
# close request must end too.
start_installed_station() {
  "$wine" "C:\\Program Files\\NembrinScale\\NembrinScale.exe" >>"$E2E_TMP/station.log" 2>&1 &
  STATION_PID=$!
  track "$STATION_PID"
  wait_until 60 xdotool search --onlyvisible --name '^Error occurred$' || fail "the installed station did not come up"
}

winpath() { echo "Z:${1//\//\\}"; }
# with_running_station WHAT MSIEXEC_ARGUMENTS…: msiexec with a station running; both must end with
# 0 (the station closed as with Alt+F4).
with_running_station() {
  local what=$1 code old; shift
  start_installed_station
  old=$STATION_PID
  set +e; msiexec "$@"; code=$?; set -e
  [ "$code" = 0 ] || fail "$what ended with $code"
  await_exit "$old" 30
  [ "$EXIT_CODE" = 0 ] || fail "during $what the running station ended with $EXIT_CODE, not as with Alt+F4"
}
msiexec /i "$(winpath "$msi")" /qn AUTOSTART=1 || fail "msiexec /i failed with $?"
for f in NembrinScale.exe NembrinScale-picture.exe Qt6Core.dll platforms/qwindows.dll StartUp/NembrinScale/station.ini README.txt; do
  [ -f "$programs/$f" ] || fail "not installed: $f"
done
shortcut NembrinScale.lnk || fail "no Start-menu entry"
shortcut StartUp/NembrinScale.lnk || fail "AUTOSTART=1 added no log-on start"
[ "$(installed_versions)" = "$version" ] || fail "the uninstall entries give the versions '$(installed_versions)'"
pass "msiexec /i AUTOSTART=1 installs the files, the Start-menu entry, the log-on start and an uninstall entry with the version"

# A later version, every file of it different: the upgrade runs while the station does.
next_stage=$E2E_TMP/next/NembrinScale
mkdir -p "$(dirname "$next_stage")"
cp -r "$stage" "$next_stage"
find "$next_stage" -type f | while read -r f; do printf '\nnext version\n' >>"$f"; done
next_version=${version%.*}.$(( ${version##*.} + 1 ))
"$E2E_SRC/scripts/make-msi" "$next_stage" "$next_version" "$E2E_TMP/next.msi" >/dev/null || fail "could not make the next version's package"
with_running_station "the upgrade" /i "$(winpath "$E2E_TMP/next.msi")" /qn
wait_until 5 station_runs && fail "a station runs again after the upgrade"
stale=$(cd "$next_stage" && find . -type f | while read -r f; do cmp -s "$f" "$programs/$f" || echo "$f"; done | tr '\n' ' ')
[ -z "$stale" ] || fail "old files after the upgrade: $stale"
# Windows removes the older version's registration in the same step (a major upgrade); wine's
# installer does not find the older version of a per-machine package, so it stays registered there.
installed_versions | grep -qx "$next_version" || fail "after the upgrade the uninstall entries give '$(installed_versions)'"
shortcut StartUp/NembrinScale.lnk || fail "the upgrade dropped the log-on start"
pass "a later version upgrades a running station: it closes with 0, nothing restarts, every file is new, the log-on start stays"

# What Windows did in the upgrade, done here by hand where wine left the older registration: else
# the older product would keep the shared files when the newer one is removed.
if installed_versions | grep -qx "$version"; then
  msiexec /x "$(winpath "$msi")" /qn || fail "the older registration could not be removed"
fi
# The log-on start is the newer version's own now (kept from the installed one's choice).
shortcut StartUp/NembrinScale.lnk || fail "the newer version did not keep the log-on start"

# Removing it while a station runs.
mkdir -p "$roaming/NembrinScale"
printf '[Database]\r\nAlias=SCALEDB\r\n' >"$roaming/NembrinScale/operator.ini"
with_running_station "msiexec /x" /x "$(winpath "$E2E_TMP/next.msi")" /qn
# Files only: wine's installer leaves an emptied sub-folder behind that Windows removes.
left=$( [ -d "$programs" ] && (cd "$programs" && find . -type f | sort | tr '\n' ' ') || true)
[ -z "$left" ] || fail "msiexec /x left files: $left"
shortcut NembrinScale.lnk && fail "the Start-menu entry is still there"
shortcut StartUp/NembrinScale.lnk && fail "the log-on start is still there"
installed_versions | grep -qx "$next_version" && fail "the uninstall entry is still there"
[ -f "$roaming/NembrinScale/operator.ini" ] || fail "the operator's settings went with the package"
pass "msiexec /x with the station running closes it and leaves nothing but the operator's files"
echo "3 passed, 0 failed"
