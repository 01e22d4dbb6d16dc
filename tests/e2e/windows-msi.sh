# The Windows Installer package under wine, silent as a site's deployment tool runs it
# (msiexec /qn /norestart): it installs into Program Files with a Start-menu entry and an
# uninstall entry that gives the version and the install location, AUTOSTART=1 adds the log-on
# start, ALIAS= and DBUSER= fill the settings template; a running station closes with 0 when
# asked the way Restart Manager asks; a later version upgrades it and keeps the fleet settings, a
# rebuild of the same version replaces it, an earlier version is refused; removing it by product
# code leaves nothing but the operator's own files. Wine's installer asks no program to close
# (Windows Installer's Restart Manager does, in every context), so the test sends Restart
# Manager's messages itself ($NEMBRIN_END_SESSION) before each msiexec that replaces a running
# station's files.
#   windows-msi.sh MSI STAGE_DIR VERSION
msi=${1:?usage: $0 MSI STAGE_DIR VERSION}
stage=${2:?usage: $0 MSI STAGE_DIR VERSION}
version=${3:?usage: $0 MSI STAGE_DIR VERSION}
source "$(dirname "$0")/lib.sh"
[ -f "$msi" ] || fail "no $msi: scripts/build-windows makes it"

export WINEPREFIX=$E2E_TMP/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; e2e_cleanup' EXIT
# The X server first: wine's desktop process, started by the first wine command and kept while
# any runs, takes its display then, and windows of later programs need it.
start_x
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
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
msiexec() { "$wine" msiexec "$@" /qn /norestart; }
# Wine ends a process with the low byte of its Windows exit code: 1603 is 67.
FAILED_AND_CHANGED_NOTHING=$((1603 % 256))
# reg_query ARG…: what wine's reg prints, its exit status and error text kept for reg_said, so
# that a failure shows the very reading the check judged, not a second one.
reg_query() {
  local code=0
  "$wine" reg query "$@" >"$E2E_TMP/reg.out" 2>"$E2E_TMP/reg.err" || code=$?
  echo "reg query $* ended with $code" >"$E2E_TMP/reg.status"
  tr -d '\r' <"$E2E_TMP/reg.out"
}
reg_said() {
  printf '\n--- %s; it printed:\n%s\n--- and on its error output:\n%s' "$(cat "$E2E_TMP/reg.status")" \
    "$(tr -d '\r' <"$E2E_TMP/reg.out" | head -n 40)" "$(tr -d '\r' <"$E2E_TMP/reg.err" | tail -n 20)"
}
# The versions the uninstall entries of NembrinScale give, one a line.
installed_versions() {
  reg_query "$uninstall" /s \
    | awk '/^HKEY/ { name = 0 } /DisplayName.*NembrinScale/ { name = 1 } /DisplayVersion/ { version = $NF }
           /^$/ { if (name && version) print version; name = 0; version = "" }'
}
uninstall_value() {
  reg_query "$uninstall\\$1" /v "$2" | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
template="$programs/StartUp/NembrinScale/station.ini"
template_has() { grep -qx "$1" <(tr -d '\r' <"$template"); }
station_pids() { pgrep -f 'Program Files.NembrinScale.NembrinScale\.exe' || true; }
# Started from the Start menu's target; the template's alias is in no database catalogue, so it
# waits in its error dialog, which the close must end too.
start_installed_station() {
  "$wine" "C:\\Program Files\\NembrinScale\\NembrinScale.exe" >>"$E2E_TMP/station.log" 2>&1 &
  STATION_PID=$!
  track "$STATION_PID"
  wait_until 60 xdotool search --onlyvisible --name '^Error occurred$' || fail "the installed station did not come up"
}
# close_running_station WHAT [COMMAND…]: a station running, asked to close by Restart Manager's
# messages (or by COMMAND); it must agree and end with 0, as with Alt+F4.
close_running_station() {
  local what=$1 code; shift
  [ $# -gt 0 ] || set -- "$NEMBRIN_END_SESSION"
  start_installed_station
  set +e; WINEDEBUG=-all "$wine" "$@"; code=$?; set -e
  [ "$code" = 0 ] || fail "before $what the station was not closed ($* ended with $code)"
  await_exit "$STATION_PID" 30
  [ "$EXIT_CODE" = 0 ] || fail "before $what the station ended with $EXIT_CODE, not as with Alt+F4"
  # Its error dialog closed as an installer's close, not as an operator's OK: no new copy.
  wait_until 5 station_runs && fail "before $what the closed station started again"
  return 0
}
station_runs() { [ -n "$(station_pids)" ]; }

winpath() { echo "Z:${1//\//\\}"; }
msiexec /i "$(winpath "$msi")" AUTOSTART=1 ALIAS=FLEETDB DBUSER=scale || fail "msiexec /i failed with $?"
for f in NembrinScale.exe NembrinScale-picture.exe Qt6Core.dll platforms/qwindows.dll StartUp/NembrinScale/station.ini README.txt; do
  [ -f "$programs/$f" ] || fail "not installed: $f"
done
shortcut NembrinScale.lnk || fail "no Start-menu entry"
shortcut StartUp/NembrinScale.lnk || fail "AUTOSTART=1 added no log-on start"
versions=$(installed_versions)
[ "$versions" = "$version" ] || fail "the uninstall entries give the versions '$versions'$(reg_said)"
first_code=$(product_code "$msi")
location=$(uninstall_value "$first_code" InstallLocation)
[ "$location" = 'C:\Program Files\NembrinScale\' ] || fail "the uninstall entry's install location is '$location'$(reg_said)"
template_has Alias=FLEETDB && template_has User_Name=scale || fail "ALIAS and DBUSER are not in the template: $(cat "$template")"
pass "msiexec /i AUTOSTART=1 ALIAS= DBUSER= installs the files, the Start-menu entry, the log-on start, the fleet settings in the template and an uninstall entry with the version and location"

close_running_station "the upgrade"
pass "a running station asked by Restart Manager's messages agrees and closes with 0; nothing restarts it"

# A later version (patch + 1), every file of it different, without ALIAS or DBUSER.
next_stage=$E2E_TMP/next/NembrinScale
mkdir -p "$(dirname "$next_stage")"
cp -r "$stage" "$next_stage"
find "$next_stage" -type f ! -name station.ini | while read -r f; do printf '\nnext version\n' >>"$f"; done
next_version=${version%.*}.$(( ${version##*.} + 1 ))
"$E2E_SRC/scripts/make-msi" "$next_stage" "$next_version" "$E2E_TMP/next.msi" >/dev/null 2>&1 || fail "could not make the next version's package"
msiexec /i "$(winpath "$E2E_TMP/next.msi")" || fail "the upgrade ended with $?"
stale=$(cd "$next_stage" && find . -type f ! -name station.ini | while read -r f; do cmp -s "$f" "$programs/$f" || echo "$f"; done | tr '\n' ' ')
[ -z "$stale" ] || fail "old files after the upgrade: $stale"
versions=$(installed_versions)
[ "$versions" = "$next_version" ] || fail "after the upgrade the uninstall entries give '$versions'$(reg_said)"
template_has Alias=FLEETDB && template_has User_Name=scale || fail "the upgrade lost the fleet settings: $(cat "$template")"
shortcut StartUp/NembrinScale.lnk || fail "the upgrade dropped the log-on start"
pass "a later version replaces the earlier one: one entry, every file new, the fleet settings and the log-on start kept"

# The same version rebuilt: a new product code, and still one product.
"$E2E_SRC/scripts/make-msi" "$next_stage" "$next_version" "$E2E_TMP/rebuilt.msi" >/dev/null 2>&1 || fail "could not rebuild the package"
[ "$(product_code "$E2E_TMP/rebuilt.msi")" != "$(product_code "$E2E_TMP/next.msi")" ] || fail "the rebuild kept the product code"
msiexec /i "$(winpath "$E2E_TMP/rebuilt.msi")" DBUSER=weigher || fail "installing the rebuild ended with $?"
versions=$(installed_versions)
[ "$versions" = "$next_version" ] || fail "after the rebuild the uninstall entries give '$versions'$(reg_said)"
rebuilt_code=$(product_code "$E2E_TMP/rebuilt.msi")
[ -n "$(uninstall_value "$rebuilt_code" DisplayVersion)" ] || fail "the rebuild is not the installed product$(reg_said)"
template_has Alias=FLEETDB && template_has User_Name=weigher || fail "the rebuild's DBUSER did not replace the kept one: $(cat "$template")"
pass "a rebuild of the same version replaces the installed one (one entry); a DBUSER given replaces the kept one"

set +e; msiexec /i "$(winpath "$msi")"; code=$?; set -e
[ "$code" = "$FAILED_AND_CHANGED_NOTHING" ] || fail "installing the earlier version over the later ended with $code, not 1603"
versions=$(installed_versions)
[ "$versions" = "$next_version" ] || fail "the refused earlier version changed the entries to '$versions'$(reg_said)"
pass "an earlier version is refused (1603) and changes nothing"

# Removing it by product code while a station runs, closed the way a site without the Restart
# Manager does it: an administrator's --close-running.
mkdir -p "$roaming/NembrinScale"
printf '[Database]\r\nAlias=SCALEDB\r\n' >"$roaming/NembrinScale/operator.ini"
close_running_station "msiexec /x" "C:\\Program Files\\NembrinScale\\NembrinScale.exe" --close-running 20
msiexec /x "$rebuilt_code" || fail "msiexec /x $rebuilt_code ended with $?"
# Files only: wine's installer leaves an emptied sub-folder behind that Windows removes.
left=$( [ -d "$programs" ] && (cd "$programs" && find . -type f | sort | tr '\n' ' ') || true)
[ -z "$left" ] || fail "msiexec /x left files: $left"
shortcut NembrinScale.lnk && fail "the Start-menu entry is still there"
shortcut StartUp/NembrinScale.lnk && fail "the log-on start is still there"
versions=$(installed_versions)
[ -z "$versions" ] || fail "uninstall entries are still there: $versions$(reg_said)"
"$wine" reg query 'HKLM\Software\NembrinScale\Installer' /v Alias >/dev/null 2>&1 && fail "the remembered alias is still there"
[ -f "$roaming/NembrinScale/operator.ini" ] || fail "the operator's settings went with the package"
pass "--close-running closes a running station with 0; msiexec /x {product code} removes everything but the operator's files"
passed
