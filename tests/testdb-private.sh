#!/usr/bin/env bash
# The throwaway database keeps its secrets from other local users: its folder, socket folder and
# administrator password are its owner's alone, and that password is not the one in the script.
set -euo pipefail
dir=${NEMBRIN_TESTDB:?}
for path in "$dir" "$dir/sock"; do
  [ "$(stat -c %a "$path")" = 700 ] || { echo "FAIL: $path is open to others ($(stat -c %a "$path"))"; exit 1; }
done
[ "$(stat -c %a "$dir/admin.pw")" = 600 ] || { echo "FAIL: the administrator's password file is readable by others"; exit 1; }
grep -q -- "$(cat "$dir/admin.pw")" "$(dirname "$0")/../scripts/testdb" && { echo "FAIL: the password is the script's"; exit 1; }
echo "ok: the test database's folder, socket and password are private"
