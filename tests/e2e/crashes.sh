# Crashes of a running station: each is reported and a new copy comes up with the arguments and
# working folder the station was started with, also when the crash hits a thread inside the
# allocator, whatever the fault and whenever it comes; a fault after Shutdown starts nothing; and a
# report that cannot be written in full leaves the last one in place.
source "$(dirname "$0")/lib.sh"
start_x
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"
private_executable

# Arguments a launcher might add, and one of Qt's own options: none of them stops the station.
workdir="$E2E_TMP/work dir"
mkdir -p "$workdir"
args=(--from-the-launcher "two words" -platform xcb)
STATION_DIR=$workdir LD_PRELOAD=$NEMBRIN_MALLOC_CHURN start_station "${args[@]}"
wait_until 20 running || fail "the station did not run with arguments of its own"
pass "unknown arguments and Qt's own options leave the station running"

started_with=$(cmdline "$STATION_PID")
# SIGSEGV to the allocating thread itself, not to the process as a whole.
crash_churn_thread() {
  local tid
  tid=$(grep -l '^churn$' /proc/"$1"/task/*/comm | head -n 1 | cut -d/ -f5)
  [ -n "$tid" ] || fail "no allocating thread in $1"
  python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(None).syscall(234, int(sys.argv[1]), int(sys.argv[2]), 11))' "$1" "$tid"
}

for round in 1 2 3; do
  old=$STATION_PID
  rm -f "$E2E_REPORT"
  crash_churn_thread "$old"
  # A handler stuck on the allocator's lock would never end the process.
  await_exit "$old" 20
  [ "$round" != 1 ] || [ "$EXIT_CODE" = 139 ] || fail "round 1: the crash ended with exit code $EXIT_CODE"
  grep -q 'signal 11 (SIGSEGV)' "$E2E_REPORT" || fail "round $round: no report of the crash"
  adopt_new_copy
  [ "$(cmdline "$STATION_PID")" = "$started_with" ] || fail "round $round: the new copy has other arguments: $(cmdline "$STATION_PID")"
  [ "$(readlink "/proc/$STATION_PID/cwd")" = "$workdir" ] || fail "round $round: the new copy runs in $(readlink "/proc/$STATION_PID/cwd")"
  wait_until 20 running || fail "round $round: the new copy did not run"
done
pass "crashes in the allocating thread are reported and replaced by a copy started the same way"
kill "$STATION_PID"
await_exit "$STATION_PID" 2>/dev/null

# A stack overflow (endless recursion on the main thread) is reported on the handler's own stack,
# and a new copy comes up like after any other crash.
LD_PRELOAD=$NEMBRIN_STACK_OVERFLOW start_station
wait_until 20 running || fail "the station did not run with the overflow trigger"
old=$STATION_PID
rm -f "$E2E_REPORT"
python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(None).syscall(234, int(sys.argv[1]), int(sys.argv[1]), 12))' "$old"
await_exit "$old" 20
[ "$EXIT_CODE" = 139 ] || fail "the stack overflow ended with exit code $EXIT_CODE"
grep -q 'signal 11 (SIGSEGV)' "$E2E_REPORT" || fail "no report of the stack overflow"
adopt_new_copy
wait_until 30 running || fail "the copy after the stack overflow did not run"
pass "a stack overflow is reported and a new copy comes up"
kill "$STATION_PID"
await_exit "$STATION_PID" 2>/dev/null

# Every fault is reported, once, and replaced by one new copy: an illegal instruction (ud2, as the
# traps the compiler inserts execute), a trap signal, a crash while a copy waits out its back-off,
# and two fatal signals at once (the second waits for the first one's handler).
tgkill() { python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(None).syscall(234, int(sys.argv[1]), int(sys.argv[1]), int(sys.argv[2])))' "$1" "$2"; }
report_complete() { grep -q '^Process id: ' "$E2E_REPORT" && [ "$(grep -c 'received signal' "$E2E_REPORT")" = 1 ]; }
# reported_and_replaced SIGNAL_TEXT WHAT: the crashed station ended with one complete report naming
# the signal, and its new copy is STATION_PID.
reported_and_replaced() {
  await_exit "$old" 20
  grep -q "$1" "$E2E_REPORT" && report_complete || fail "no complete report of $2"
  adopt_new_copy "${3:-20}"
}
one_copy_runs() { [ "$(station_pids | wc -l)" = 1 ] && running; }
LD_PRELOAD=$NEMBRIN_FAULTS start_station
wait_until 20 running || fail "the station did not run with the fault trigger"
old=$STATION_PID
rm -f "$E2E_REPORT"
tgkill "$old" 10
reported_and_replaced 'signal 4 (SIGILL)' "the illegal instruction"
[ "$EXIT_CODE" = 132 ] || fail "ud2 ended with exit code $EXIT_CODE"
wait_until 30 running || fail "the copy after ud2 did not run"
pass "an illegal instruction (ud2) is reported and a new copy comes up"

old=$STATION_PID
rm -f "$E2E_REPORT"
kill -TRAP "$old"
reported_and_replaced 'signal 5 (SIGTRAP)' SIGTRAP
# The second crash in a row: this copy waits 2 s before it shows anything, in clock_nanosleep.
waiting() { [ "$(cut -d' ' -f1 "/proc/$1/syscall")" = 230 ]; }
wait_until 5 waiting "$STATION_PID" || fail "the copy after SIGTRAP is not waiting out its back-off"
old=$STATION_PID
rm -f "$E2E_REPORT"
kill -SEGV "$old"
reported_and_replaced 'signal 11 (SIGSEGV)' "the crash in the back-off"
wait_until 30 one_copy_runs || fail "the copy after the crash in the back-off did not run alone"
pass "SIGTRAP, and a crash while the next copy waits, are each reported and replaced"

old=$STATION_PID
rm -f "$E2E_REPORT"
kill -SEGV "$old"; kill -BUS "$old"
reported_and_replaced 'received signal' "two signals at once" 40
wait_until 40 one_copy_runs || fail "two signals at once did not give exactly one new copy that runs"
pass "two fatal signals at once give one complete report and one new copy"
kill "$STATION_PID"
await_exit "$STATION_PID" 2>/dev/null

# A crash while the application object is made (the X connection faults, once) is reported and
# restarted like any other: the handlers are armed before it.
marker=$E2E_TMP/fault-once
touch "$marker"
rm -f "$E2E_REPORT"
NEMBRIN_FAULT_IN_CONSTRUCTION=$marker LD_PRELOAD=$NEMBRIN_FAULTS start_station
old=$STATION_PID
await_exit "$old" 20
[ ! -e "$marker" ] || fail "the application object was not made"
[ "$EXIT_CODE" = 139 ] || fail "the crash in the construction ended with exit code $EXIT_CODE"
grep -q 'signal 11 (SIGSEGV)' "$E2E_REPORT" && report_complete || fail "no complete report of the crash in the construction"
adopt_new_copy
wait_until 30 running || fail "the copy after the crash in the construction did not run"
pass "a crash while the application object is made is reported and a new copy comes up"
kill "$STATION_PID"
await_exit "$STATION_PID" 2>/dev/null

# Shutdown ends the station for good: a fault in what exit tears down ends the process without a
# report and without a new copy.
NEMBRIN_FAULT_AT_EXIT=1 LD_PRELOAD=$NEMBRIN_FAULTS start_station
wait_until 20 running || fail "the station did not run with the exit-time fault"
rm -f "$E2E_REPORT"
xdotool key s
wait_until 5 pixel_near 700 300 454545 12 || fail "settings did not open"
xdotool key shift+s
await_exit "$STATION_PID" 20
[ "$EXIT_CODE" = 139 ] || fail "the exit-time fault ended with exit code $EXIT_CODE"
[ ! -e "$E2E_REPORT" ] || fail "an exit-time fault after Shutdown was reported as a crash"
! wait_until 3 new_copy || fail "an exit-time fault after Shutdown started a new copy"
pass "a fault at exit after Shutdown starts no new copy"

# Writes past 200 bytes fail, as they do on a full disk: the crash report cannot be written in
# full, so the last report stays and nothing half-written is left beside it.
echo "the last report" >"$E2E_REPORT"
python3 -c 'import os, resource, sys; resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200)); os.execv(sys.argv[1], sys.argv[1:])' \
  "$E2E_EXE" >>"$E2E_TMP/station.log" 2>&1 &
STATION_PID=$!
track "$STATION_PID"
wait_until 20 has_station_window || fail "no station window under the file-size limit"
kill -SEGV "$STATION_PID"
await_exit "$STATION_PID"
[ "$(cat "$E2E_REPORT")" = "the last report" ] || fail "the last report was replaced: $(head -c 200 "$E2E_REPORT")"
[ "$(ls "$(dirname "$E2E_REPORT")")" = "$(basename "$E2E_REPORT")" ] || fail "left behind: $(ls "$(dirname "$E2E_REPORT")")"
grep -q 'the bug report could not be saved' "$E2E_TMP/station.log" || fail "standard error does not say the report was lost"
pass "a crash report that cannot be written in full leaves the last report"
passed
