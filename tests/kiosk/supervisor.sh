# The kiosk supervisor against stand-in compositors (shell commands that send what the station
# sends and end as a compositor ends), with a socket of the test's own in systemd's place: what it
# passes on, its exit code, and that nothing it was told about outlives it.
#   supervisor.sh path/to/NembrinScale-kiosk
set -euo pipefail
kiosk=${1:?usage: $0 path/to/NembrinScale-kiosk}
tmp=$(mktemp -d /tmp/nembrin-kiosk.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do { kill -KILL "$p" && wait "$p"; } 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/../e2e/results.sh"

socat -u "UNIX-RECV:$tmp/systemd" "OPEN:$tmp/told,creat,append" &
pids+=($!)
for _ in $(seq 100); do [ -S "$tmp/systemd" ] && break; sleep 0.1; done
[ -S "$tmp/systemd" ] || fail "the stand-in for systemd did not come up"

# run COMMAND: the supervisor with that stand-in compositor; its exit code in code, what systemd
# was told in told.
run() {
  : >"$tmp/told"
  set +e
  NOTIFY_SOCKET=$tmp/systemd timeout 30 "$kiosk" /bin/sh -c "$1" 2>"$tmp/stderr"
  code=$?
  set -e
  told=$(cat "$tmp/told")
}
# What the station sends, from the stand-in (its notify socket in $NOTIFY_SOCKET). The sender
# stays a moment: the supervisor checks the sender's place among the kiosk's processes, and a
# process that is gone has none (the station's own copies outlive what they send).
say='{ cat; sleep 1; } | socat -u - UNIX-SENDTO:$NOTIFY_SOCKET'

# name ~ stand-in compositor ~ exit code ~ what systemd hears (a pattern)
while IFS='~' read -r name compositor expected_code expected_told; do
  run "$compositor"
  [ "$code" = "$expected_code" ] || fail "$name: exit code $code, not $expected_code ($(cat "$tmp/stderr"))"
  [[ $told =~ $expected_told ]] || fail "$name: systemd was told '$told'"
done <<ROWS
the station is up, then ends on purpose~printf 'READY=1\nMAINPID=%s' \$\$ | $say; sleep 0.2; printf STOPPING=1 | $say; sleep 0.2~0~^READY=1.MAINPID=[0-9]+STOPPING=1$
the station ends without saying it stops~printf 'READY=1\nMAINPID=%s' \$\$ | $say; sleep 0.2~1~^READY=1.MAINPID=[0-9]+$
the compositor does not start~exit 127~1~^$
ROWS
grep -q 'the station ended without being stopped (the compositor: exit status 127)' "$tmp/stderr" \
  || fail "no reason given for the failure: $(cat "$tmp/stderr")"
# The supervisor names itself: a copy's own id never reaches systemd.
run "echo \$\$ >$tmp/copy; printf 'READY=1\nMAINPID=%s' \$\$ | $say; sleep 0.2"
[[ $told != *"MAINPID=$(cat "$tmp/copy")"* ]] || fail "a copy's id reached systemd: $told"
pass "it tells systemd what the station says, and fails when the station ends unannounced"

# A child the supervisor had before it ran, as (sd-pam) is under PAMName= (systemd forks it off the
# unit's main process, and it ends only after that process): it holds neither the end of the
# supervisor nor a stop, and nothing escalates.
: >"$tmp/told"
set +e
NOTIFY_SOCKET=$tmp/systemd timeout 30 bash -c "sleep 300 </dev/null >/dev/null 2>&1 & echo \$! >$tmp/inherited; exec \"\$0\" /bin/sh -c \"\$1\"" "$kiosk" \
  "printf 'READY=1\nMAINPID=%s' \$\$ | $say; sleep 0.2; printf STOPPING=1 | $say; sleep 0.2" 2>"$tmp/stderr"
code=$?
set -e
kill "$(cat "$tmp/inherited")"
[ "$code" = 0 ] || fail "with a child from before, the supervisor ended with $code ($(cat "$tmp/stderr"))"
! grep -q 'left running' "$tmp/stderr" || fail "a child from before was waited for: $(cat "$tmp/stderr")"
pass "a child it had before it ran (the login session's) does not hold its end"

# The compositor fails while a copy it was told about runs (an orphan, adopted): the copy is ended,
# the supervisor waits for it and fails.
run "sleep 300 >/dev/null 2>&1 & printf 'MAINPID=%s' \$! | $say; sleep 0.2; echo \$! >$tmp/copy; exit 3"
[ "$code" = 1 ] || fail "a failed compositor ended the supervisor with $code"
copy=$(cat "$tmp/copy")
! kill -0 "$copy" 2>/dev/null || { pids+=("$copy"); fail "the copy outlived the supervisor"; }
pass "a copy left behind by a failed compositor is ended before the supervisor fails"

# A stop: SIGTERM goes to the running copy, not to the compositor; the compositor ends by itself
# once the copy is gone (as cage does), and the supervisor with 0. Before the copy has said
# anything (a start that timed out), it is found as the compositor's child. A hang-up of the
# terminal ends them the same way, but the supervisor fails, so that the unit comes back.
for row in "TERM yes 0" "TERM no 0" "HUP yes 1"; do
  read -r signal announced expected <<<"$row"
  : >"$tmp/told"
  : >"$tmp/signals"
  compositor="trap 'echo compositor-terminated >>$tmp/signals' TERM
# The copy says it is up itself, as the station does.
sh -c '[ $announced = yes ] && printf \"READY=1\\nMAINPID=%s\" \$\$ | $say; exec sleep 300 >/dev/null 2>&1' & copy=\$!
echo started >$tmp/started
wait \$copy; echo copy-ended >>$tmp/signals"
  rm -f "$tmp/started"
  # (Not under timeout: it passes a SIGTERM on to its whole process group.)
  NOTIFY_SOCKET=$tmp/systemd "$kiosk" /bin/sh -c "$compositor" 2>"$tmp/stderr" &
  supervisor=$!
  pids+=("$supervisor")
  up() { [ -e "$tmp/started" ] && { [ $announced = no ] || grep -q READY=1 "$tmp/told"; }; }
  for _ in $(seq 100); do up && break; sleep 0.1; done
  up || fail "the stand-in station did not start (announced: $announced)"
  kill -"$signal" "$supervisor"
  ended() { ! kill -0 "$supervisor" 2>/dev/null || ps -o stat= -p "$supervisor" | grep -q Z; }
  for _ in $(seq 100); do ended && break; sleep 0.1; done
  ended || fail "the supervisor did not end after SIG$signal (announced: $announced)"
  set +e; wait "$supervisor"; code=$?; set -e
  [ "$code" = "$expected" ] || fail "SIG$signal ended the supervisor with $code (announced: $announced)"
  [ "$(cat "$tmp/signals")" = copy-ended ] || fail "SIG$signal reached: $(cat "$tmp/signals") (announced: $announced)"
done
grep -q 'the terminal hung up' "$tmp/stderr" || fail "no reason given for the hang-up's failure: $(cat "$tmp/stderr")"
pass "a stop ends the running copy (announced or not yet), the compositor ends by itself, and the supervisor with 0; a hang-up with 1"
# Messages from a process of the account outside the kiosk (any of them can reach the socket)
# change nothing, and each is said: a forged READY=1 before the station's is not passed on; a
# forged MAINPID= does not make that process the station (which the supervisor would end); a
# forged STOPPING=1 does not turn the station's kill into a clean end.
: >"$tmp/told"
rm -f "$tmp/go"
compositor="echo \$NOTIFY_SOCKET >$tmp/socket
for _ in \$(seq 300); do [ -e $tmp/go ] && break; sleep 0.1; done
sh -c 'echo \$\$ >$tmp/station; printf \"READY=1\\nMAINPID=%s\" \$\$ | $say; exec sleep 300 >/dev/null 2>&1' &
wait"
NOTIFY_SOCKET=$tmp/systemd "$kiosk" /bin/sh -c "$compositor" 2>"$tmp/stderr" &
supervisor=$!
pids+=("$supervisor")
sleep 300 >/dev/null 2>&1 &
outsider=$!
pids+=("$outsider")
for _ in $(seq 100); do [ -s "$tmp/socket" ] && break; sleep 0.1; done
forge() { { printf "$1"; sleep 1; } | socat -u - "UNIX-SENDTO:$(cat "$tmp/socket")"; }
drops() { grep -c 'dropped' "$tmp/stderr" || true; }
forge 'READY=1'
for _ in $(seq 100); do [ "$(drops)" -ge 1 ] && break; sleep 0.1; done
[ -z "$(cat "$tmp/told")" ] || fail "a forged READY=1 reached systemd: $(cat "$tmp/told")"
touch "$tmp/go"
for _ in $(seq 100); do grep -q READY=1 "$tmp/told" && break; sleep 0.1; done
grep -q READY=1 "$tmp/told" || fail "the station's own READY=1 did not reach systemd"
forge "MAINPID=$outsider"
forge 'STOPPING=1'
for _ in $(seq 100); do [ "$(drops)" -ge 3 ] && break; sleep 0.1; done
[ "$(drops)" -ge 3 ] || fail "the forged messages were not all dropped: $(cat "$tmp/stderr")"
kill -KILL "$(cat "$tmp/station")"
ended() { ! kill -0 "$supervisor" 2>/dev/null || ps -o stat= -p "$supervisor" | grep -q Z; }
for _ in $(seq 100); do ended && break; sleep 0.1; done
ended || fail "the supervisor did not end after the station was killed"
set +e; wait "$supervisor"; code=$?; set -e
[ "$code" = 1 ] || fail "after a forged STOPPING=1 a killed station ended the supervisor with $code"
kill -0 "$outsider" 2>/dev/null || fail "the process a forged MAINPID= named was ended"
[[ $(cat "$tmp/told") != *STOPPING* ]] || fail "a forged STOPPING=1 reached systemd"
pass "messages forged by a process outside the kiosk are dropped and said, and change nothing"
passed
