# Crashes of a running station: each is reported and a new copy comes up with the arguments and
# working folder the station was started with, also when the crash hits a thread inside the
# allocator; and a report that cannot be written in full leaves the last one in place.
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
echo "4 passed, 0 failed"
