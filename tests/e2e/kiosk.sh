# The kiosk unit's command line and environment, run by hand as an unprivileged operator account
# under a headless cage, with a socket of the test's own in the place of systemd's: the station
# comes up on Wayland covering the whole output and the supervisor says so for it; after a crash
# the new copy comes up under the same compositor; a killed station ends the supervisor with a
# failure, a SIGTERM to it (a stop) ends everything with success. (cage refuses to run as root; the
# account reaches the test database through a socket of its own.) tests/e2e/booted.sh runs the
# unit itself under systemd.
source "$(dirname "$0")/lib.sh"

unit=$E2E_SRC/app/packaging/nembrinscale-kiosk@.service
account_home nobody
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"

# The unit's own lines, with this build's programs for the installed ones, and the station's own
# folder (its StateDirectory=, which systemd would make for the account) in the test's folder.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
state=$E2E_TMP/state
install -d -m 700 -o "$ACCOUNT" "$state"
unit_environment=$(sed -n 's/^Environment=//p' "$unit" | sed "s|/var/lib/nembrinscale/%i|$state|g")
[ -n "$exec_start" ] && [ -n "$unit_environment" ] || fail "the kiosk unit has no ExecStart= or Environment="
[[ $unit_environment != *%* ]] || fail "the kiosk unit's environment names what this test does not stand in for: $unit_environment"
E2E_REPORT=$state/NembrinScale/BugReports/NembrinScale.el
cp "$(dirname "$1")/NembrinScale-kiosk" "$E2E_TMP/bin/"
chmod a+rx "$E2E_TMP/bin/NembrinScale-kiosk"
command=${exec_start//\/usr\/bin\/NembrinScale/$E2E_EXE}
command=${command//\/usr\/libexec\/nembrinscale\/NembrinScale-kiosk/$E2E_TMP/bin/NembrinScale-kiosk}
[[ $command == "$E2E_TMP/bin/NembrinScale-kiosk "*" $E2E_EXE" ]] \
  || fail "the kiosk unit does not start /usr/bin/NembrinScale under its supervisor: $exec_start"
# Turned a quarter (a portrait station): cage hands an unturned full-screen client's buffer to
# the output as it is, and the headless backend's screen copy then reads nothing but black.
command=${command/\/usr\/bin\/cage /\/usr\/bin\/cage -r }

# What systemd would be told: every datagram to the socket, one after the other.
mkdir -m 755 "$E2E_TMP/notify"
socat -u "UNIX-RECV:$E2E_TMP/notify/socket,mode=666" "OPEN:$E2E_TMP/notify.log,creat,append" 2>>"$E2E_TMP/socat.log" &
track $!
wait_until 10 test -S "$E2E_TMP/notify/socket" || fail "the notification socket did not come up"

# start_kiosk: the unit's command line as its account; the supervisor's id in KIOSK_PID.
start_kiosk() {
  # shellcheck disable=SC2086 # the unit's words, split as systemd splits them (no quoting there)
  as_account $unit_environment NOTIFY_SOCKET="$E2E_TMP/notify/socket" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_SCENE_DISABLE_DIRECT_SCANOUT=1 \
    $command >>"$E2E_TMP/station.log" 2>&1 &
  KIOSK_PID=$!
  track "$KIOSK_PID"
}
start_kiosk

compositor_up() { [ -S "$WL_RUNTIME_DIR/wayland-0" ]; }
# notified TEXT: the supervisor passed that line on.
notified() { grep -qx "$1" "$E2E_TMP/notify.log" 2>/dev/null; }
wait_until 20 compositor_up || fail "cage did not come up"
station_up() { [ -n "$(station_pids)" ]; }
wait_until 20 station_up || fail "cage did not start the station"
STATION_PID=$(station_pids | head -n 1)
[ "$(ps -o user= -p "$STATION_PID")" = "$ACCOUNT" ] || fail "the station does not run as $ACCOUNT"
tr '\0' '\n' <"/proc/$STATION_PID/environ" | grep -qx 'QT_QPA_PLATFORM=wayland' || fail "the station is not told to use Wayland"
wait_until 30 running_on_wayland || fail "the station under cage does not cover the output (at 700,1260: $(wl_pixel 700 1260))"
notified READY=1 || fail "the station is up, but the supervisor did not say it is ready"
notified "MAINPID=$KIOSK_PID" || fail "the supervisor did not name itself the main process: $(cat "$E2E_TMP/notify.log")"
pass "the kiosk's command line brings the station up on Wayland, full screen, with the database logo, and says it is ready"

# A crash: the new copy comes up under the same compositor (it holds cage's end of the pipe that
# tells cage its client has gone); the supervisor stays the main process.
kill -SEGV "$STATION_PID"
adopt_new_copy 30
wait_until 30 running_on_wayland || fail "the new copy did not come up under cage"
kill -0 "$KIOSK_PID" || fail "the supervisor ended with the crashed copy"
grep -q 'signal 11 (SIGSEGV)' "$E2E_REPORT" || fail "no report of the crash"
! grep -q "MAINPID=$STATION_PID" "$E2E_TMP/notify.log" || fail "a copy's own MAINPID= reached the service manager"
pass "after a crash the station's new copy comes up under the same compositor and supervisor"

# A kill leaves nothing to bring the screen back but the unit's restart: the supervisor fails.
kill -KILL "$STATION_PID"
await_exit "$KIOSK_PID" 20
[ "$EXIT_CODE" = 1 ] || fail "after the station was killed the supervisor ended with $EXIT_CODE, not 1"
grep -q 'the station ended without being stopped' "$E2E_TMP/station.log" || fail "the supervisor did not say why it failed"
pass "a killed station ends the supervisor with a failure"

# A stop: the supervisor closes the station, cage ends by itself (no assertion), all ends with 0.
: >"$E2E_TMP/notify.log"
start_kiosk
wait_until 30 running_on_wayland || fail "the station did not come up again"
wait_until 10 notified READY=1 || fail "the second start was not said to be ready"
STATION_PID=$(station_pids | head -n 1)
log_before=$(wc -l <"$E2E_TMP/station.log")
kill -TERM "$KIOSK_PID"
await_exit "$KIOSK_PID" 20
[ "$EXIT_CODE" = 0 ] || fail "a stopped kiosk ended with $EXIT_CODE"
[ -z "$(station_pids)" ] || fail "a copy outlived the stop"
stop_log=$(tail -n +"$((log_before + 1))" "$E2E_TMP/station.log")
! grep -qi 'assert\|abort' <<<"$stop_log" || fail "the stop was not quiet: $stop_log"
pass "a stop ends the station, cage and the supervisor with success, and quietly"
passed
