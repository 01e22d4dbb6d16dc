# The Windows decoding program under wine: every format is decoded by its confined copy, on a
# thread that wears no borrowed token, in the copy's job; a copy started outside that confinement
# refuses to decode. The pictures are written at test time by ImageMagick and libjxr's encoder.
# Wine checks neither restricted tokens nor integrity levels: only the job and the thread's token
# are seen here.
source "$(dirname "$0")/../e2e/lib.sh"
picture=$E2E_EXE
run() { bash "$E2E_SRC/tests/wine/run.sh" "$picture" 16 12; }
# reason FILE: the reason a failure header carries, or nothing after a picture.
reason() { head -c 4 "$1" | grep -q NPCF && tail -c +9 "$1"; true; }

convert -size 40x30 xc:red -fill blue -draw 'rectangle 0,0 20,15' "$E2E_TMP/in.bmp"
convert "$E2E_TMP/in.bmp" -type TrueColor BMP3:"$E2E_TMP/picture.bmp"
for format in png jpg gif tif ico; do convert "$E2E_TMP/in.bmp" "$E2E_TMP/picture.$format"; done
JxrEncApp -i "$E2E_TMP/picture.bmp" -o "$E2E_TMP/picture.jxr" -q 1 >/dev/null
for format in png jpg gif tif ico bmp; do
  code=0
  run <"$E2E_TMP/picture.$format" >"$E2E_TMP/out" 2>/dev/null || code=$?
  [ "$code" = 0 ] || fail "$format: exit code $code, $(reason "$E2E_TMP/out")"
  [ "$(head -c 4 "$E2E_TMP/out")" = NPCX ] || fail "$format: no picture came out"
  [ "$(stat -c %s "$E2E_TMP/out")" = $((12 + 16 * 12 * 4)) ] || fail "$format: not a 16 x 12 picture"
  pass "$format decoded by the confined copy"
done
# Wine has no JPEG XR codec: its refusal must be the decoder's, after the confinement was checked.
code=0
run <"$E2E_TMP/picture.jxr" >"$E2E_TMP/out" 2>/dev/null || code=$?
case "$code:$(reason "$E2E_TMP/out")" in
  0:) pass "jxr decoded by the confined copy" ;;
  1:*"no picture it can decode"*) pass "jxr reached the decoder in the confined copy" ;;
  *) fail "jxr: exit code $code, $(reason "$E2E_TMP/out")" ;;
esac
# The variable the program sets for its copy, already set: the program takes itself for the copy
# and runs in no job.
code=0
NEMBRINSCALE_PICTURE_CONFINED=1 run <"$E2E_TMP/picture.png" >"$E2E_TMP/out" 2>/dev/null || code=$?
[ "$code" = 3 ] && reason "$E2E_TMP/out" | grep -q "its decoding thread is not confined" \
  || fail "an unconfined process decoded: exit code $code, $(reason "$E2E_TMP/out")"
pass "a process outside the copy's confinement refuses to decode"
passed
