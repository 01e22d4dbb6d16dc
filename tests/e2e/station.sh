# The running station driven by the keyboard under a real X server, against the real database.
source "$(dirname "$0")/lib.sh"
start_x
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"

backend_start() {
  testdb sql <<<"\\pset tuples_only on
select string_agg(backend_start::text, ',') from pg_stat_activity where usename = 'station';" | tr -d ' \n'
}

start_station
wait_until 20 running || fail "the start-up did not show the database logo and both tiles"
pixel_is 960 540 353535 || fail "the weight panel is not there"
pass "start-up shows the database logo, Login and Settings"

xdotool key l
wait_until 5 pixel_near 960 240 375541 8 || fail "the keypad did not open"
for k in 1 2 BackSpace 7; do xdotool key "$k"; sleep 0.15; done
field_is() { [ "$(ocr 560 180 800 120)" = "$1" ]; }
# No white text left in the field (OCR reads noise in an empty one).
field_empty() {
  shot
  [ "$(convert "$E2E_TMP/shot.png" -crop 800x120+560+180 -fuzz 25% -fill black +opaque white -fill white -opaque white \
        -format '%[fx:mean>0.001]' info:)" = 0 ]
}
wait_until 5 field_is 17 || fail "the field shows '$(ocr 560 180 800 120)', not 17"
pass "l, 1, 2, Backspace, 7 shows 17"

# Digits queued before the first one is handled land in the order they were typed: a burst with
# no delay between the keys, and taps at an operator's pace (80 ms apart) while the station is
# held still for half a second, so that all four wait for it.
held_taps() {
  kill -STOP "$STATION_PID"
  xdotool key --delay 80 1 2 3 4
  sleep 0.2
  kill -CONT "$STATION_PID"
}
for burst in "a burst|xdotool key --delay 0 1 2 3 4" "taps while the station is held|held_taps"; do
  IFS='|' read -r what keys <<<"$burst"
  for _ in 1 2 3 4; do xdotool key BackSpace; sleep 0.15; done
  wait_until 5 field_empty || fail "Backspace did not clear the field before $what: '$(ocr 560 180 800 120)'"
  $keys
  wait_until 5 field_is 1234 || fail "$what of 1 2 3 4 shows '$(ocr 560 180 800 120)'"
done
pass "digits queued before the first is handled show in the order typed (a burst, taps while held)"
for k in BackSpace BackSpace BackSpace BackSpace 1 7; do xdotool key "$k"; sleep 0.15; done
wait_until 5 field_is 17 || fail "the field shows '$(ocr 560 180 800 120)', not 17"
# A key held down (a digit, then Backspace, 5 s each: about 110 repeats apiece at the X server's
# 25 a second): its repeats arrive faster than its flashes and are dropped meanwhile instead of
# nesting, so the main thread's stack stays where it was.
stack_kib() { awk '/^VmStk:/ {print $2}' "/proc/$STATION_PID/status"; }
stack_before=$(stack_kib)
xdotool keydown 8; sleep 5; xdotool keyup 8
wait_until 5 field_is 1788 || fail "the held 8 did not repeat up to four digits: '$(ocr 560 180 800 120)'"
xdotool keydown BackSpace; sleep 5; xdotool keyup BackSpace
kill -0 "$STATION_PID" || fail "the station did not live through a held key"
stack_after=$(stack_kib)
[ $((stack_after - stack_before)) -lt 128 ] || fail "holding a key grew the stack from $stack_before to $stack_after KiB"
wait_until 5 field_empty || fail "the held Backspace did not clear the field: '$(ocr 560 180 800 120)'"
pass "a key held for 5 s neither nests nor grows the stack (${stack_before} KiB, then ${stack_after} KiB)"

xdotool key Escape
wait_until 5 pixel_is 960 240 353535 || fail "Escape did not close the keypad"
pass "Escape closes the keypad"

before=$(backend_start)
[ -n "$before" ] || fail "the station holds no database connection"
xdotool key s
wait_until 5 pixel_near 700 300 454545 12 || fail "settings did not open"
xdotool key shift+r
login_gone() { ! pixel_is 60 600 "$LOGIN_FACE"; }
wait_until 10 login_gone || fail "restart did not fade the screen"
wait_until 20 running || fail "the restart did not come back"
after=$(backend_start)
[ -n "$after" ] && [ "$after" != "$before" ] || fail "no fresh connection after the restart ($before / $after)"
pass "s then Shift+R restarts with a fresh connection"

xdotool key s
wait_until 5 pixel_near 700 300 454545 12 || fail "settings did not open"
xdotool key shift+s
await_exit "$STATION_PID" 20
[ "$EXIT_CODE" = 0 ] || fail "shutdown ended with exit code $EXIT_CODE"
pass "s then Shift+S shuts down with exit code 0"
passed
