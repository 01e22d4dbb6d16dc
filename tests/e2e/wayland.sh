# The station's keys under Wayland, typed as a virtual keyboard types them: sway, a wlroots
# compositor like the kiosk's cage (whose Debian version offers no virtual keyboard), headless and
# turned a quarter as a portrait kiosk's output, with the station full screen on it as an
# unprivileged account. The keyboard (tests/e2e/wayland/wl_keys.cpp) is on the seat before the
# station starts. README's key table, then bursts of digits queued before the first is handled,
# which must show in the order they were typed.
source "$(dirname "$0")/lib.sh"

account_home nobody
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"
printf 'output HEADLESS-1 resolution 1280x720 transform 90\n' >"$ACCOUNT_HOME/sway.conf"
as_account WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$ACCOUNT_HOME/sway.conf" >>"$E2E_TMP/sway.log" 2>&1 &
track $!
wayland_socket() { WL_DISPLAY=$(cd "$WL_RUNTIME_DIR" && ls | grep -E '^wayland-[0-9]+$' | head -n 1); [ -n "$WL_DISPLAY" ]; }
wait_until 20 wayland_socket || fail "sway did not come up: $(tail -n 5 "$E2E_TMP/sway.log")"

coproc KEYS { XDG_RUNTIME_DIR=$WL_RUNTIME_DIR WAYLAND_DISPLAY=$WL_DISPLAY exec "$NEMBRIN_WL_KEYS" 2>>"$E2E_TMP/keys.log"; }
track "$KEYS_PID"
read -r -t 20 -u "${KEYS[0]}" answer && [ "$answer" = ready ] \
  || fail "the virtual keyboard did not join the seat: $(cat "$E2E_TMP/keys.log")"
# keys [--delay MS] KEY…: returns once the compositor has handled them.
keys() {
  echo "$*" >&"${KEYS[1]}"
  read -r -t 20 -u "${KEYS[0]}" answer && [ "$answer" = done ] || fail "the virtual keyboard did not type $*: $(cat "$E2E_TMP/keys.log")"
}

as_account WAYLAND_DISPLAY="$WL_DISPLAY" QT_QPA_PLATFORM=wayland "$E2E_EXE" >>"$E2E_TMP/station.log" 2>&1 &
STATION_PID=$!
track "$STATION_PID"
wait_until 30 running_on_wayland || fail "the station did not come up full screen under sway"
pass "the station comes up full screen under sway, with a virtual keyboard on the seat"

# What the portrait screen shows: the keypad's field (at the top of the keypad), the settings
# overlay's tint, or the bare tile both cover; the field's text read by OCR.
keypad_open() { [ "$(wl_pixel 360 240)" = 375541 ]; }
settings_open() { [ "$(wl_pixel 300 400)" = 434343 ]; }
panels_closed() { [ "$(wl_pixel 360 240)" = 353535 ] && [ "$(wl_pixel 300 400)" = 353535 ]; }
field_text() {
  wl_shot
  convert "$E2E_TMP/wl.png" -crop 240x80+240+240 -colorspace gray -negate -resize 200% "$E2E_TMP/crop.png"
  tesseract "$E2E_TMP/crop.png" - --psm 7 2>/dev/null | tr -d '[:space:]'
}
field_is() { [ "$(field_text)" = "$1" ]; }
# No white text left in the field (OCR reads noise in an empty one).
field_empty() {
  wl_shot
  [ "$(convert "$E2E_TMP/wl.png" -crop 240x80+240+240 -fuzz 25% -fill black +opaque white -fill white -opaque white \
        -format '%[fx:mean>0.001]' info:)" = 0 ]
}
login_gone() { [ "$(wl_pixel 90 800)" != "$LOGIN_FACE" ]; }

# README's key table: a row's keys, then what the screen shows.
while IFS='|' read -r what typed shows; do
  # shellcheck disable=SC2086 # a row's words
  keys $typed
  # shellcheck disable=SC2086
  wait_until 5 $shows || fail "$what: the screen does not show '$shows' (the field reads '$(field_text)')"
done <<'ROWS'
l opens the keypad|l|keypad_open
digits type, Backspace deletes|--delay 150 1 2 BackSpace 7|field_is 17
more digits|--delay 150 3 4|field_is 1734
Delete deletes|Delete|field_is 173
. deletes|period|field_is 17
* deletes|shift+8|field_is 1
Backspace empties the field|BackSpace|field_empty
Escape closes the keypad|Escape|panels_closed
Enter opens the keypad|Return|keypad_open
# closes it|shift+3|panels_closed
s opens settings|s|settings_open
Escape closes settings|Escape|panels_closed
s opens settings again|s|settings_open
Enter closes settings|Return|panels_closed
ROWS
pass "README's keys under Wayland: the keypad, its digits and deletes, settings, each opened and closed"

# Digits queued before the first one is handled land in the order they were typed: a burst with
# no delay between the keys, and taps at an operator's pace (80 ms apart) while the station is
# held still, so that all four wait for it.
held_taps() {
  kill -STOP "$STATION_PID"
  keys --delay 80 1 2 3 4
  kill -CONT "$STATION_PID"
}
keys l
wait_until 5 keypad_open || fail "the keypad did not open for the bursts"
for burst in "a burst|keys 1 2 3 4" "taps while the station is held|held_taps"; do
  IFS='|' read -r what typed <<<"$burst"
  keys --delay 150 BackSpace BackSpace BackSpace BackSpace
  wait_until 5 field_empty || fail "Backspace did not clear the field before $what: '$(field_text)'"
  $typed
  wait_until 5 field_is 1234 || fail "$what of 1 2 3 4 shows '$(field_text)'"
done
pass "digits queued before the first is handled show in the order typed (a burst, taps while held)"

keys Escape
wait_until 5 panels_closed || fail "Escape did not close the keypad"
keys s
wait_until 5 settings_open || fail "settings did not open"
keys shift+r
wait_until 10 login_gone || fail "Shift+R did not fade the screen"
wait_until 30 running_on_wayland || fail "the restart did not come back"
pass "s then Shift+R restarts"

keys s
wait_until 5 settings_open || fail "settings did not open"
keys shift+s
await_exit "$STATION_PID" 20
[ "$EXIT_CODE" = 0 ] || fail "Shift+S ended the station with $EXIT_CODE"
pass "s then Shift+S shuts down with exit code 0"
passed
