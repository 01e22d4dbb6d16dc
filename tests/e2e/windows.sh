# The Windows build under wine, with a real X server: the zip's NembrinScale.exe unpacked as an
# installation has it, its settings from the StartUp folder beside it, its password in wine's
# credential store. Full screen with the database logo, Alt+F4 ends it with 0; with the database
# down, the error dialog and a restart; an access violation writes a report and starts a new copy.
# Each new copy has the first one's arguments and working folder.
source "$(dirname "$0")/lib.sh"
zip=$E2E_EXE
[ -f "$zip" ] || fail "no $zip: scripts/build-windows makes it"
# The project's version from the zip's name (NembrinScale-<version>-win64.zip); the programs' file
# version is it with a fourth field 0.
version=$(basename "$zip" -win64.zip)
version=${version#NembrinScale-}
file_version=${version//./\\.}\\.0
start_x
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"

# A wine prefix of this test's own, ended with it.
export WINEPREFIX=$E2E_TMP/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; e2e_cleanup' EXIT

unzip -q "$zip" -d "$E2E_TMP/programs"
dir=$E2E_TMP/programs/NembrinScale
printf '[Database]\r\nAlias=NEMBRIN\r\nUser_Name=station\r\n' > "$dir/StartUp/NembrinScale/station.ini"
users=$WINEPREFIX/drive_c/users/$(id -un)
E2E_REPORT=$users/AppData/Local/NembrinScale/BugReports/NembrinScale.el

# --set-password reads the password from standard input into the credential store.
"$wine" "$dir/NembrinScale.exe" --set-password <"$NEMBRIN_TESTDB/station.pw" >"$E2E_TMP/set-password.log" 2>&1 \
  || fail "--set-password failed: $(cat "$E2E_TMP/set-password.log")"
pass "--set-password stores the password"

# The stations, not the copy a crashed one starts to write its minidump.
windows_station_pids() {
  local pid
  for pid in $(pgrep -f 'NembrinScale\.exe' | grep -v -x "$$"); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- '--write-minidump' || echo "$pid"
  done
}
# Wine keeps no event log: it prints what a program reports to it on its eventlog channel.
start_windows_station() {
  (cd "${STATION_DIR:-$dir}" && WINEDEBUG=-all,err+eventlog,warn+eventlog exec "$wine" "$dir/NembrinScale.exe" "$@") \
    >>"$E2E_TMP/station.log" 2>&1 &
  STATION_PID=$!
  track "$STATION_PID"
}
new_windows_copy() { [ -n "$(windows_station_pids | grep -v -x "$1")" ]; }
# same_start PID: the copy has the launcher's argument and runs in the folder it was started in.
same_start() { tr '\0' '\n' <"/proc/$1/cmdline" | grep -qx -- --from-the-launcher && [ "$(readlink "/proc/$1/cwd")" = "$STATION_DIR" ]; }

start_windows_station
wait_until 60 running || fail "the start-up did not show the database logo and both tiles"
[ -f "$users/AppData/Roaming/NembrinScale/station.ini" ] || fail "station.ini was not copied from StartUp"
geometry=$(xdotool getwindowgeometry "$(station_window)")
echo "$geometry" | grep -q 'Geometry: 1920x1080' || fail "the window is not full screen: $geometry"
pass "full screen with the database logo, settings from StartUp"
xdotool key alt+F4
await_exit "$STATION_PID" 30
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 ended with exit code $EXIT_CODE"
pass "Alt+F4 ends it with exit code 0"

# With the database down: the error dialog; Enter restarts, and the new copy, started the same
# way, runs once the database is back.
testdb stop
STATION_DIR="$E2E_TMP/work dir"
mkdir -p "$STATION_DIR"
start_windows_station --from-the-launcher
old=$STATION_PID
wait_until 60 xdotool search --onlyvisible --name '^Error occurred$' || fail "no error dialog"
grep -q '\[FireDAC\]\[Phys\]\[ODBC\]' "$E2E_REPORT" || fail "no report of the connection error"
# The report's module list reads each file's version through the Windows API: the station's own
# has the project's.
grep -qi "NembrinScale.exe version $file_version\$" "$E2E_REPORT" \
  || fail "the report does not give the station's file version: $(grep -i 'NembrinScale.exe' "$E2E_REPORT" | head -n 2)"
cp "$E2E_REPORT" "$E2E_TMP/error-report.el"
wait_until 10 grep -q 'warn:eventlog:ReportEventW .*FireDAC' "$E2E_TMP/station.log" \
  || fail "the error reached no event log: $(grep eventlog "$E2E_TMP/station.log" | head -n 4)"
testdb start
xdotool search --onlyvisible --name '^Error occurred$' windowactivate --sync 2>/dev/null || true
xdotool key Return
await_exit "$old" 30
[ "$EXIT_CODE" = 3 ] || fail "the restarted station ended with exit code $EXIT_CODE"
wait_until 30 new_windows_copy 0 || fail "no new copy came up"
copy=$(windows_station_pids | head -n 1)
same_start "$copy" || fail "the new copy started otherwise: $(tr '\0' ' ' <"/proc/$copy/cmdline") in $(readlink "/proc/$copy/cwd")"
wait_until 60 running || fail "the new copy did not run"
pass "the error dialog restarts the station, and the new copy, started the same way, runs"

# An access violation in the running station: a report and a new copy.
copy=$(windows_station_pids | head -n 1)
rm -f "$E2E_REPORT"
WINEDEBUG=-all "$wine" "$NEMBRIN_CRASH_STATION" >/dev/null || fail "could not crash the station"
wait_until 30 test -s "$E2E_REPORT" || fail "no report of the access violation"
grep -q 'exception 0xC0000005' "$E2E_REPORT" || fail "the report does not name the access violation: $(head -n 3 "$E2E_REPORT")"
grep -qi 'NembrinScale.exe+0x[0-9a-f]' "$E2E_REPORT" || grep -qi '\.dll+0x[0-9a-f]' "$E2E_REPORT" \
  || fail "the report names no module and offset: $(head -n 12 "$E2E_REPORT")"
# The crashed thread's own stack, from the faulting address on (not the handler's), and the
# header a Linux report has.
grep -q '^Call stack' -A1 "$E2E_REPORT" && [ "$(grep -A1 '^Call stack' "$E2E_REPORT" | tail -n 1)" = ' 0x0000000000000010' ] \
  || fail "the stack does not start at the faulting address: $(grep -A2 '^Call stack' "$E2E_REPORT")"
grep -q '^Time: [0-9-]* [0-9:]* UTC$' "$E2E_REPORT" && grep -qxF "Version: $version" "$E2E_REPORT" \
  || fail "the crash report has no time or version: $(head -n 4 "$E2E_REPORT")"
grep -qi "NembrinScale.exe version $file_version\$" "$E2E_REPORT" || fail "the report lists no modules with their versions"
# The crashed station waits up to 3 minutes for the copy that writes its minidump; on a busy
# machine the copy, itself under wine, takes longer than a quiet one's seconds.
wait_until 180 test -s "${E2E_REPORT%.el}.dmp" || fail "no minidump beside the report"
wait_until 10 grep -q 'err:eventlog:ReportEventW L"exception 0xC0000005' "$E2E_TMP/station.log" \
  || fail "the crash reached no event log: $(grep eventlog "$E2E_TMP/station.log" | tail -n 4)"
# The zip's programs are stripped; the symbols zip resolves the reports' module offsets: the error's
# stack to the station's own functions.
symbols_dir=$E2E_TMP/symbols
mkdir -p "$symbols_dir"
unzip -q -o "${zip%.zip}-symbols.zip" -d "$symbols_dir"
"$E2E_SRC/scripts/symbolize" "$E2E_TMP/error-report.el" "$symbols_dir" >"$E2E_TMP/symbolized"
grep -qE '=>  .* at .*(screen|data)/[A-Za-z]+\.cpp:[0-9]' "$E2E_TMP/symbolized" \
  || fail "the symbolized report names no function of the station: $(grep '=>' "$E2E_TMP/symbolized" | head -n 5)"
wait_until 30 new_windows_copy "$copy" || fail "no new copy after the access violation"
after=$(windows_station_pids | grep -v -x "$copy" | head -n 1)
same_start "$after" || fail "the copy after the access violation started otherwise: $(tr '\0' ' ' <"/proc/$after/cmdline")"
wait_until 60 running || fail "the copy after the access violation did not run"
pass "an access violation is reported from the crashed thread's stack, with versions, a minidump and an event, and a new copy comes up"

# A thread of the running station runs out of stack: the filter, with next to no stack left, hands
# the crash to the reporting thread, which reports it and starts a new copy.
copy=$after
rm -f "$E2E_REPORT"
WINEDEBUG=-all "$wine" "$NEMBRIN_CRASH_STATION" overflow >/dev/null || fail "could not overflow the station's stack"
wait_until 30 test -s "$E2E_REPORT" || fail "no report of the stack overflow"
grep -q 'exception 0xC00000FD (stack overflow)' "$E2E_REPORT" || fail "the report does not name the stack overflow: $(head -n 3 "$E2E_REPORT")"
wait_until 40 new_windows_copy "$copy" || fail "no new copy after the stack overflow"
wait_until 60 running || fail "the copy after the stack overflow did not run"
pass "a stack overflow is reported and a new copy comes up"
for pid in $(windows_station_pids); do kill "$pid" 2>/dev/null || true; done
wait_until 30 bash -c '[ -z "$(pgrep -f "NembrinScale\.exe")" ]' || true

# Without %APPDATA% the station says which variable is missing instead of looking for its
# settings relative to whatever folder it was started in.
rm -f "$E2E_REPORT"
(cd "$dir" && exec "$wine" cmd /c "set APPDATA=&& NembrinScale.exe") >>"$E2E_TMP/station.log" 2>&1 &
track $!
wait_until 60 grep -q 'The environment variable APPDATA is not set' "$E2E_REPORT" 2>/dev/null \
  || fail "no report naming APPDATA: $(head -n 4 "$E2E_REPORT" 2>/dev/null)"
[ ! -e "$dir/NembrinScale/station.ini" ] || fail "the StartUp copy went to the program's own folder"
pass "without APPDATA the error names the variable and nothing is copied beside the program"
for pid in $(windows_station_pids); do kill "$pid" 2>/dev/null || true; done
passed
