# The Windows identity of the zip's two programs, read back from the files with icoutils: the
# version information deployment tools read, the icon, and the application manifest; and the
# signatures of every program, DLL and the MSI, checked against the certificate scripts/test
# made for its run.
#   windows-identity.sh ZIP MSI VERSION CERTIFICATE
set -euo pipefail
zip=${1:?usage: $0 ZIP MSI VERSION CERTIFICATE}
msi=${2:?usage: $0 ZIP MSI VERSION CERTIFICATE}
version=${3:?usage: $0 ZIP MSI VERSION CERTIFICATE}
certificate=${4:?usage: $0 ZIP MSI VERSION CERTIFICATE}
[ -f "$zip" ] || { echo "FAIL: no $zip: scripts/build-windows makes it" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unzip -q "$zip" -d "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/results.sh"

# The version block's strings as KEY=VALUE lines (UTF-16 in the file; each name is preceded by
# its binary lengths, hence the match on how the line ends).
strings_of() {
  wrestool -x --raw --type=16 "$1" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr '\0' '\n' | grep -av '^$' \
    | awk 'match($0, /(CompanyName|FileDescription|FileVersion|ProductName|ProductVersion|OriginalFilename)$/) {
             key = substr($0, RSTART); getline; print key "=" $0 }'
}

for row in "NembrinScale.exe|NembrinScale station screen" "NembrinScale-picture.exe|NembrinScale picture decoder"; do
  exe=${row%%|*} description=${row#*|}
  file=$tmp/NembrinScale/$exe
  [ -f "$file" ] || fail "the zip holds no $exe"
  strings_of "$file" >"$tmp/strings"
  for expected in "CompanyName=NembrinScale" "ProductName=NembrinScale" "FileDescription=$description" \
                  "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=$exe"; do
    grep -qxF "$expected" "$tmp/strings" || fail "$exe: no $expected in its version information: $(tr '\n' ' ' <"$tmp/strings")"
  done
  wrestool -x --type=14 "$file" >"$tmp/icon.ico" 2>/dev/null || fail "$exe has no icon"
  sizes=$(icotool -l "$tmp/icon.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
  [ "$sizes" = "16 24 32 48 64 256 " ] || fail "$exe: the icon has the sizes $sizes"
  wrestool -x --raw --type=24 --name=1 "$file" >"$tmp/manifest.xml" || fail "$exe has no manifest"
  for expected in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' '>true</longPathAware>' \
                  '>PerMonitorV2</dpiAwareness>' "version=\"$version.0\""; do
    grep -qF "$expected" "$tmp/manifest.xml" || fail "$exe: its manifest lacks $expected"
  done
  pass "$exe carries version $version, its description, the icon and the manifest"
done

[ -f "$certificate" ] || fail "no $certificate: scripts/test signs the build with a certificate it makes"
signed=0
while IFS= read -r -d '' file; do
  osslsigncode verify -CAfile "$certificate" -in "$file" >"$tmp/verify.log" 2>&1 \
    || fail "$(basename "$file") is not signed by the test certificate: $(grep -iE 'fail|error|no signature' "$tmp/verify.log" | head -n 3)"
  signed=$((signed + 1))
done < <(find "$tmp/NembrinScale" "$msi" \( -name '*.exe' -o -name '*.dll' -o -name '*.msi' \) -print0)
[ "$signed" -ge 10 ] || fail "only $signed files were checked"
pass "all $signed programs, DLLs and the MSI carry a valid signature"
passed
