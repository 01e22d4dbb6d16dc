# The Debian packages scripts/package made (dist/), unpacked into a throwaway root rather than
# installed into this machine's /usr: what they hold and where, that this machine could install
# them, their units, and the unpacked station started for real under X against the test
# database, crashed, and its report resolved through the symbols package.
#   installed.sh DIST_DIR
dist=${1:?usage: $0 DIST_DIR}
source "$(dirname "$0")/lib.sh"

deb=$(ls "$dist"/nembrinscale_*_amd64.deb 2>/dev/null | head -n 1)
dbgsym=$(ls "$dist"/nembrinscale-dbgsym_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] && [ -n "$dbgsym" ] || fail "no packages in $dist: scripts/package makes them"
root=$E2E_TMP/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$dbgsym" "$root"

for f in /usr/bin/NembrinScale /usr/libexec/nembrinscale/NembrinScale-picture /usr/libexec/nembrinscale/NembrinScale-kiosk \
         /usr/libexec/nembrinscale/libnembrinscale-picture-whole.so /usr/share/applications/nembrinscale.desktop \
         /usr/share/nembrinscale/autostart/nembrinscale.desktop /usr/lib/systemd/user/nembrinscale.service \
         /lib/systemd/system/nembrinscale-kiosk@.service /usr/share/doc/nembrinscale/copyright \
         /usr/share/doc/nembrinscale/changelog.gz /usr/share/man/man1/NembrinScale.1.gz \
         /usr/share/icons/hicolor/scalable/apps/nembrinscale.svg; do
  [ -f "$root$f" ] || fail "the package does not hold $f"
done
[ ! -e "$root/usr/bin/NembrinScale-picture" ] && [ ! -e "$root/usr/bin/NembrinScale-kiosk" ] || fail "a helper program is on PATH"
grep -q '^Exec=/usr/bin/NembrinScale$' "$root/usr/share/applications/nembrinscale.desktop" || fail "desktop entry runs something else"
pass "the package holds the program, its decoding process and kiosk supervisor out of PATH, its entries, its units and its documentation"

# What the machine would install for it (a simulation: nothing changes).
apt-get install -s "$deb" >"$E2E_TMP/apt.log" 2>&1 || fail "this machine could not install the package: $(tail -n 5 "$E2E_TMP/apt.log")"
for exe in /usr/bin/NembrinScale /usr/libexec/nembrinscale/NembrinScale-picture /usr/libexec/nembrinscale/NembrinScale-kiosk \
           /usr/libexec/nembrinscale/libnembrinscale-picture-whole.so; do
  [[ $(readelf -d "$root$exe") == *BIND_NOW* ]] || fail "$exe is linked without BIND_NOW"
  [[ $(readelf --dyn-syms -W "$root$exe") == *__stack_chk_fail* ]] || fail "$exe is built without the stack protector"
done
pass "its dependencies are met on Debian 12, and the programs and the decoders' module are hardened (stack protector, BIND_NOW)"

# The units as systemd reads them, with their programs where this root has them.
units=$E2E_TMP/units
mkdir -p "$units"
sed "s|/usr/bin/NembrinScale|$root/usr/bin/NembrinScale|; s|/usr/libexec/nembrinscale/|$root/usr/libexec/nembrinscale/|" \
  "$root/lib/systemd/system/nembrinscale-kiosk@.service" \
  >"$units/nembrinscale-kiosk@scale.service"
sed "s|/usr/bin/NembrinScale|$root/usr/bin/NembrinScale|" "$root/usr/lib/systemd/user/nembrinscale.service" \
  >"$units/nembrinscale.service"
for u in "$units"/*.service; do
  # The manual page is in the root, not on this machine.
  out=$(systemd-analyze verify --man=no "$u" 2>&1) && [ -z "$out" ] || fail "systemd-analyze verify $(basename "$u"): $out"
done
pass "systemd reads both units without a complaint"
# How exposed systemd rates the desktop user unit (9.9 of 10 with none of the options a user
# manager can apply; 6.8 with them): the options stay in the packaged unit.
mkdir -m 700 "$E2E_TMP/analyze-run"
XDG_RUNTIME_DIR=$E2E_TMP/analyze-run systemd-analyze security --offline=yes --user --threshold=70 \
  "$units/nembrinscale.service" >"$E2E_TMP/exposure.txt" 2>&1 \
  || fail "the user unit is rated $(grep -o 'exposure level.*' "$E2E_TMP/exposure.txt")"
pass "the desktop user unit carries the hardening a user manager can apply"

E2E_EXE=$root/usr/bin/NembrinScale
[ "$("$E2E_EXE" --version)" = "NembrinScale $(dpkg-deb -f "$deb" Version)" ] || fail "--version: $("$E2E_EXE" --version 2>&1)"
start_x
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"
start_station
wait_until 20 has_station_window || fail "no station window"
# The logo shows: the station found its decoding process in libexec.
wait_until 20 running || fail "the unpacked station did not finish its start-up"
xdotool key alt+F4
await_exit "$STATION_PID"
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 ended with exit code $EXIT_CODE"
pass "the unpacked station starts, shows the database logo and ends with Alt+F4"

# The program is stripped; its symbols come with nembrinscale-dbgsym. A crash report names
# modules and offsets, and scripts/symbolize turns them into functions and source lines.
file -L "$E2E_EXE" | grep -q 'stripped' && ! file -L "$E2E_EXE" | grep -q 'not stripped' \
  || fail "the packaged program is not stripped"
start_station
wait_until 20 running || fail "the unpacked station did not run again"
kill -SEGV "$STATION_PID"
await_exit "$STATION_PID"
grep -q "$E2E_EXE+0x" "$E2E_REPORT" || fail "the crash report names no module and offset: $(head -n 12 "$E2E_REPORT")"
grep -q 'NembrinScale build-id [0-9a-f]' "$E2E_REPORT" || fail "the crash report lists no build-id"
symbolize "$E2E_REPORT" "$root/usr/lib/debug" >"$E2E_TMP/symbolized" || fail "symbolize failed"
grep -q 'StationApplication::run() at .*app/StationApplication.cpp:[0-9]' "$E2E_TMP/symbolized" \
  || fail "the symbolized report does not name the station's function: $(grep '=>' "$E2E_TMP/symbolized" | head -n 8)"
pass "a crash of the stripped station resolves to functions and lines through its separate symbols"

# An upgrade replaces the program under the running station: its report lists the program as
# "(deleted)", and its build-id still finds its symbols.
adopt_new_copy 30
wait_until 30 running || fail "the copy after the crash did not run"
cp "$E2E_EXE" "$E2E_EXE.new"
mv "$E2E_EXE.new" "$E2E_EXE"
old=$STATION_PID
rm -f "$E2E_REPORT"
kill -SEGV "$old"
await_exit "$old"
grep -q "$E2E_EXE (deleted)+0x" "$E2E_REPORT" || fail "the report does not show the replaced program: $(grep -m 3 '+0x' "$E2E_REPORT")"
symbolize "$E2E_REPORT" "$root/usr/lib/debug" >"$E2E_TMP/symbolized" || fail "symbolize failed"
grep -q 'StationApplication::run() at .*app/StationApplication.cpp:[0-9]' "$E2E_TMP/symbolized" \
  || fail "the report of the replaced program does not resolve: $(grep -m 4 '(deleted)+0x' "$E2E_TMP/symbolized")"
pass "the report of a program replaced under the running station resolves by its build-id"

# A debug file of another build under the program's build-id is refused, not read for wrong names.
id=$(grep -m 1 -oP "$E2E_EXE \(deleted\) build-id \K[0-9a-f]+" "$E2E_REPORT")
[ -n "$id" ] || fail "the report lists no build-id for the replaced program"
wrong=$E2E_TMP/wrong-symbols/.build-id/${id:0:2}
mkdir -p "$wrong"
other=$(find "$root/usr/lib/debug/.build-id" -name '*.debug' ! -path "*/${id:0:2}/${id:2}.debug" | head -n 1)
cp "$other" "$wrong/${id:2}.debug"
symbolize "$E2E_REPORT" "$E2E_TMP/wrong-symbols" >"$E2E_TMP/symbolized-wrong" 2>/dev/null || fail "symbolize failed"
grep -q "^# .*${id:2}.debug does not belong to $E2E_EXE" "$E2E_TMP/symbolized-wrong" \
  || fail "symbolize did not say the debug file is another build's: $(grep -m 3 '^#' "$E2E_TMP/symbolized-wrong")"
! grep -q "$E2E_EXE (deleted)+0x[0-9a-f]*  =>" "$E2E_TMP/symbolized-wrong" \
  || fail "symbolize resolved against the wrong debug file: $(grep -m 2 '(deleted)+0x.*=>' "$E2E_TMP/symbolized-wrong")"
pass "a debug file of another build is refused and said so"
adopt_new_copy 30
kill "$STATION_PID"
await_exit "$STATION_PID"
passed
