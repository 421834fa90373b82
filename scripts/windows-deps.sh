#!/usr/bin/env bash
# Builds the static libraries that Debian does not ship for MinGW-w64 - libcurl
# (Windows' own TLS, Schannel), RE2, libarchive, utf8proc and GoogleTest - from
# Debian's source packages, into a prefix under the build folder keyed on the
# source versions: a second run with the same versions only checks them.
#
#   scripts/windows-deps.sh [BUILD_DIR]     (default: build-win)
#
# Prints the prefix as its last line of standard output. zlib comes from
# Debian's libz-mingw-w64-dev. The system's apt configuration is not changed:
# the source lists live in a temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$root/build-win}")
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
packages=(curl re2 libarchive utf8proc)

log() { echo "windows-deps: $*" >&2; }

# A fixed work folder, so that ccache recognises the compilations of an
# earlier run (after a version change, say).
work=$build_dir/deps/.work
rm -rf "$work"
mkdir -p "$work"
trap 'status=$?; rm -rf "$work"; exit $status' EXIT
export CCACHE_BASEDIR=$work

# A private apt configuration with the source lists only.
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
apt_options=(
  -o "Dir::Etc::sourcelist=$work/apt/sources.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
  -o "APT::Sandbox::User=root"
)

# The key: the source package versions, GoogleTest's installed version, the
# compiler's version, this script and the toolchain file.
key_text=""
if apt-get "${apt_options[@]}" update -qq >&2; then
  for p in "${packages[@]}"; do
    dsc=$(apt-get "${apt_options[@]}" source --print-uris -qq "$p" | awk '$2 ~ /\.dsc$/ {print $2}')
    [ -n "$dsc" ] || { log "no source package for $p"; exit 1; }
    key_text+="$dsc "
  done
  key_text+="googletest=$(dpkg-query -W -f='${Version}' googletest) "
  key_text+="nlohmann-json=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev) "
  key_text+="$(x86_64-w64-mingw32-g++-posix --version | head -1)"
  key=$(printf '%s\n' "$key_text" | cat - "$0" "$toolchain" | sha256sum | cut -c1-16)
  prefix=$build_dir/deps/$key
else
  # Offline: the most recent complete prefix, if there is one.
  prefix=$(ls -td "$build_dir"/deps/*/.complete 2>/dev/null | head -1 | xargs -r dirname)
  [ -n "$prefix" ] || { log "cannot reach the source lists and no prefix is cached"; exit 1; }
  log "offline: using $prefix"
fi

if [ -f "$prefix/.complete" ]; then
  log "up to date: $prefix"
  echo "$prefix"
  exit 0
fi

# Each library leaves a stamp, so a run that failed half-way goes on from there.
log "building into $prefix ($key_text)"
mkdir -p "$prefix" "$work/src"
(cd "$work/src" && apt-get "${apt_options[@]}" source -qq "${packages[@]}" >"$work/source.log" 2>&1) ||
  { cat "$work/source.log" >&2; exit 1; }
src() { find "$work/src" -maxdepth 1 -type d -name "$1-*" | head -1; }

jobs=$(nproc)
launcher=()
ccache=""
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  ccache="ccache "
fi
cmake_common=(
  -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a "${launcher[@]}"
)
# cmake_build NAME SOURCE [TARGET] -- CMAKE_OPTIONS...: configure, build, install.
cmake_build() {
  local name=$1 source=$2 target=$3
  shift 4
  local started=$SECONDS
  [ -f "$prefix/.done-$name" ] && return
  log "$name"
  cmake -S "$source" -B "$work/build-$name" "${cmake_common[@]}" "$@" >"$work/$name.log" 2>&1 &&
    nice cmake --build "$work/build-$name" -j "$jobs" ${target:+--target "$target"} >>"$work/$name.log" 2>&1 ||
    { tail -40 "$work/$name.log" >&2; exit 1; }
  if [ -z "$target" ]; then
    cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 || { tail -20 "$work/$name.log" >&2; exit 1; }
  fi
  touch "$prefix/.done-$name"
  log "$name: $((SECONDS - started)) s"
}

# utf8proc
cmake_build utf8proc "$(src utf8proc)" "" -- -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF

# RE2: Debian's source leaves out the generated Unicode and Perl class tables;
# regenerate them from Debian's unicode-data as its packaging does.
re2=$(src re2)
perl "$re2/re2/make_perl_groups.pl" >"$re2/re2/perl_groups.cc"
(cd "$re2/re2" && python3 make_unicode_casefold.py >unicode_casefold.cc &&
  python3 make_unicode_groups.py >unicode_groups.cc)
cmake_build re2 "$re2" "" -- -DRE2_BUILD_TESTING=OFF

# libcurl: HTTP(S) only, Schannel with the Windows certificate store, and no
# CA bundle path of the build machine compiled in.
cmake_build curl "$(src curl)" "" -- \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF -DCURL_ZLIB=ON -DENABLE_UNICODE=ON \
  -DBUILD_CURL_EXE=OFF -DCURL_STATICLIB=ON

# libarchive: the library alone, with zlib; no other codecs, crypto, XML,
# iconv or regex library (configure: its CMake build cannot check zlib when
# cross-compiling).
la=$(src libarchive)
started=$SECONDS
if [ ! -f "$prefix/.done-libarchive" ]; then
log "libarchive"
mkdir -p "$work/build-libarchive"
# The patches make configure.ac newer than the generated files; Debian runs
# autoreconf, here the generated files are marked current instead (the
# changed lines concern iconv, which is left out).
touch "$la/aclocal.m4"
sleep 1
touch "$la/configure" "$la/Makefile.in" "$la/config.h.in"
(cd "$work/build-libarchive" &&
  "$la/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static \
    CC="${ccache}x86_64-w64-mingw32-gcc-posix" CPPFLAGS="-I/usr/x86_64-w64-mingw32/include" CFLAGS="-O2" \
    --disable-bsdtar --disable-bsdcat --disable-bsdcpio --disable-acl --disable-xattr \
    --disable-posix-regex-lib --with-zlib --without-bz2lib --without-libb2 --without-iconv \
    --without-lz4 --without-zstd --without-lzma --without-lzo2 --without-cng --without-mbedtls \
    --without-nettle --without-openssl --without-xml2 --without-expat &&
  nice make -j "$jobs" &&
  make install-libLTLIBRARIES install-includeHEADERS) >"$work/libarchive.log" 2>&1 ||
  { tail -40 "$work/libarchive.log" >&2; exit 1; }
touch "$prefix/.done-libarchive"
log "libarchive: $((SECONDS - started)) s"
fi

# GoogleTest, for the unit tests run under Wine, from Debian's googletest sources.
cmake_build googletest /usr/src/googletest "" -- -Dgtest_disable_pthreads=OFF

# nlohmann/json is header-only: Debian's headers serve both builds.
mkdir -p "$prefix/include"
cp -r /usr/include/nlohmann "$prefix/include/"

touch "$prefix/.complete"
# Older prefixes are of no further use.
find "$build_dir/deps" -mindepth 1 -maxdepth 1 -type d ! -path "$prefix" ! -path "$work" -exec rm -rf {} +
log "done: $prefix"
echo "$prefix"
