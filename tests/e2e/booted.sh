# The kiosk as a site deploys it, under a real system manager. This machine's root is overlaid on
# a tmpfs (nothing written reaches the machine), the Debian packages in dist/ are installed into it
# with apt-get and README's "Deploying on Linux" steps followed there, drop-ins give a headless
# compositor and the test database, and the root is booted with systemd as PID 1 (systemd-nspawn,
# the virtual terminals bound in so that logind hands seat0 and tty1 to the kiosk's session).
# It checks what systemd makes of the unit: active only once the first frame is on the screen; what
# the station may write of the home folder; a crash followed by the station's own new copy;
# messages forged by a process outside the unit; a killed station brought back by the unit's
# restart, timed; the station giving up after five crashes, then restarted by systemd; an upgrade
# while it runs and more starts than a start limit would allow; a start with no screen, retried
# until one is there; stops in several states, timed, that end everything quietly.
#   booted.sh DIST_DIR
dist=${1:?usage: $0 DIST_DIR}
source "$(dirname "$0")/lib.sh"

[ "$(id -u)" = 0 ] || fail "needs root: it mounts an overlay and boots a container"
command -v systemd-nspawn >/dev/null || fail "no systemd-nspawn (systemd-container): scripts/install-deps installs it"
deb=$(ls "$dist"/nembrinscale_*_amd64.deb 2>/dev/null | head -n 1)
dbgsym=$(ls "$dist"/nembrinscale-dbgsym_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] && [ -n "$dbgsym" ] || fail "no packages in $dist: scripts/package makes them"

unit=nembrinscale-kiosk@scale.service
site=$E2E_TMP/site
root=$site/root
NSPAWN_PID=
find /sys/fs/cgroup -mindepth 1 -type d 2>/dev/null | sort >"$E2E_TMP/cgroups-before"

site_cleanup() {
  if [ -n "$NSPAWN_PID" ] && kill -0 "$NSPAWN_PID" 2>/dev/null; then
    # systemd-nspawn asks the container's systemd to power off; its init ending ends the rest.
    kill -TERM "$NSPAWN_PID"
    for _ in $(seq 300); do kill -0 "$NSPAWN_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$NSPAWN_PID" 2>/dev/null || true
    wait "$NSPAWN_PID" 2>/dev/null || true
  fi
  if mountpoint -q "$root" 2>/dev/null; then umount -R "$root" 2>/dev/null || umount -R -l "$root"; fi
  if mountpoint -q "$site" 2>/dev/null; then umount "$site" 2>/dev/null || umount -l "$site"; fi
  # The control groups made for the container, deepest first.
  find /sys/fs/cgroup -mindepth 1 -type d 2>/dev/null | sort | comm -13 "$E2E_TMP/cgroups-before" - \
    | sort -r | while IFS= read -r g; do rmdir "$g" 2>/dev/null || true; done
}
trap 'site_cleanup; e2e_cleanup' EXIT

mkdir -p "$site"
mount -t tmpfs -o mode=755,size=4g nembrin-site "$site"
mkdir "$site/upper" "$site/work" "$root"
mount -t overlay -o "lowerdir=/,upperdir=$site/upper,workdir=$site/work" nembrin-site-root "$root"
# A machine of its own (a copied machine id would be this machine's), without the services this
# machine has enabled that a station has not (its database server).
rm -f "$root/etc/machine-id" "$root/var/lib/dbus/machine-id"
systemd-id128 new >"$root/etc/machine-id"
ln -sf /dev/null "$root/etc/systemd/system/postgresql.service"

# README's steps 2 to 6, in the site's root.
mkdir -p "$root/var/cache/nembrinscale-site"
cp "$deb" "$dbgsym" "$root/var/cache/nembrinscale-site/"
cp "$NEMBRIN_TESTDB/station.pw" "$root/var/cache/nembrinscale-site/password"
in_root() { systemd-nspawn --quiet --register=no --keep-unit --directory="$root" --pipe -- "$@"; }
# This machine has the kiosk's compositor, Xwayland and Qt's Wayland platform for its own tests;
# a site's fresh Debian has none of them. They go, so that README's apt-get has to bring them.
in_root dpkg --purge cage xwayland qt6-wayland >"$E2E_TMP/purge.log" 2>&1 \
  || fail "could not take the kiosk's packages out of the site's root: $(tail -n 5 "$E2E_TMP/purge.log")"
in_root bash -euo pipefail >"$E2E_TMP/install.log" 2>&1 <<'STEPS' || fail "README's steps failed in the site's root: $(tail -n 20 "$E2E_TMP/install.log")"
cd /var/cache/nembrinscale-site
export DEBIAN_FRONTEND=noninteractive
apt-get install -y ./nembrinscale_*_amd64.deb ./nembrinscale-dbgsym_*_amd64.deb
adduser --disabled-password --gecos 'Scale operator' scale
install -d -o scale -g scale ~scale/.config ~scale/.config/NembrinScale
printf '[Database]\nAlias=NEMBRIN\nUser_Name=station\n' | install -o scale -g scale -m 644 /dev/stdin ~scale/.config/NembrinScale/station.ini
install -d -m 700 /etc/credstore
install -m 600 password /etc/credstore/nembrinscale-db-password
rm password
systemctl enable nembrinscale-kiosk@scale.service
systemctl set-default graphical.target
STEPS
account_uid=$(awk -F: '$1 == "scale" { print $3 }' "$root/etc/passwd")
account_gid=$(awk -F: '$1 == "scale" { print $4 }' "$root/etc/passwd")
[ -n "$account_uid" ] && [ -n "$account_gid" ] || fail "adduser made no account"

# The database's ODBC driver registered under the station's driver name (README step 2): the test
# database's drivers, which reach the test server through a socket bound into the container.
mkdir -p "$root/usr/local/lib/nembrinscale-testdb" "$root/etc/nembrinscale-testdb" "$site/pg"
cp "$NEMBRIN_TESTDB"/odbc/*.so "$root/usr/local/lib/nembrinscale-testdb/"
sed "s|^Driver=$NEMBRIN_TESTDB/odbc/|Driver=/usr/local/lib/nembrinscale-testdb/|" "$NEMBRIN_TESTDB/odbc/odbcinst.ini" \
  >"$root/etc/odbcinst.ini"
cp "$NEMBRIN_TESTDB/odbc/db2cli.ini" "$root/etc/nembrinscale-testdb/"
db_socket "$site/pg" "$account_uid"
testdb put-logo "$E2E_SRC/tests/fixtures/owner-logo.png"

# The drop-ins: a headless compositor (the one site-specific step), a portrait station as README
# says (cage -r; a headless output's screen copy of an unturned client reads black), and where the
# test database is.
dropins=$root/etc/systemd/system/nembrinscale-kiosk@.service.d
mkdir -p "$dropins"
exec_start=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/nembrinscale-kiosk@.service")
[[ $exec_start == *"/usr/bin/cage "* ]] || fail "the kiosk unit does not start cage: $exec_start"
printf '[Service]\nEnvironment=WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1\nExecStart=\nExecStart=%s\n' \
  "${exec_start/\/usr\/bin\/cage /\/usr\/bin\/cage -r }" >"$dropins/headless.conf"
printf '[Service]\nEnvironment=PGHOST=/run/nembrinscale-testdb PGPORT=5432 DB2CLIINIPATH=/etc/nembrinscale-testdb\n' \
  >"$dropins/testdb.conf"

systemd-nspawn --quiet --register=no --keep-unit --link-journal=no --directory="$root" --boot \
  --bind=/dev/tty0 --bind=/dev/tty1 --bind="$site/pg:/run/nembrinscale-testdb" \
  </dev/null >"$E2E_TMP/boot.log" 2>&1 &
NSPAWN_PID=$!
# The container's init: the child of nspawn that is PID 1 in a namespace of its own (nspawn's
# short-lived helper child, which comes first, is not).
init_up() {
  local pid
  for pid in $(pgrep -P "$NSPAWN_PID"); do
    awk '/^NSpid:/ { exit !(NF == 3 && $3 == 1) }' "/proc/$pid/status" 2>/dev/null && { INIT=$pid; return 0; }
  done
  return 1
}
wait_until 30 init_up || fail "the container did not start: $(tail -n 20 "$E2E_TMP/boot.log")"
in_container() { nsenter --target "$INIT" --all -- "$@"; }
prop() { in_container systemctl show -p "$1" --value "$unit" 2>/dev/null; }
state_is() { [ "$(prop ActiveState)" = "$1" ]; }
# The running copies of the station, the decoding process (NembrinScale-pi…) and the supervisor
# (NembrinScale-ki…) aside, by their ids outside the container. (The unit's processes have mount
# namespaces of their own: only the container's process namespace tells them.) cage does not reap
# the first copy after its crash: a dead copy stays a zombie while cage runs, and is left out.
in_pids() { pgrep --ns "$INIT" --nslist pid --runstates R,S,D,T,t,I "$@"; }
container_stations() { in_pids -x NembrinScale || true; }
the_station() { STATION_PID=$(container_stations | head -n 1); [ -n "$STATION_PID" ]; }
another_station() { local s; s=$(container_stations | grep -vx "$1" | head -n 1); [ -n "$s" ] && STATION_PID=$s; }
E2E_REPORT=$root/var/lib/nembrinscale/scale/NembrinScale/BugReports/NembrinScale.el
journal_since() { in_container journalctl --quiet --no-pager -o short-monotonic --since "@$1"; }
wait_until 60 eval 'prop ActiveState >/dev/null && [ -n "$(prop ActiveState)" ]' \
  || fail "systemd in the container does not answer: $(tail -n 20 "$E2E_TMP/boot.log")"
WL_RUNTIME_DIR=/proc/$INIT/root/run/user/$account_uid

# Active only once the first frame is painted: the unit stays activating while cage and the
# station start (systemd's own timestamps, which no poll can miss; a unit that is active as soon
# as its process runs shows a few milliseconds), and when it is active the frame is on the output.
first_active() {
  case "$(prop ActiveState)" in
    active) return 0 ;;
    failed) fail "the kiosk unit failed: $(journal_since 0 | tail -n 20)" ;;
    *) return 1 ;;
  esac
}
wait_until 90 first_active || fail "the kiosk unit did not become active: $(journal_since 0 | tail -n 20)"
active_since=$(prop ActiveEnterTimestampMonotonic)
starting_ms=$(( ($(prop ActiveEnterTimestampMonotonic) - $(prop ExecMainStartTimestampMonotonic)) / 1000 ))
[ "$starting_ms" -ge 50 ] || fail "the unit was active ${starting_ms} ms after its process started: before the station could paint"
frame_on_wayland || fail "the unit is active, but the station's frame is not on the screen"
main_pid=$(prop MainPID)
[ "$(in_container ps -o comm= -p "$main_pid")" = NembrinScale-ki ] \
  || fail "the unit's main process is $(in_container ps -o comm= -p "$main_pid"), not the kiosk's supervisor"
wait_until 30 running_on_wayland || fail "the station did not finish its start-up with the database logo"
pass "the unit turns active when the station's first frame is on the screen (${starting_ms} ms after its start), and the station comes up in full"

# What the station may write: its own folder, and nothing of the home folder. Tried in the
# station's own mount namespace as its account, and the same outside the unit, where the account
# may write all of these: so a refusal is the unit's doing.
the_station || fail "no station runs in the container"
# A shell command as the account: in the station's mount namespace, or in the container outside
# the unit.
as_station_account() { nsenter --target "$STATION_PID" --mount --setuid "$account_uid" --setgid "$account_gid" -- sh -c "$1" 2>/dev/null; }
outside_unit() { nsenter --target "$INIT" --all --setuid "$account_uid" --setgid "$account_gid" -- sh -c "$1"; }
home=/home/scale
own=/var/lib/nembrinscale/scale
as_station_account ": > $own/probe && rm $own/probe" || fail "the station cannot write its own folder $own"
for attempt in "mkdir -p $home/.config/systemd/user" ": >> $home/.profile" ": >> $home/.config/NembrinScale/station.ini"; do
  outside_unit "$attempt" 2>/dev/null || fail "the account itself cannot do '$attempt' (the check proves nothing)"
  rmdir "$root$home/.config/systemd/user" "$root$home/.config/systemd" 2>/dev/null || true
  ! as_station_account "$attempt" || fail "the station could do '$attempt'"
done
[ ! -e "$root$home/.odbc.ini" ] || fail "unixODBC's user file was written in the home: $(ls -l "$root$home/.odbc.ini")"
pass "the station writes its own folder and nothing of the home: not ~/.config/systemd/user/, ~/.profile or its station.ini"

# A crash: the report, the station's own new copy, the unit active throughout with no restart.
the_station || fail "no station runs in the container"
crashed=$STATION_PID
kill -SEGV "$crashed"
wait_until 30 another_station "$crashed" || fail "no new copy after the crash"
wait_until 30 running_on_wayland || fail "the new copy did not come up"
grep -q 'signal 11 (SIGSEGV)' "$E2E_REPORT" || fail "no report of the crash"
state_is active && [ "$(prop NRestarts)" = 0 ] && [ "$(prop MainPID)" = "$main_pid" ] \
  || fail "after a crash the unit is $(prop ActiveState), restarted $(prop NRestarts) times, main process $(prop MainPID)"
pass "a crash is reported and the station's new copy comes up, the unit active and not restarted"

# Its start-up is over, so no start time-out can end it (systemd.service(5): TimeoutStartSec= bounds
# only the wait for the readiness notification): systemd's own record says it entered the active
# state once, has not left it since, and runs, unrestarted, with the station on the screen.
[ "$(prop SubState)" = running ] && [ "$(prop InactiveEnterTimestampMonotonic)" = 0 ] \
  && [ "$(prop ActiveEnterTimestampMonotonic)" = "$active_since" ] && [ "$(prop NRestarts)" = 0 ] \
  || fail "the unit is $(prop ActiveState)/$(prop SubState), active since $(prop ActiveEnterTimestampMonotonic) (first $active_since), restarted $(prop NRestarts) times"
running_on_wayland || fail "after its start-up and a crash, the station is not on the screen"
pass "its start-up complete, the unit stays active and unrestarted, the station on the screen"

# Messages forged by a process of the account outside the unit, through the supervisor's socket
# (in the account's runtime folder): STOPPING=1 would make the next kill a clean end, MAINPID=
# would have the supervisor end the process it names, READY=1 is not the station's. Each is
# dropped and said in the journal, and the kill below must still bring the station back.
the_station || fail "no station runs in the container"
socket=$(tr '\0' '\n' <"/proc/$STATION_PID/environ" | sed -n 's/^NOTIFY_SOCKET=//p')
[ -n "$socket" ] || fail "the station has no notification socket"
forged_at=$(date +%s)
outside_unit 'setsid -f sleep 600 </dev/null >/dev/null 2>&1' || fail "no process could be started outside the unit"
outsider_up() { OUTSIDER=$(in_pids -u "$account_uid" -x sleep | head -n 1); [ -n "$OUTSIDER" ]; }
wait_until 10 outsider_up || fail "the process outside the unit did not start"
track "$OUTSIDER"
outsider_in=$(awk '/^NSpid:/ { print $NF }' "/proc/$OUTSIDER/status")
for message in STOPPING=1 "MAINPID=$outsider_in" READY=1; do
  outside_unit "{ printf '%s' '$message'; sleep 1; } | socat -u - UNIX-SENDTO:$socket" \
    || fail "could not send $message to the supervisor's socket"
done
drops() { journal_since "$forged_at" | grep -c "which is not the station's" || true; }
wait_until 10 eval '[ "$(drops)" -ge 3 ]' || fail "the forged messages were not all dropped: $(journal_since "$forged_at" | tail -n 10)"
pass "messages forged from outside the unit (STOPPING=1, MAINPID=, READY=1) are dropped and said in the journal"

# A kill: nothing of the station is left to restart itself; the unit's Restart= brings it back
# after its delay, and the station is back on the screen within that delay and one start-up.
restart_sec=$(prop RestartUSec)
the_station
killed=$STATION_PID
killed_at=$(date +%s%N)
kill -KILL "$killed"
restarted() { [ "$(prop NRestarts)" = "$1" ] && state_is active && another_station "$killed"; }
wait_until 40 restarted 1 || fail "after a kill (and a forged STOPPING=1) the unit is $(prop ActiveState) ($(prop Result)), restarted $(prop NRestarts) times"
wait_until 30 running_on_wayland || fail "after a kill the station did not come back on the screen"
back_ms=$(( ($(date +%s%N) - killed_at) / 1000000 ))
[ "$back_ms" -le 20000 ] || fail "a killed station was back on the screen after $back_ms ms (RestartSec $restart_sec and a start-up)"
kill -0 "$OUTSIDER" 2>/dev/null || fail "the process a forged MAINPID= named was ended"
pass "a killed station is back on the screen $back_ms ms after the kill (RestartSec $restart_sec)"

# Five crashes within ten minutes: the station starts no copy after the fifth, and systemd
# restarts the unit.
for crash in 1 2 3 4 5; do
  the_station
  crashed=$STATION_PID
  kill -SEGV "$crashed"
  if [ "$crash" -lt 5 ]; then
    # The copy waits 1, 2, 4, 8 s before it shows its window.
    wait_until 40 another_station "$crashed" || fail "no new copy after crash $crash"
    wait_until 40 running_on_wayland || fail "the copy after crash $crash did not come up"
    [ "$(prop NRestarts)" = 1 ] || fail "systemd restarted the unit after crash $crash"
  fi
done
killed=$crashed
wait_until 40 restarted 2 || fail "after five crashes the unit is $(prop ActiveState), restarted $(prop NRestarts) times"
wait_until 30 running_on_wayland || fail "after five crashes and the unit's restart the station is not on the screen"
pass "after five crashes the station gives up and systemd restarts the unit"

# An upgrade while the kiosk runs, as README says: apt-get install of packages of a later version
# whose kiosk unit differs (its description here). The running kiosk is left alone; systemd has
# read the new unit, so the restart README asks for starts the kiosk as the new unit describes.
upgrade=$E2E_TMP/upgrade
version=$(dpkg-deb -f "$deb" Version)
for package in "$deb" "$dbgsym"; do
  rm -rf "$upgrade"
  dpkg-deb -R "$package" "$upgrade"
  sed -i "s/^Version: $version\$/Version: $version+upgrade1/; s/(= $version)/(= $version+upgrade1)/" "$upgrade/DEBIAN/control"
  if [ "$package" = "$deb" ]; then
    sed -i 's/^Description=.*/& (upgraded)/' "$upgrade/lib/systemd/system/nembrinscale-kiosk@.service"
  fi
  dpkg-deb -b "$upgrade" "$root/var/cache/nembrinscale-site/" >/dev/null
done
# systemctl restart, as a technician types it; it must return.
restart_unit() { timeout 60 nsenter --target "$INIT" --all -- systemctl restart "$unit" || fail "systemctl restart did not return"; }
main_pid=$(prop MainPID)
in_container bash -c 'cd /var/cache/nembrinscale-site && DEBIAN_FRONTEND=noninteractive apt-get install -y ./*upgrade1*.deb' \
  >"$E2E_TMP/upgrade.log" 2>&1 || fail "the upgrade failed: $(tail -n 20 "$E2E_TMP/upgrade.log")"
state_is active && [ "$(prop MainPID)" = "$main_pid" ] || fail "the upgrade did not leave the running kiosk alone"
[ "$(prop NeedDaemonReload)" = no ] || fail "after the upgrade systemd has not read the new unit"
restart_unit
[[ $(prop Description) == *"(upgraded)" ]] || fail "the restarted kiosk runs the old unit: $(prop Description)"
wait_until 30 running_on_wayland || fail "after the upgrade and restart the station is not on the screen"
pass "an upgrade leaves the running kiosk alone, and the restart after it runs the new unit"

# Past what a start limit of four starts in ten minutes would allow: the technician's restart
# above and three more (systemd forgets its count of starts when it reloads the units, as the
# upgrade made it), then a kill still brings the station back.
for _ in 1 2 3; do
  restart_unit
done
wait_until 30 running_on_wayland || fail "after the technician's restarts the station is not on the screen"
the_station
killed=$STATION_PID
restarts=$(prop NRestarts)
kill -KILL "$killed"
wait_until 40 restarted $(( restarts + 1 )) || fail "after the fifth start's kill the unit is $(prop ActiveState) ($(prop Result)), restarted $(prop NRestarts) times"
wait_until 30 running_on_wayland || fail "after the fifth start's kill the station did not come back on the screen"
pass "the restart after a kill is not refused, however many starts came before"

# stop_timed STATE: systemctl stop, which must end the unit within seconds; STOP_MS is its time.
stop_timed() {
  local at
  at=$(date +%s%N)
  timeout 60 nsenter --target "$INIT" --all -- systemctl stop "$unit" || fail "systemctl stop ($1) did not return"
  STOP_MS=$(( ($(date +%s%N) - at) / 1000000 ))
  state_is inactive || fail "after the stop ($1) the unit is $(prop ActiveState) ($(prop Result))"
  ! in_pids -x 'cage|NembrinScale|NembrinScale-ki' >/dev/null || fail "processes outlived the stop ($1): $(in_pids -a -x 'cage|NembrinScale|NembrinScale-ki')"
  [ "$STOP_MS" -le 10000 ] || fail "the stop ($1) took $STOP_MS ms"
}
start_unit() { in_container systemctl start --no-block "$unit"; }

# Stops in the crash back-off (a copy waiting before it shows its window) and while the unit
# starts, after the kills above.
the_station
kill -SEGV "$STATION_PID"
stop_timed "in the crash back-off"
backoff_ms=$STOP_MS
start_unit
wait_until 10 eval '[ "$(prop ActiveState)" = activating ]' || fail "the unit did not start: $(prop ActiveState)"
stop_timed "while it starts"
starting_stop_ms=$STOP_MS
pass "a stop after kills ends the kiosk within seconds: $backoff_ms ms in the crash back-off, $starting_stop_ms ms while it starts"

# No screen: a start that gets no frame times out, and the unit tries again, never failing for
# good; once a screen is there the kiosk comes up by itself. (The compositor with no output, and a
# start time-out shorter than the unit's 90 s, in a drop-in.)
printf '[Service]\nEnvironment=WLR_HEADLESS_OUTPUTS=0\n' >"$dropins/no-screen.conf"
printf '[Service]\nTimeoutStartSec=6\n' >"$dropins/short-start.conf"
in_container systemctl daemon-reload
start_unit
wait_until 10 eval '[ "$(prop ActiveState)" = activating ]' || fail "the unit did not start: $(prop ActiveState)"
restarts_before=$(prop NRestarts)
retried() { [ "$(prop NRestarts)" -ge $(( restarts_before + 4 )) ]; }
wait_until 90 retried || fail "without a screen the unit is $(prop ActiveState) ($(prop Result)), restarted $(prop NRestarts) times"
[ "$(prop ActiveState)" != failed ] || [ "$(prop SubState)" = auto-restart ] || fail "without a screen the unit failed for good"
# The screen comes: the next start has an output (the one that waits for a frame now keeps the
# compositor it started with, so it times out first).
rm "$dropins/no-screen.conf"
in_container systemctl daemon-reload
wait_until 60 first_active || fail "with a screen back the unit did not become active: $(prop ActiveState) ($(prop Result))"
wait_until 30 running_on_wayland || fail "with a screen back the station is not on the screen"
rm "$dropins/short-start.conf"
in_container systemctl daemon-reload
pass "without a screen the unit keeps trying, and the kiosk comes up by itself once there is one"

# A stop with the error dialog open: the station's alias is not catalogued, so its start-up ends
# in the dialog, which nobody answers.
settings=$root$home/.config/NembrinScale/station.ini
cp "$settings" "$E2E_TMP/station.ini"
sed -i 's/^Alias=.*/Alias=NOSUCHDB/' "$settings"
dialog_at=$(date +%s)
restart_unit
dialog_open() { journal_since "$dialog_at" | grep -q SQL1013N; }
wait_until 30 dialog_open || fail "the station with an uncatalogued alias reported no error: $(journal_since "$dialog_at" | tail -n 10)"
stop_timed "with the error dialog open"
dialog_stop_ms=$STOP_MS
cp "$E2E_TMP/station.ini" "$settings"
start_unit
wait_until 60 first_active && wait_until 30 running_on_wayland || fail "with its settings back the station did not come up"
pass "a stop with the error dialog open ends the kiosk in $dialog_stop_ms ms"

# A stop of the running kiosk ends the station, cage and the supervisor, as a success and quietly:
# no compositor assertion, no core dump.
stop_at=$(date +%s)
stop_timed "running"
[ "$(prop Result)" = success ] || fail "the stop ended the unit with $(prop Result)"
stop_journal=$(journal_since "$stop_at")
noise=$(grep -Ei 'assert|abort|dumped core|core dump|status=6|left running' <<<"$stop_journal" || true)
[ -z "$noise" ] || fail "the stop was not quiet: $noise"
pass "systemctl stop ends the running kiosk as a success in $STOP_MS ms, with no assertion or core dump"
passed
