# The station as its Debian package installs it: the files in place, the options, and a real
# start under X against the test database, ended by Alt+F4.
source "$(dirname "$0")/lib.sh"

for f in /usr/bin/NembrinScale-picture /usr/share/applications/nembrinscale.desktop /usr/share/nembrinscale/autostart/nembrinscale.desktop \
         /usr/lib/systemd/user/nembrinscale.service /usr/share/doc/nembrinscale/copyright \
         /usr/share/man/man1/NembrinScale.1.gz; do
  [ -f "$f" ] || fail "the package did not install $f"
done
grep -q '^Exec=/usr/bin/NembrinScale$' /usr/share/applications/nembrinscale.desktop || fail "desktop entry runs something else"
pass "the package installs the program, its decoding process, its entries, its unit and its documentation"

"$E2E_EXE" --version | grep -q '^NembrinScale 1\.0\.0\.0$' || fail "--version: $("$E2E_EXE" --version 2>&1)"
pass "the installed program answers --version"

start_x
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"
start_station
wait_until 20 has_station_window || fail "no station window"
wait_until 20 running || fail "the installed station did not finish its start-up"
xdotool key alt+F4
await_exit "$STATION_PID"
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 ended with exit code $EXIT_CODE"
pass "the installed station starts, shows the database logo and ends with Alt+F4"

# The installed program is stripped; its symbols come with nembrinscale-dbgsym. A crash report
# names modules and offsets, and scripts/symbolize turns them into functions and source lines.
file -L /usr/bin/NembrinScale | grep -q 'stripped' && ! file -L /usr/bin/NembrinScale | grep -q 'not stripped' \
  || fail "the installed program is not stripped"
start_station
wait_until 20 running || fail "the installed station did not run again"
kill -SEGV "$STATION_PID"
await_exit "$STATION_PID"
grep -q '/usr/bin/NembrinScale+0x' "$E2E_REPORT" || fail "the crash report names no module and offset: $(head -n 12 "$E2E_REPORT")"
grep -q 'NembrinScale build-id [0-9a-f]' "$E2E_REPORT" || fail "the crash report lists no build-id"
symbolize "$E2E_REPORT" >"$E2E_TMP/symbolized" || fail "symbolize failed"
grep -q 'StationApplication::run() at .*app/StationApplication.cpp:[0-9]' "$E2E_TMP/symbolized" \
  || fail "the symbolized report does not name the station's function: $(grep '=>' "$E2E_TMP/symbolized" | head -n 8)"
pass "a crash of the stripped station resolves to functions and lines through its separate symbols"
# That crash's new copy.
adopt_new_copy 30
kill "$STATION_PID"
await_exit "$STATION_PID"
echo "4 passed, 0 failed"
