# Fatal signals and failed start-ups under a real X server: the station reports and comes back.
source "$(dirname "$0")/lib.sh"
start_x
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"

private_executable

# With the database down, starts the station and waits for its error dialog; `old` is its id.
start_into_error_dialog() {
  testdb stop
  start_station "$@"
  old=$STATION_PID
  wait_until 30 xdotool search --onlyvisible --name '^Error occurred$' || fail "no error dialog"
}
# Answers the dialog with Enter (the restart box is ticked) and waits for that station to end.
answer_dialog_with_enter() {
  xdotool search --onlyvisible --name '^Error occurred$' windowactivate --sync 2>/dev/null || true
  xdotool key Return
  await_exit "$old"
}

sql_value() { testdb sql <<<"\\pset tuples_only on
$1" | tr -d ' \n'; }
# The station has a session on the server: its start-up has reached the database.
station_connected() { [ "$(sql_value "select count(*) from pg_stat_activity where usename = 'station'")" -ge 1 ]; }

# A crash during the start-up (once it has reached the database) is reported, and the station
# comes back a second later.
start_station
wait_until 20 has_station_window || fail "no station window"
wait_until 20 station_connected || fail "the start-up did not reach the database"
kill -SEGV "$STATION_PID"
await_exit "$STATION_PID"
[ "$EXIT_CODE" = 139 ] || fail "a crashed station ended with exit code $EXIT_CODE"
grep -q 'signal 11 (SIGSEGV)' "$E2E_REPORT" || fail "no report of the signal"
grep -q '0x' "$E2E_REPORT" || fail "no call stack in the report"
adopt_new_copy
wait_until 30 running || fail "the copy after a crash during the start-up did not run"
pass "a crash during the start-up is reported and the station comes back"

# A station that keeps crashing comes back more slowly each time (2, 4, 8 s) and, at the fifth
# crash within ten minutes, not at all; standard error and the report say so.
for crash in 2 3 4 5; do
  wait_until 30 has_window_of "$STATION_PID" || fail "crash $crash: the copy showed no window"
  old=$STATION_PID
  kill -SEGV "$old"
  await_exit "$old"
  [ "$crash" = 5 ] || adopt_new_copy 30
done
wait_until 5 new_copy && fail "a fifth crash in a row started yet another copy"
grep -q 'crashed 5 times within 10 minutes and is not started again' "$E2E_TMP/station.log" \
  || fail "standard error does not say the station stops"
grep -q 'not started again' "$E2E_REPORT" || fail "the report does not say the station stops"
pass "crashes in a row come back ever slower and stop after five"

# Alt+F4 while the logo query waits for a table lock, then the query fails (its session is ended
# by the server): the close that waited behind the blocked call ends the station with 0; no
# dialog, no new copy, and the error is in the report.
testdb sql <<<"begin; lock table voskardt.logos in access exclusive mode; select pg_sleep(120);" >/dev/null 2>&1 &
track $!
query_waits() { [ "$(sql_value "select count(*) from pg_stat_activity where usename = 'station' and wait_event_type = 'Lock'")" = 1 ]; }
start_station
old=$STATION_PID
wait_until 30 query_waits || fail "the station's query did not wait for the lock"
rm -f "$E2E_REPORT"
xdotool key alt+F4
# The close request must be waiting before the call fails, as when an operator presses Alt+F4
# during a long stall; nothing shows that it has arrived (the window manager turns the key into
# the request, and under a loaded machine took more than 2 s once), so the call stalls a while
# longer.
sleep 5
sql_value "select pg_terminate_backend(pid) from pg_stat_activity where usename = 'station'" >/dev/null
await_exit "$old" 30
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 before the failing query ended with exit code $EXIT_CODE"
grep -q '\[FireDAC\]\[Phys\]\[ODBC\]' "$E2E_REPORT" || fail "the failed query is not in the report"
[ -z "$(other_station_pids 0)" ] || fail "a new copy started after Alt+F4"
sql_value "select pg_terminate_backend(pid) from pg_stat_activity where query like '%pg_sleep(120)%' and pid <> pg_backend_pid()" >/dev/null
pass "Alt+F4 during a blocked query that then fails ends the station with 0"

# With the database down, the start-up fails into the error dialog; Enter restarts the
# program, and the new copy, started the same way, runs once the database is back.
STATION_DIR="$E2E_TMP/work dir"
mkdir -p "$STATION_DIR"
start_into_error_dialog --from-the-launcher -platform xcb
started_with=$(cmdline "$old")
grep -q '\[FireDAC\]\[Phys\]\[ODBC\]' "$E2E_REPORT" || fail "no report of the connection error"
pixel_is 60 600 4b0082 && fail "the Login tile showed despite the failure"
pixel_is 1215 960 "$SETTINGS_FACE" || fail "the Settings tile is not usable after the failure"
testdb start
answer_dialog_with_enter
[ "$EXIT_CODE" -ne 0 ] || fail "the restarted process ended with exit code 0"
adopt_new_copy
[ "$(cmdline "$STATION_PID")" = "$started_with" ] || fail "the new copy has other arguments: $(cmdline "$STATION_PID")"
[ "$(readlink "/proc/$STATION_PID/cwd")" = "$STATION_DIR" ] || fail "the new copy runs in $(readlink "/proc/$STATION_PID/cwd")"
wait_until 30 running || fail "the new copy did not run once the database was back"
pass "a failed start-up is reported and Enter brings up a new copy that succeeds"
kill "$STATION_PID"
await_exit "$STATION_PID"
unset STATION_DIR

# A new copy that cannot be started is no silent end: the report and standard error say so, and
# the exit code is its own.
start_into_error_dialog
mv "$E2E_EXE" "$E2E_EXE.away"
answer_dialog_with_enter
mv "$E2E_EXE.away" "$E2E_EXE"
testdb start
[ "$EXIT_CODE" = 4 ] || fail "a failed restart ended with exit code $EXIT_CODE"
grep -q 'could not be started again' "$E2E_REPORT" || fail "the report does not say the restart failed"
grep -q 'could not be started again' "$E2E_TMP/station.log" || fail "standard error does not say the restart failed"
pass "a restart that cannot start the new copy says so and ends with exit code 4"
# Nobody at the station, and its database down when it starts (after a power cut the server may
# come up later): the dialog closes itself and restarts, each copy handed the chain of errors in a
# row (so each waits longer), and once the database answers the screen comes up without a tap.
ini=$XDG_CONFIG_HOME/NembrinScale/station.ini
# A dialog that closes itself starts copy after copy: whichever runs now is ended.
end_all_copies() {
  local pid
  for pid in $(station_pids); do kill "$pid" 2>/dev/null || true; done
  wait_until 20 test -z "$(station_pids)" || fail "the station's copies did not end"
}
cp "$ini" "$E2E_TMP/station.ini.saved"
printf '[Errors]\nCloseDialogAfter=1\n' >>"$ini"
testdb stop
start_station
error_chain() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^NEMBRIN_ERROR_HISTORY=//p' | tr ',' '\n' | grep -c . || true; }
for n in 1 2 3; do
  wait_until 30 xdotool search --all --onlyvisible --pid "$STATION_PID" --name '^Error occurred$' \
    || fail "copy $n showed no error dialog"
  old=$STATION_PID
  await_exit "$old" 30
  # Only the first copy is this shell's child, whose exit code it can see.
  [ "$n" != 1 ] || [ "$EXIT_CODE" = 3 ] || fail "the dialog that closed itself ended the station with exit code $EXIT_CODE"
  adopt_new_copy 30
  [ "$(error_chain "$STATION_PID")" = "$n" ] || fail "copy $((n + 1)) was handed $(error_chain "$STATION_PID") errors in a row, not $n"
done
testdb start
wait_until 60 running || fail "the station did not come up by itself once the database answered"
pass "unattended, the dialog closes itself, restarts back off, and the station comes up once the database does"
end_all_copies
# A server that stops answering in the middle of the start-up (every process of it stopped: its
# sockets stay open, and no time-out or cancel of the PostgreSQL driver ends the wait): the query
# is given up after its bound, its report saved, and the program started again; the new copy's
# connection times out into the dialog, which closes itself once the server runs again, and the
# station comes up. The query is first held by a lock, so that it waits when the server stops.
# The query's bound is well past the time it takes to see it waiting, so that the server is
# stopped before the server's own time-out could end the query.
{ cat "$E2E_TMP/station.ini.saved"; printf 'ConnectTimeout=3\nAnswerTimeout=10\n[Errors]\nCloseDialogAfter=2\n'; } >"$ini"
testdb sql <<<"begin; lock table voskardt.logos in access exclusive mode; select pg_sleep(120);" >/dev/null 2>&1 &
track $!
rm -f "$E2E_REPORT"
start_station
old=$STATION_PID
wait_until 30 query_waits || fail "the station's query did not wait for the lock"
server_pids() { local pm; pm=$(head -n 1 "$NEMBRIN_TESTDB/data/postmaster.pid"); echo "$pm"; pgrep -P "$pm" || true; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }
stopped_at=$(ms)
stop_processes $(server_pids)
await_exit "$old" 60
[ "$EXIT_CODE" = 3 ] || fail "the unanswered station ended with exit code $EXIT_CODE"
restarted_after=$(( $(ms) - stopped_at ))
adopted_at=$(ms)
grep -q 'The database did not answer within 10 s (ODBC step: execute)' "$E2E_REPORT" \
  || fail "the report does not name the unanswered step"
adopt_new_copy 30
dialog_up() { xdotool search --all --onlyvisible --pid "$STATION_PID" --name '^Error occurred$' >/dev/null; }
wait_until 60 dialog_up || fail "the new copy showed no dialog"
dialog_after=$(( $(ms) - stopped_at )); dialog_after_restart=$(( $(ms) - adopted_at ))
resume_processes
sql_value "select pg_terminate_backend(pid) from pg_stat_activity where query like '%pg_sleep(120)%' and pid <> pg_backend_pid()" >/dev/null
wait_until 60 running || fail "the station did not come up once the server ran again"
echo "a stopped server: restarted after ${restarted_after} ms, the dialog after ${dialog_after} ms, ${dialog_after_restart} ms after the restart (answer bound 10 s, connect bound 3 s)"
pass "a server that stops answering mid-query: report, restart, the dialog, and the screen once it answers"
end_all_copies
cp "$E2E_TMP/station.ini.saved" "$ini"
passed
