# Shared helpers of the end-to-end tests: a private X server with a window manager, a private
# home for the station, screenshots probed for colours. Every process started here is recorded
# by its id and ended on exit. Every wait polls a condition with a deadline.
set -euo pipefail

E2E_EXE=${1:?usage: $0 path/to/NembrinScale}
E2E_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_TMP=$(mktemp -d /tmp/nembrin-e2e.XXXXXX)
E2E_PIDS=()
E2E_STOPPED=()
export PATH="$E2E_SRC/scripts:$PATH"

e2e_cleanup() {
  local pid
  resume_processes
  # Copies the station started of itself run a private executable; they are ended by its path.
  case "$E2E_EXE" in "$E2E_TMP"/*) E2E_PIDS+=($(station_pids)) ;; esac
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

# On failure, what a person would look at first: the station's output, its last report, and the
# windows on the screen.
fail() {
  echo "FAIL: $*" >&2
  [ -s "$E2E_TMP/station.log" ] && { echo "--- station output (last lines):"; tail -n 15 "$E2E_TMP/station.log"; } >&2
  [ -n "${E2E_REPORT:-}" ] && [ -s "$E2E_REPORT" ] && { echo "--- last report:"; head -n 4 "$E2E_REPORT"; } >&2
  [ -n "${DISPLAY:-}" ] && { echo "--- windows:"; xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null; } >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/results.sh"

# wait_until SECONDS COMMAND...: polls every 100 ms until the command succeeds.
wait_until() {
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

track() { E2E_PIDS+=("$1"); }

# stop_processes PID…: stops them (SIGSTOP) until resume_processes, or the end of the test
# whatever way it ends: a server left stopped would hang every later test of its lane.
stop_processes() { local pid; for pid in "$@"; do kill -STOP "$pid" && E2E_STOPPED+=("$pid"); done; }
resume_processes() {
  local pid
  for pid in "${E2E_STOPPED[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
  E2E_STOPPED=()
}

# start_x [WxHxDEPTH]: a private Xvfb (1920 x 1080 unless told) with openbox. Xvfb picks a free
# display number itself and tells it once it listens. -noreset: by default the server resets when its last client leaves, and a
# client connecting during that reset (openbox right after the readiness probe) is refused.
start_x() {
  Xvfb -displayfd 3 -noreset -screen 0 "${1:-1920x1080x24}" -nolisten tcp 3>"$E2E_TMP/display" >"$E2E_TMP/xvfb.log" 2>&1 &
  track $!
  wait_until 20 grep -q '[0-9]' "$E2E_TMP/display" || fail "Xvfb did not come up: $(cat "$E2E_TMP/xvfb.log")"
  export DISPLAY=:$(tr -dc '0-9' <"$E2E_TMP/display")
  wait_until 20 xdpyinfo || fail "Xvfb does not answer on $DISPLAY"
  openbox >"$E2E_TMP/openbox.log" 2>&1 &
  track $!
  wait_until 20 window_manager_ready || fail "openbox did not come up on $DISPLAY: $(cat "$E2E_TMP/openbox.log")"
}
# start_bare_x: a private Xvfb with no window manager at all, as an xinit kiosk session has.
start_bare_x() {
  Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$E2E_TMP/bare-display" >"$E2E_TMP/bare-xvfb.log" 2>&1 &
  track $!
  wait_until 20 grep -q '[0-9]' "$E2E_TMP/bare-display" || fail "the bare Xvfb did not come up"
  export DISPLAY=:$(tr -dc '0-9' <"$E2E_TMP/bare-display")
  wait_until 20 xdpyinfo || fail "the bare Xvfb does not answer on $DISPLAY"
}
window_manager_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# A private home for the station: settings pointing at the test database, its password given
# the way a service would get it, and folders that nothing else uses.
make_home() {
  export HOME=$E2E_TMP/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$HOME/run
  mkdir -p "$XDG_CONFIG_HOME/NembrinScale" "$XDG_DATA_HOME" "$HOME/creds"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  printf '[Database]\nAlias=NEMBRIN\nUser_Name=station\n%s' "${NEMBRIN_E2E_DRIVER:+Driver=$NEMBRIN_E2E_DRIVER
}" > "$XDG_CONFIG_HOME/NembrinScale/station.ini"
  cp "$NEMBRIN_TESTDB/station.pw" "$HOME/creds/nembrinscale-db-password"
  export CREDENTIALS_DIRECTORY=$HOME/creds
  E2E_REPORT=$XDG_DATA_HOME/NembrinScale/BugReports/$(basename "$E2E_EXE").el
}

# db_socket DIR OWNER: a socket to the test database in DIR that only OWNER (a name or an id) can
# use, for a station that cannot reach the database's own folder.
db_socket() {
  socat "UNIX-LISTEN:$1/.s.PGSQL.5432,fork,user=$2,mode=600" \
        "UNIX-CONNECT:$NEMBRIN_TESTDB/sock/.s.PGSQL.5432" 2>>"$E2E_TMP/socat.log" &
  track $!
  wait_until 10 test -S "$1/.s.PGSQL.5432" || fail "the database socket for $2 did not come up"
}

# account_home ACCOUNT: the station's home for an unprivileged account (the compositors refuse
# root), in ACCOUNT_HOME: settings pointing at the test database, the password as a credential,
# the database's drivers and catalogue where the account can read them, and a socket of its own
# to the database. The station is a private copy the account can run.
account_home() {
  ACCOUNT=$1
  make_home
  private_executable
  chmod 711 "$E2E_TMP"
  chmod -R a+rX "$E2E_TMP/bin"
  ACCOUNT_HOME=$E2E_TMP/account
  mkdir -p "$ACCOUNT_HOME/.config/NembrinScale" "$ACCOUNT_HOME/creds" "$ACCOUNT_HOME/run" "$ACCOUNT_HOME/pg" \
           "$ACCOUNT_HOME/odbc"
  cp "$XDG_CONFIG_HOME/NembrinScale/station.ini" "$ACCOUNT_HOME/.config/NembrinScale/"
  cp "$NEMBRIN_TESTDB/station.pw" "$ACCOUNT_HOME/creds/nembrinscale-db-password"
  cp "$NEMBRIN_TESTDB"/odbc/*.so "$NEMBRIN_TESTDB/odbc/db2cli.ini" "$ACCOUNT_HOME/odbc/"
  sed "s|^Driver=$NEMBRIN_TESTDB/odbc/|Driver=$ACCOUNT_HOME/odbc/|" "$NEMBRIN_TESTDB/odbc/odbcinst.ini" \
    >"$ACCOUNT_HOME/odbc/odbcinst.ini"
  : >"$ACCOUNT_HOME/odbc/odbc.ini"
  chown -R "$ACCOUNT:" "$ACCOUNT_HOME"
  chmod 700 "$ACCOUNT_HOME/run" "$ACCOUNT_HOME/creds"
  db_socket "$ACCOUNT_HOME/pg" "$ACCOUNT"
  E2E_REPORT=$ACCOUNT_HOME/.local/share/NembrinScale/BugReports/NembrinScale.el
  WL_RUNTIME_DIR=$ACCOUNT_HOME/run
}

# as_account [NAME=value…] COMMAND… &: runs the command as ACCOUNT, with its home and nothing
# else of this environment, in place of the (background) shell it is called in, so that $! is
# the command's own id.
as_account() {
  exec setpriv --reuid="$ACCOUNT" --regid="$(id -g "$ACCOUNT")" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$ACCOUNT_HOME" XDG_RUNTIME_DIR="$ACCOUNT_HOME/run" \
    CREDENTIALS_DIRECTORY="$ACCOUNT_HOME/creds" PGHOST="$ACCOUNT_HOME/pg" PGPORT=5432 \
    ODBCSYSINI="$ACCOUNT_HOME/odbc" ODBCINI="$ACCOUNT_HOME/odbc/odbc.ini" "$@"
}

# start_station [ARGUMENTS…]: starts the station in the background, in STATION_DIR when that is
# set; its id is in STATION_PID.
start_station() {
  (cd "${STATION_DIR:-.}" && exec "$E2E_EXE" "$@") >>"$E2E_TMP/station.log" 2>&1 &
  STATION_PID=$!
  track "$STATION_PID"
}
# The command line of a process, one argument a line.
cmdline() { tr '\0' '\n' <"/proc/$1/cmdline"; }

station_window() { xdotool search --onlyvisible --name '^Nembrin Scale v1.0.0.0$' | head -n 1; }
has_station_window() { [ -n "$(station_window)" ]; }
# has_window_of PID: that very process shows the station's window.
has_window_of() { [ -n "$(xdotool search --all --onlyvisible --pid "$1" --name '^Nembrin Scale v1.0.0.0$' 2>/dev/null)" ]; }

# The running copies of the executable, whatever their arguments; the other ones (not the given id).
station_pids() { pgrep -f "^$E2E_EXE( |\$)" || true; }
other_station_pids() { station_pids | grep -v -x "${1:-0}" || true; }

# install_station DIR: copies the station and its decoding process into DIR, as an installation
# has them, and makes that copy E2E_EXE.
install_station() {
  mkdir -p "$1"
  cp "$E2E_EXE" "$(dirname "$E2E_EXE")/NembrinScale-picture" "$1/"
  E2E_EXE=$1/$(basename "$E2E_EXE")
}

# A copy of the executable of the test's own, so its processes are told apart by path.
private_executable() {
  install_station "$E2E_TMP/bin"
  E2E_REPORT=$XDG_DATA_HOME/NembrinScale/BugReports/$(basename "$E2E_EXE").el
}

# adopt_new_copy [SECONDS]: waits for the copy that replaced STATION_PID and makes it STATION_PID.
new_copy() { [ -n "$(other_station_pids "$STATION_PID")" ]; }
adopt_new_copy() {
  wait_until "${1:-20}" new_copy || fail "no new copy came up"
  STATION_PID=$(other_station_pids "$STATION_PID" | head -n 1)
  track "$STATION_PID"
}

shot() { import -silent -window root "$E2E_TMP/shot.png"; }
# pixel X Y: the colour at that point of the screen now, as RRGGBB. The waits poll it many times
# a second: it is asked of the X server alone, not cut from a screenshot.
pixel() { "${NEMBRIN_SCREEN_PIXELS:?the path of the screen_pixels program the build makes}" "$1" "$2"; }
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }
# pixel_near X Y RRGGBB [TOLERANCE]: each channel within the tolerance.
pixel_near() {
  local got; got=$(pixel "$1" "$2")
  local tol=${4:-16} i a b
  for i in 0 2 4; do
    a=$((16#${got:$i:2})); b=$((16#${3:$i:2}))
    [ $(( a > b ? a - b : b - a )) -le "$tol" ] || return 1
  done
}
# ocr X Y W H: the text in that part of a fresh screenshot.
ocr() {
  shot
  convert "$E2E_TMP/shot.png" -crop "$3x$4+$1+$2" -colorspace gray -negate "$E2E_TMP/crop.png"
  tesseract "$E2E_TMP/crop.png" - --psm 7 2>/dev/null | tr -d '[:space:]'
}

# await_exit PID [SECONDS]: waits (bounded) for a child of this shell to end; its exit code is
# left in EXIT_CODE (not printed: a subshell cannot wait for this shell's children).
await_exit() {
  local pid=$1 deadline=$(( $(date +%s) + ${2:-20} ))
  while kill -0 "$pid" 2>/dev/null && [ -z "$(ps -o stat= -p "$pid" | grep Z)" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "process $pid did not end"
    sleep 0.1
  done
  set +e; wait "$pid"; EXIT_CODE=$?; set -e
}

# Logo tile, "Login" tile and "Settings" tile as the running station shows them.
LOGO_RED=c62828
LOGIN_FACE=4b0082
SETTINGS_FACE=2f4f4f
running() { pixel_near 240 210 "$LOGO_RED" 24 && pixel_is 60 600 "$LOGIN_FACE" && pixel_is 1215 960 "$SETTINGS_FACE"; }

# Screenshots of a headless cage's output (wlr-screencopy), the compositor's runtime folder in
# WL_RUNTIME_DIR; a pixel and the output's size are read from uncompressed copies (PPM: a text
# header, then the pixels' bytes), the pixel's of that one pixel alone.
wl_grim() { XDG_RUNTIME_DIR=$WL_RUNTIME_DIR WAYLAND_DISPLAY=${WL_DISPLAY:-wayland-0} grim "$@" 2>/dev/null; }
wl_shot() { wl_grim "$E2E_TMP/wl.png"; }
wl_pixel() { wl_grim -g "$1,$2 1x1" -t ppm "$E2E_TMP/wl-pixel.ppm" && tail -c 3 "$E2E_TMP/wl-pixel.ppm" | od -An -tx1 | tr -d ' \n'; }
wl_size() { wl_grim -t ppm "$E2E_TMP/wl.ppm" && sed -n '2{s/ /x/;p;q}' "$E2E_TMP/wl.ppm"; }
# The kiosk turned a quarter (cage -r; a headless output's screen copy of an unturned full-screen
# client reads black), 720 x 1280: the frame's far-corner tile, which only a window covering the
# whole output reaches, is on the screen from the first frame; the logo, "Login" and "Settings"
# tiles once the start-up is done.
frame_on_wayland() { [ "$(wl_size)" = 720x1280 ] && [ "$(wl_pixel 700 1260)" = 353535 ]; }
running_on_wayland() {
  frame_on_wayland && [ "$(wl_pixel 93 200)" = "$LOGO_RED" ] \
    && [ "$(wl_pixel 90 800)" = "$LOGIN_FACE" ] && [ "$(wl_pixel 470 1240)" = "$SETTINGS_FACE" ]
}
