#!/usr/bin/env bash
# Builds the decoder libraries the decoding process uses on Linux (libspng, libjpeg-turbo,
# libtiff, libjxr) from Debian's source packages of the versions installed here, with the fuzzer's
# coverage and the sanitizers, as static libraries under PREFIX, so that the fuzzer is guided
# through the libraries' code as well as ours and their faults are caught where they happen.
#   tests/fuzz/build-libraries.sh WORK PREFIX
# WORK keeps the downloaded sources (verified by apt against the archive's signed indexes) and the
# builds; PREFIX gets include/, lib/ and lib/pkgconfig/. Where the mirror lacks the installed
# version, the newest version of the release's main suite is taken; where it lacks a package's
# Debian changes, its upstream source alone (both said on standard output).
set -euo pipefail
work=$(realpath -m "$1")
prefix=$(realpath -m "$2")
mkdir -p "$work/apt/lists/partial" "$work/apt/cache" "$work/src" "$prefix/include" "$prefix/lib/pkgconfig"

# Position-independent: libtiff and libjxr go into the decoders' module, a shared object.
flags="-O1 -g -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

# Source indexes in a private apt state: the machine's own sources are left as they are.
archive=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$work/apt/sources.list" <<EOF
deb-src [signed-by=$archive] http://deb.debian.org/debian $codename main
deb-src [signed-by=$archive] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$archive] http://deb.debian.org/debian-security $codename-security main
EOF
apt=(apt-get -q -o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
     -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o APT::Sandbox::User=root)
"${apt[@]}" update >/dev/null

# source SOURCE_PACKAGE BINARY_PACKAGE: unpacks the source into $work/src/SOURCE_PACKAGE and prints
# the version taken.
source_of() {
  local src=$1 bin=$2 installed dsc
  installed=$(dpkg-query -W -f='${source:Version}' "$bin")
  rm -rf "${work:?}/src/$src" "$work/src/dl-$src"
  mkdir -p "$work/src/dl-$src"
  (cd "$work/src/dl-$src" && { "${apt[@]}" source --download-only "$src=$installed" >/dev/null 2>&1 \
                               || "${apt[@]}" source --download-only "$src/$codename" >/dev/null 2>&1 || true; })
  dsc=$(ls "$work/src/dl-$src"/*.dsc 2>/dev/null | head -n 1)
  [ -n "$dsc" ] || { echo "build-libraries: no source of $src reachable" >&2; exit 1; }
  if dpkg-source -q -x "$dsc" "$work/src/$src" >/dev/null 2>&1; then
    echo "$src: $(sed -n 's/^Version: //p' "$dsc") (installed: $installed)"
  else
    mkdir -p "$work/src/$src"
    tar -xf "$(ls "$work/src/dl-$src"/*.orig.tar.* | head -n 1)" -C "$work/src/$src" --strip-components=1
    echo "$src: upstream source of $(sed -n 's/^Version: //p' "$dsc") without Debian's changes, which the mirror lacks (installed: $installed)"
  fi
}

source_of libspng libspng0
source_of libjpeg-turbo libjpeg62-turbo
source_of tiff libtiff6
source_of jxrlib libjxr0

cmake_static() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER=clang -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
  cmake --install "$build" >/dev/null
}

# libspng: one source file, inflating with the system's zlib as Debian's does.
clang $flags -c "$work/src/libspng/spng/spng.c" -o "$work/src/libspng/spng.o"
ar rcs "$prefix/lib/libspng.a" "$work/src/libspng/spng.o"
cp "$work/src/libspng/spng/spng.h" "$prefix/include/"
cat > "$prefix/lib/pkgconfig/spng.pc" <<EOF
Name: spng
Description: libspng built for fuzzing
Version: 0.7.3
Cflags: -I$prefix/include
Libs: -L$prefix/lib -lspng -lz -lm
EOF

# libjpeg-turbo: the jpeg62 interface Debian ships; C code only, so that the fuzzer sees the
# decoding paths the SIMD routines would take over.
cmake_static "$work/src/libjpeg-turbo" "$work/build/libjpeg-turbo" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF \
  -DWITH_TURBOJPEG=OFF

# libtiff: with the codecs a logo uses (deflate by zlib, JPEG by the library above, the built-in
# ones); the rarer codecs Debian links (LZMA, ZSTD, WebP, JBIG, LERC) are left out.
cmake_static "$work/src/tiff" "$work/build/tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
  -Dtiff-docs=OFF -Dcxx=OFF -Djpeg=ON -Dzlib=ON -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF \
  -Dlibdeflate=OFF

# libjxr: its own makefile, the headers laid out as Debian installs them.
make -s -C "$work/src/jxrlib" CC="clang $flags" DIR_BUILD="$work/build/jxrlib" \
  "$work/build/jxrlib/libjxrglue.a" "$work/build/jxrlib/libjpegxr.a" >/dev/null
cp "$work/build/jxrlib/libjxrglue.a" "$work/build/jxrlib/libjpegxr.a" "$prefix/lib/"
mkdir -p "$prefix/include/jxrlib"
cp "$work/src/jxrlib"/jxrgluelib/JXRGlue.h "$work/src/jxrlib"/jxrgluelib/JXRMeta.h \
   "$work/src/jxrlib"/image/sys/windowsmediaphoto.h "$work/src/jxrlib"/common/include/*.h "$prefix/include/jxrlib/"
