# A 20000 x 12000 PNG in row 7 (a scanned letterhead, say) is shown after the start-up, reduced
# to the logo tile, with no error dialog; and so it is while a probe attacks the decoding
# process's sandbox from inside.
source "$(dirname "$0")/lib.sh"
start_x
make_home
"$NEMBRIN_MAKE_PICTURE" png 20000 12000 "$E2E_TMP/letterhead.png"
testdb put-logo "$E2E_TMP/letterhead.png"

# The logo tile's quadrants: red, lime / blue, yellow.
logo_shown() {
  pixel_is 120 140 ff0000 && pixel_is 360 140 00ff00 && pixel_is 120 400 0000ff && pixel_is 360 400 ffff00 \
    && pixel_is 60 600 "$LOGIN_FACE"
}
start_station
wait_until 60 logo_shown || { shot; cp "$E2E_TMP/shot.png" /tmp/large-logo-shot.png; fail "the large logo is not shown"; }
[ -z "$(xdotool search --onlyvisible --name '^Error occurred$' 2>/dev/null)" ] || fail "an error dialog is open"
pass "the 20000 x 12000 logo is shown in its tile"
xdotool key alt+F4
await_exit "$STATION_PID"
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 ended with exit code $EXIT_CODE"

# The probe comes with the environment into every decoding process the station starts, tries to
# open, execute, fork, signal the station and read its limits once the filter stands, and says
# what it got on the decoder's standard error, which the station keeps out of sight.
LD_PRELOAD=$NEMBRIN_SANDBOX_PROBE start_station
wait_until 60 logo_shown || fail "the logo is not shown while the probe attacks the decoder"
kill -0 "$STATION_PID" || fail "the station did not survive the probe"
[ -z "$(xdotool search --onlyvisible --name '^Error occurred$' 2>/dev/null)" ] || fail "an error dialog is open"
pass "the station shows its logo and lives while code inside the decoder attacks it"
xdotool key alt+F4
await_exit "$STATION_PID"
passed
