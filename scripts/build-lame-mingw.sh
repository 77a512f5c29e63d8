#!/usr/bin/env bash
# Cross-builds a static libmp3lame (encoder and hip_* decoder) for
# x86_64-w64-mingw32 from Debian's `lame` source package and installs it in
# build/lame-mingw/prefix (include/lame/lame.h, lib/libmp3lame.a), which the
# `windows` preset uses as QRN_LAME_PREFIX.
#
# Cached: when the prefix holds a build of the same source version with the
# same compiler and options, nothing is done.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$root/build/lame-mingw"
src_dir="$work/src"
prefix="$work/prefix"
stamp="$prefix/.qrn-stamp"

HOST=x86_64-w64-mingw32
CC_CROSS="$HOST-gcc-posix"
CONFIGURE_ARGS=(--host="$HOST" --enable-static --disable-shared
                --disable-frontend --disable-gtktest --enable-decoder
                --disable-dependency-tracking)
CFLAGS_CROSS="-O2"

bash "$root/scripts/setup.sh" windows

# The version of Debian's lame source package that apt knows (empty when no
# source index is there yet).
known_source_version() {
  apt-cache showsrc --only-source lame 2>/dev/null | awk '/^Version:/ {print $2; exit}'
}

stamp_for() {
  echo "lame $1; $("$CC_CROSS" -dumpfullversion 2>/dev/null || "$CC_CROSS" -dumpversion); ${CONFIGURE_ARGS[*]}; CFLAGS=$CFLAGS_CROSS"
}

have_prefix() {
  [[ -f "$prefix/include/lame/lame.h" && -f "$prefix/lib/libmp3lame.a" && -f "$stamp" ]]
}

if have_prefix; then
  version="$(known_source_version)"
  built="$(sed -n 's/^lame \([^;]*\);.*/\1/p' "$stamp")"
  if [[ -z "$version" ]]; then version="$built"; fi
  if [[ "$(cat "$stamp")" == "$(stamp_for "$version")" ]]; then
    echo "build-lame-mingw.sh: libmp3lame $built for $HOST is up to date in $prefix"
    exit 0
  fi
fi

# A deb-src entry for every Debian source the machine uses, then a fresh index.
ensure_deb_src() {
  if apt-cache showsrc --only-source lame 2>/dev/null | grep -q '^Version:'; then
    return 0
  fi
  if [[ "$(id -u)" != 0 ]]; then
    echo "build-lame-mingw.sh: no deb-src entry for lame; run as root" >&2
    exit 1
  fi
  local has_src=0 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    if grep -Eq '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "$f"; then has_src=1; fi
  done
  if ((has_src == 0)); then
    local out=/etc/apt/sources.list.d/qrndec-deb-src.sources
    : >"$out.tmp"
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      # Same stanzas as the binary entries (deb822), as source entries.
      sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$out.tmp"
    fi
    if [[ -f /etc/apt/sources.list ]]; then
      # One-line form: copy the `deb` lines as `deb-src` lines.
      grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list \
        | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >/etc/apt/sources.list.d/qrndec-deb-src.list || true
    fi
    if [[ -s "$out.tmp" ]]; then mv "$out.tmp" "$out"; else rm -f "$out.tmp"; fi
    echo "build-lame-mingw.sh: added deb-src entries for Debian's sources"
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update -q -o Acquire::Retries=3 </dev/null
}

ensure_deb_src
version="$(known_source_version)"
if [[ -z "$version" ]]; then
  echo "build-lame-mingw.sh: apt knows no source package lame" >&2
  exit 1
fi
upstream="${version#*:}"; upstream="${upstream%-*}"

echo "build-lame-mingw.sh: building libmp3lame $version for $HOST"
start=$SECONDS
rm -rf "$src_dir" "$prefix"
mkdir -p "$src_dir"
(cd "$src_dir" && apt-get source -q -o Acquire::Retries=3 -o APT::Sandbox::User=root "lame=$version" </dev/null)
tree="$src_dir/lame-$upstream"
[[ -f "$tree/configure" ]] || { echo "build-lame-mingw.sh: no $tree/configure" >&2; exit 1; }

mkdir -p "$work/obj"
rm -rf "$work/obj"/*
cd "$work/obj"
CC="$CC_CROSS" CFLAGS="$CFLAGS_CROSS" "$tree/configure" --prefix="$prefix" "${CONFIGURE_ARGS[@]}" >configure.log 2>&1 \
  || { tail -40 configure.log >&2; exit 1; }
{ make -j2 -C mpglib && make -j2 -C libmp3lame; } >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
make -C libmp3lame install >>make.log 2>&1
make -C include install >>make.log 2>&1 || { tail -20 make.log >&2; exit 1; }

# The decoder must be in: the program decodes with hip_decode*.
if ! "$HOST-nm" "$prefix/lib/libmp3lame.a" 2>/dev/null | grep ' T hip_decode_init$' >/dev/null; then
  echo "build-lame-mingw.sh: hip_decode_init is missing from libmp3lame.a" >&2
  exit 1
fi
stamp_for "$version" >"$stamp"
echo "build-lame-mingw.sh: done in $((SECONDS - start)) s: $prefix"
