# The station window under a real X server: full screen, the static frame, Alt+F4, StartUp copy.
source "$(dirname "$0")/lib.sh"
start_x
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"

start_station
wait_until 20 has_station_window || fail "no station window"
geometry=$(xdotool getwindowgeometry "$(station_window)")
echo "$geometry" | grep -q 'Position: 0,0' || fail "window not at 0,0: $geometry"
echo "$geometry" | grep -q 'Geometry: 1920x1080' || fail "window does not cover the screen: $geometry"
pass "the window covers the whole screen"

wait_until 20 pixel_is 601 71 353535 || fail "no tile face"
pixel_is 485 71 c0c0c0 || fail "no silver outline: $(pixel 485 71)"
pixel_is 482 300 000000 || fail "no black gap: $(pixel 482 300)"
pass "the static frame is drawn"

wait_until 20 running || fail "the start-up did not finish"
xdotool key alt+F4
await_exit "$STATION_PID"
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 ended with exit code $EXIT_CODE"
pass "Alt+F4 ends the process with exit code 0"

# A StartUp folder beside the executable is copied into the roaming folder, once.
install_dir=$E2E_TMP/install
mkdir -p "$install_dir/StartUp/NembrinScale/extra/deeper"
install_station "$install_dir"
cp "$XDG_CONFIG_HOME/NembrinScale/station.ini" "$install_dir/StartUp/NembrinScale/station.ini"
echo shipped > "$install_dir/StartUp/NembrinScale/extra/deeper/note.txt"
rm -rf "$XDG_CONFIG_HOME"
start_station
wait_until 20 test -f "$XDG_CONFIG_HOME/NembrinScale/extra/deeper/note.txt" || fail "StartUp files not copied"
cmp -s "$install_dir/StartUp/NembrinScale/station.ini" "$XDG_CONFIG_HOME/NembrinScale/station.ini" || fail "station.ini not copied"
wait_until 20 running || fail "the station did not run with the shipped settings"
xdotool key alt+F4
await_exit "$STATION_PID"
echo "changed here" > "$XDG_CONFIG_HOME/NembrinScale/extra/deeper/note.txt"
start_station
wait_until 20 has_station_window || fail "no station window on the second start"
[ "$(cat "$XDG_CONFIG_HOME/NembrinScale/extra/deeper/note.txt")" = "changed here" ] || fail "a second start overwrote a file"
xdotool key alt+F4
await_exit "$STATION_PID"
pass "StartUp copies its files once and overwrites nothing"

# Without a display the screen cannot be created: exit code 1 and one line that says why, where
# Qt alone would abort.
set +e
DISPLAY=:4095 WAYLAND_DISPLAY= QT_QPA_PLATFORM=xcb timeout 20 "$E2E_EXE" >"$E2E_TMP/nodisplay.log" 2>&1
code=$?
set -e
[ "$code" = 1 ] || fail "without a display the station ended with $code: $(cat "$E2E_TMP/nodisplay.log")"
grep -q '^NembrinScale: the screen cannot be shown: .*display' "$E2E_TMP/nodisplay.log" \
  || fail "no line naming the display: $(cat "$E2E_TMP/nodisplay.log")"
pass "without a display the station ends with 1 and says why"

# Without a window manager (a bare X server, as an xinit kiosk session has) the window still
# covers the whole screen.
start_bare_x
start_station
wait_until 20 has_station_window || fail "no station window without a window manager"
geometry=$(xdotool getwindowgeometry "$(station_window)")
echo "$geometry" | grep -q 'Position: 0,0' || fail "without a window manager the window is not at 0,0: $geometry"
echo "$geometry" | grep -q 'Geometry: 1920x1080' || fail "without a window manager the window does not cover the screen: $geometry"
wait_until 20 pixel_is 601 71 353535 || fail "no tile face without a window manager"
kill "$STATION_PID"
await_exit "$STATION_PID"
pass "without a window manager the window covers the whole screen"
passed
