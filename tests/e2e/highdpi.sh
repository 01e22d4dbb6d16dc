# High DPI: at a scale factor of 2 on a 3840 x 2160 screen the station lays out its 1920 x 1080
# logical units, so every outline edge lies at twice its position at 1920 x 1080.
source "$(dirname "$0")/lib.sh"
start_x 3840x2160x24
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"
export QT_SCALE_FACTOR=2
start_station
wait_until 20 has_station_window || fail "no station window"
geometry=$(xdotool getwindowgeometry "$(station_window)")
echo "$geometry" | grep -q 'Geometry: 3840x2160' || fail "window does not cover the screen: $geometry"
pass "the window covers the whole 3840 x 2160 screen"

# The points shell.sh probes at 1920 x 1080 (tile face, silver outline, black gap), doubled.
wait_until 20 pixel_is 1202 142 353535 || fail "no tile face at twice its place: $(pixel 1202 142)"
pixel_is 970 142 c0c0c0 || fail "no silver outline at twice its place: $(pixel 970 142)"
pixel_is 964 600 000000 || fail "no black gap at twice its place: $(pixel 964 600)"
pass "outline edges lie at twice their 1920 x 1080 positions"
xdotool key alt+F4
await_exit "$STATION_PID"
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 ended with exit code $EXIT_CODE"
passed
