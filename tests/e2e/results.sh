# A test script's results, counted: pass says what a check showed, and passed, the script's last
# line, says how many did. A failed check ends the script before it, so the closing line is only
# ever printed by a script that ran every check.
E2E_PASSED=0
pass() {
  E2E_PASSED=$((E2E_PASSED + 1))
  echo "ok: $*"
}
passed() { echo "$E2E_PASSED passed, 0 failed"; }
