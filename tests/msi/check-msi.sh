# The package checker (scripts/check-msi) on the built package and on copies of it, each broken the
# way a package can break one of Windows Installer's rules: the built one passes, and each copy
# fails under the rule it breaks. Wine's installer checks none of these rules.
#   check-msi.sh MSI
set -euo pipefail
msi=${1:?usage: $0 MSI}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/../e2e/results.sh"

"$here/scripts/check-msi" "$msi" >"$work/out" || fail "the built package breaks rules: $(cat "$work/out")"
pass "the built package keeps every rule"

property() { msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' -v name="$1" '$1 == name { print $2 }'; }
version=$(property ProductVersion)
upgrade_code=$(property UpgradeCode)
query() { echo "UPDATE \`$1\` SET \`$2\` = $3 WHERE \`$4\` = '$5'"; }
# rule | what is broken | SQL statements, ';;'-separated
cases=(
  "version|a fourth version field|$(query Property Value "'1.0.1.0'" Property ProductVersion)"
  "upgrade|an equal version not replaced|DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED';;INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '0.0.0', '$version', 257, 'WIX_UPGRADE_DETECTED')"
  "upgrade|a newer version not refused|DELETE FROM \`LaunchCondition\`"
  "upgrade|the old versions removed inside the script|$(query InstallExecuteSequence Sequence 1550 Action RemoveExistingProducts)"
  "upgrade|upgrade properties not secure|$(query Property Value "'AUTOSTART;ALIAS;DBUSER'" Property SecureCustomProperties)"
  "component|a registry key path of another component|$(query Component KeyPath "'fil'" Component EventSource)"
  "profile|a Start-menu key path under HKLM|$(query Registry Root 2 Component_ StartMenuEntry)"
  "file-version|the station without its version|$(query File Version "''" FileName NembrinScale.exe)"
  "file-version|unversioned libraries without hashes|DELETE FROM \`MsiFileHash\`"
  "action|the close step immediate and impersonated|INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('Close', 98, 'INSTALLDIR', 'x');;INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('Close', 1390)"
  "action|a deferred step before the script|INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('Close', 3170, 'INSTALLDIR', 'x');;INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('Close', 1390)"
  "property|no install location|DELETE FROM \`CustomAction\` WHERE \`Action\` = 'SetInstallLocation'"
  "property|ALIAS not passed to the service|$(query Property Value "'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;AUTOSTART;DBUSER'" Property SecureCustomProperties)"
  "ini|settings written before the template is installed|$(query InstallExecuteSequence Sequence 3900 Action WriteIniValues)"
  "ini|settings written into a file the package lacks|$(query IniFile FileName "'other.ini'" IniFile FleetAlias)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r rule what statements <<<"$c"
  cp "$msi" "$work/broken.msi"
  while [ -n "$statements" ]; do
    statement=${statements%%;;*}
    [ "$statement" = "$statements" ] && statements= || statements=${statements#*;;}
    msibuild "$work/broken.msi" -q "$statement" >"$work/err" 2>&1 \
      || fail "$what: msibuild could not break the copy: $(cat "$work/err")"
  done
  if "$here/scripts/check-msi" "$work/broken.msi" >"$work/out"; then
    fail "$what: the checker passed it"
  fi
  grep -q "^$rule: " "$work/out" || fail "$what: no '$rule' problem, only: $(cat "$work/out")"
  pass "$what → $(grep "^$rule: " "$work/out" | head -n 1)"
done
passed
