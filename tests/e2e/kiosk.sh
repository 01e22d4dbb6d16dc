# The kiosk unit's command line and environment, run by hand as an unprivileged operator account
# under a headless cage: the station comes up on Wayland covering the whole output, and after a
# crash its new copy comes up under the same compositor. (cage refuses to run as root; the
# account reaches the test database through a socket of its own.)
source "$(dirname "$0")/lib.sh"

unit=$E2E_SRC/app/packaging/nembrinscale-kiosk@.service
account=nobody
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"
private_executable
chmod 711 "$E2E_TMP"
chmod -R a+rX "$E2E_TMP/bin"

kiosk=$E2E_TMP/kiosk
mkdir -p "$kiosk/.config/NembrinScale" "$kiosk/creds" "$kiosk/run" "$kiosk/pg" "$kiosk/odbc"
cp "$XDG_CONFIG_HOME/NembrinScale/station.ini" "$kiosk/.config/NembrinScale/"
cp "$NEMBRIN_TESTDB/station.pw" "$kiosk/creds/nembrinscale-db-password"
# The test database's drivers and their catalogue, where the account can read them.
cp "$NEMBRIN_TESTDB"/odbc/*.so "$NEMBRIN_TESTDB/odbc/db2cli.ini" "$kiosk/odbc/"
sed "s|^Driver=$NEMBRIN_TESTDB/odbc/|Driver=$kiosk/odbc/|" "$NEMBRIN_TESTDB/odbc/odbcinst.ini" >"$kiosk/odbc/odbcinst.ini"
: >"$kiosk/odbc/odbc.ini"
chown -R "$account:" "$kiosk"
chmod 700 "$kiosk/run" "$kiosk/creds"
socat "UNIX-LISTEN:$kiosk/pg/.s.PGSQL.5432,fork,user=$account,mode=600" \
      "UNIX-CONNECT:$NEMBRIN_TESTDB/sock/.s.PGSQL.5432" 2>>"$E2E_TMP/socat.log" &
track $!
wait_until 10 test -S "$kiosk/pg/.s.PGSQL.5432" || fail "the database socket for the account did not come up"

# The unit's own lines, with this build's executable for the installed one.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
unit_environment=$(sed -n 's/^Environment=//p' "$unit")
[ -n "$exec_start" ] && [ -n "$unit_environment" ] || fail "the kiosk unit has no ExecStart= or Environment="
command=${exec_start//\/usr\/bin\/NembrinScale/$E2E_EXE}
[ "$command" != "$exec_start" ] || fail "the kiosk unit does not start /usr/bin/NembrinScale"
# Turned a quarter (a portrait station): cage hands an unturned full-screen client's buffer to
# the output as it is, and the headless backend's screen copy then reads nothing but black.
command=${command/\/usr\/bin\/cage /\/usr\/bin\/cage -r }
# shellcheck disable=SC2086 # the unit's words, split as systemd splits them (no quoting there)
setpriv --reuid="$account" --regid="$(id -g "$account")" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$kiosk" XDG_RUNTIME_DIR="$kiosk/run" $unit_environment \
  CREDENTIALS_DIRECTORY="$kiosk/creds" PGHOST="$kiosk/pg" PGPORT=5432 \
  ODBCSYSINI="$kiosk/odbc" ODBCINI="$kiosk/odbc/odbc.ini" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_SCENE_DISABLE_DIRECT_SCANOUT=1 \
  $command >>"$E2E_TMP/station.log" 2>&1 &
CAGE_PID=$!
track "$CAGE_PID"
E2E_REPORT=$kiosk/.local/share/NembrinScale/BugReports/NembrinScale.el

# Screenshots of the compositor's output (wlr-screencopy).
wl_shot() { XDG_RUNTIME_DIR=$kiosk/run WAYLAND_DISPLAY=wayland-0 grim "$E2E_TMP/wl.png"; }
wl_pixel() { convert "$E2E_TMP/wl.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6 | tr 'A-F' 'a-f'; }
wl_size() { identify -format '%wx%h' "$E2E_TMP/wl.png"; }
compositor_up() { [ -S "$kiosk/run/wayland-0" ]; }
wait_until 20 compositor_up || fail "cage did not come up"
station_up() { [ -n "$(station_pids)" ]; }
wait_until 20 station_up || fail "cage did not start the station"
STATION_PID=$(station_pids | head -n 1)
[ "$(ps -o user= -p "$STATION_PID")" = "$account" ] || fail "the station does not run as $account"
tr '\0' '\n' <"/proc/$STATION_PID/environ" | grep -qx 'QT_QPA_PLATFORM=wayland' || fail "the station is not told to use Wayland"
# Portrait 720 x 1280: the logo, "Login" and "Settings" tiles as the station shows them, and a
# tile in the far corner, which only a window covering the whole output reaches.
running_on_wayland() {
  wl_shot && [ "$(wl_size)" = 720x1280 ] && [ "$(wl_pixel 93 200)" = "$LOGO_RED" ] \
    && [ "$(wl_pixel 90 800)" = "$LOGIN_FACE" ] && [ "$(wl_pixel 470 1240)" = "$SETTINGS_FACE" ] \
    && [ "$(wl_pixel 700 1260)" = 353535 ]
}
wait_until 30 running_on_wayland || fail "the station under cage does not cover the output (at 700,1260: $(wl_pixel 700 1260))"
pass "the kiosk's command line brings the station up on Wayland, full screen, with the database logo"

# A crash: the new copy comes up under the same compositor (it holds cage's end of the pipe that
# tells cage its client has gone).
kill -SEGV "$STATION_PID"
adopt_new_copy 30
wait_until 30 running_on_wayland || fail "the new copy did not come up under cage"
kill -0 "$CAGE_PID" || fail "cage ended with the crashed copy"
grep -q 'signal 11 (SIGSEGV)' "$E2E_REPORT" || fail "no report of the crash"
pass "after a crash the station's new copy comes up under the same compositor"

# The last copy ending ends the compositor.
kill -TERM "$STATION_PID"
await_exit "$CAGE_PID" 20
pass "cage ends with the station"
echo "3 passed, 0 failed"
