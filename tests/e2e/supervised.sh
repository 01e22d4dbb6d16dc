# The station as a systemd user service (the packaged unit, with this build's executable): a real
# user manager follows the station's own restarts through the notify protocol, ends the unit
# cleanly at Alt+F4 and restarts only what the station could not. The manager runs in a mount
# namespace of the test's own, where /run/systemd says the machine was booted with systemd.
if [ -z "${E2E_IN_NAMESPACE:-}" ]; then
  E2E_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

start_x
make_home
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"
private_executable
# Shared within this namespace only: the manager sets up each service's credentials in a mount
# namespace of its own and hands the mount back through propagation.
mount --make-rshared /
mount -t tmpfs -o mode=755 nembrin-systemd /run/systemd
mkdir /run/systemd/system
# A journal of this namespace's own, which the station's entries reach: journald in memory here,
# the machine's journal folders out of its sight.
mkdir -p /run/systemd/journal /run/log /var/log/journal
mount -t tmpfs -o mode=755 nembrin-journal /run/log
mount -t tmpfs -o mode=2755 nembrin-journal-persistent /var/log/journal
/lib/systemd/systemd-journald >"$E2E_TMP/journald.log" 2>&1 &
track $!
wait_until 10 test -S /run/systemd/journal/socket || fail "journald did not come up: $(tail -n 5 "$E2E_TMP/journald.log")"
# journal_entry ID: the station's last entry with that MESSAGE_ID, as JSON.
journal_entry() { journalctl --no-pager -o json "MESSAGE_ID=$1" SYSLOG_IDENTIFIER=NembrinScale | tail -n 1; }
has_journal_entry() { [ -n "$(journal_entry "$1")" ]; }
field_of() { python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get(sys.argv[2], ""))' "$1" "$2"; }

# The unit as packaged, but for the path of the executable; the password where the unit reads it.
unit=$XDG_CONFIG_HOME/systemd/user/nembrinscale.service
mkdir -p "$(dirname "$unit")"
sed "s|^ExecStart=/usr/bin/NembrinScale\$|ExecStart=$E2E_EXE|" "$E2E_SRC/app/packaging/nembrinscale.service" >"$unit"
grep -q "^ExecStart=$E2E_EXE\$" "$unit" || fail "the packaged unit has no ExecStart=/usr/bin/NembrinScale"
# The unit's own system-call and address-family filters, which the user manager applies: the
# station, its database driver and its decoding process must work under them. They are the kiosk
# unit's, so what runs here runs there.
for key in NoNewPrivileges SystemCallFilter SystemCallErrorNumber SystemCallArchitectures RestrictAddressFamilies \
           RestrictNamespaces LockPersonality; do
  [ "$(grep "^$key=" "$unit")" = "$(grep "^$key=" "$E2E_SRC/app/packaging/nembrinscale-kiosk@.service")" ] \
    || fail "the user unit's $key differs from the kiosk unit's"
done
install -m 600 "$HOME/creds/nembrinscale-db-password" "$XDG_CONFIG_HOME/NembrinScale/db-password"
unset CREDENTIALS_DIRECTORY

/lib/systemd/systemd --user --log-target=console >"$E2E_TMP/manager.log" 2>&1 &
track $!
manager_up() { systemctl --user is-system-running | grep -qE 'running|degraded'; }
wait_until 20 manager_up || fail "the user manager did not come up: $(tail -n 5 "$E2E_TMP/manager.log")"
# What README tells a session to do before it starts the station.
systemctl --user import-environment DISPLAY
# The test database, as the other tests reach it.
systemctl --user import-environment XDG_DATA_HOME PGHOST PGPORT ODBCSYSINI ODBCINI

prop() { systemctl --user show -P "$1" nembrinscale.service; }
main_pid() { prop MainPID; }
is_active() { [ "$(systemctl --user is-active nembrinscale.service)" = active ]; }
main_is() { [ "$(main_pid)" = "$1" ]; }
main_is_a_new_copy() { local pid; pid=$(main_pid); [ "$pid" != 0 ] && [ "$pid" != "$1" ] && [ -n "$(station_pids | grep -x "$pid")" ]; }
fail_unit() { fail "$1 (unit: $(systemctl --user show -p ActiveState,SubState,Result,MainPID,NRestarts nembrinscale.service | tr '\n' ' '))
--- manager: $(tail -n 8 "$E2E_TMP/manager.log")"; }

systemctl --user start --no-block nembrinscale.service
wait_until 30 is_active || fail_unit "the unit did not become active"
first=$(main_pid)
[ -n "$(station_pids | grep -x "$first")" ] || fail_unit "the main process is not the station"
grep -qP '^Seccomp:\t2$' "/proc/$first/status" || fail "the kiosk's system-call filter is not applied to the station"
wait_until 30 running || fail_unit "the station under the unit did not run"
pass "the unit becomes active once the station is up (under the kiosk's filters), with the station as its main process"

# Each start-up that reached the logo leaves one entry: its steps' times and the logo it brought.
startup_id=a3f1c7e2b9d04e6f8c5b2a7d9e1f3c46
wait_until 30 has_journal_entry "$startup_id" || fail "no journal entry of the start-up"
entry=$(journal_entry "$startup_id")
for f in NEMBRIN_CONNECT_MS NEMBRIN_QUERY_MS NEMBRIN_DECODE_MS NEMBRIN_STARTUP_MS NEMBRIN_LOGO_BYTES; do
  [[ $(field_of "$entry" "$f") =~ ^[0-9]+$ ]] || fail "the start-up entry's $f: $entry"
done
[ "$(field_of "$entry" NEMBRIN_LOGO_FORMAT)" = PNG ] && [ "$(field_of "$entry" PRIORITY)" = 6 ] \
  || fail "the start-up entry: $entry"
pass "a start-up is one journal entry with each step's time and the logo's size and format"

# A crash: the station reports it and starts its new copy, which the unit follows.
kill -SEGV "$first"
wait_until 30 main_is_a_new_copy "$first" || fail_unit "the unit did not follow the new copy"
second=$(main_pid)
wait_until 30 running || fail_unit "the new copy did not run"
is_active || fail_unit "the unit is no longer active after the station's own restart"
[ "$(prop NRestarts)" = 0 ] || fail_unit "systemd restarted the unit as well"
grep -q 'signal 11 (SIGSEGV)' "$E2E_REPORT" || fail "no report of the crash"
pass "after a crash the station's new copy is the unit's main process; systemd restarts nothing"

crash_id=3d75ae4bb0654fe7bd6d382aebed0310
wait_until 10 has_journal_entry "$crash_id" || fail "no journal entry of the crash: $(journalctl --no-pager -n 5)"
entry=$(journal_entry "$crash_id")
[ "$(field_of "$entry" NEMBRIN_REPORT)" = "$E2E_REPORT" ] || fail "the crash entry names another report: $entry"
[ "$(field_of "$entry" NEMBRIN_ERROR_TYPE)" = "fatal signal" ] && [ "$(field_of "$entry" PRIORITY)" = 2 ] \
  && [ "NembrinScale $(field_of "$entry" NEMBRIN_VERSION)" = "$("$E2E_EXE" --version)" ] && [ "$(field_of "$entry" _PID)" = "$first" ] \
  || fail "the crash entry is not the station's: $entry"
field_of "$entry" MESSAGE | grep -q 'signal 11 (SIGSEGV)' || fail "the crash entry's message: $entry"
pass "the crash is one structured journal entry under the station's own identifier"

# Alt+F4 (exit 0) ends the unit cleanly: inactive, not failed, not restarted.
xdotool key alt+F4
unit_ended() { [ "$(systemctl --user is-active nembrinscale.service)" = inactive ]; }
wait_until 30 unit_ended || fail_unit "the unit did not end after Alt+F4"
[ "$(prop Result)" = success ] || fail_unit "the unit did not end with success"
[ -z "$(station_pids)" ] || fail "a station still runs"
pass "Alt+F4 on the restarted copy ends the unit as a success"

# A kill the station cannot answer: systemd restarts the unit.
systemctl --user start --no-block nembrinscale.service
wait_until 30 is_active || fail_unit "the unit did not start again"
wait_until 30 running || fail_unit "the station did not run again"
killed=$(main_pid)
kill -KILL "$killed"
restarted() { [ "$(prop NRestarts)" = 1 ] && is_active && main_is_a_new_copy "$killed"; }
wait_until 30 restarted || fail_unit "systemd did not restart the killed station"
wait_until 30 running || fail_unit "the station restarted by systemd did not run"
pass "a killed station is restarted by systemd"

# An error (the database is down at start-up) is an entry of its own, once its report is saved.
testdb stop
systemctl --user restart nembrinscale.service
error_id=54acb9498929493aba6ad8a19ab12abd
wait_until 30 has_journal_entry "$error_id" || fail "no journal entry of the start-up error"
entry=$(journal_entry "$error_id")
[ "$(field_of "$entry" NEMBRIN_REPORT)" = "$E2E_REPORT" ] && [ "$(field_of "$entry" PRIORITY)" = 3 ] \
  && [ -n "$(field_of "$entry" NEMBRIN_ERROR_TYPE)" ] || fail "the error entry: $entry"
# The database call that failed, and its diagnostic records with their SQLSTATE and native code.
detail=$(field_of "$entry" NEMBRIN_ERROR_DETAIL)
case $detail in "ODBC step: connect"*"SQLSTATE 08001, native error "*) ;; *) fail "the error entry's detail: $detail" ;; esac
testdb start
pass "an error is one structured journal entry, naming its report, the failed step and its diagnostics"

systemctl --user stop nembrinscale.service
passed
