#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: the test emulator of
# the `windows` preset (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   cmake/wine-run.sh PROGRAM.exe [ARGS...]   run it (exit code = the program's)
#   cmake/wine-run.sh --init BUILD_DIR        create BUILD_DIR/wineprefix now
#
# The Wine prefix is <build dir>/wineprefix, where <build dir> is the nearest
# folder above PROGRAM holding CMakeCache.txt (QRN_WINEPREFIX overrides it).
# It is created on first use, once, under a lock. Wine is kept silent
# (WINEDEBUG=-all), never offers to install Mono or Gecko, and never writes
# menu entries. With DISPLAY unset the program gets a virtual X display
# (xvfb-run), so a test that opens windows shows nothing and waits for no one.
set -euo pipefail

export WINEDEBUG="${QRN_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64

build_dir_of() {
  local d
  d="$(cd "$(dirname "$1")" && pwd)"
  while [[ "$d" != / ]]; do
    if [[ -f "$d/CMakeCache.txt" ]]; then echo "$d"; return 0; fi
    d="$(dirname "$d")"
  done
  return 1
}

# Creates the prefix once; concurrent tests wait for the first one.
ensure_prefix() {
  if [[ -f "$WINEPREFIX/system.reg" && -f "$WINEPREFIX/.qrn-ready" ]]; then return 0; fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f "$WINEPREFIX/.qrn-ready" ]]; then
    rm -rf "$WINEPREFIX"
    local start=$SECONDS
    # No display needed for this: wineboot's progress window is skipped then.
    env -u DISPLAY wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w || true
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
      echo "wine-run.sh: could not create the Wine prefix $WINEPREFIX" >&2
      exit 1
    fi
    touch "$WINEPREFIX/.qrn-ready"
    echo "wine-run.sh: created Wine prefix $WINEPREFIX in $((SECONDS - start)) s" >&2
  fi
  flock -u 9
  exec 9>&-
}

if [[ "${1:-}" == --init ]]; then
  build="$(cd "${2:?usage: wine-run.sh --init BUILD_DIR}" && pwd)"
  export WINEPREFIX="${QRN_WINEPREFIX:-$build/wineprefix}"
  ensure_prefix
  exit 0
fi

program="${1:?usage: wine-run.sh PROGRAM.exe [ARGS...]}"
if [[ -n "${QRN_WINEPREFIX:-}" ]]; then
  export WINEPREFIX="$QRN_WINEPREFIX"
elif build="$(build_dir_of "$program")"; then
  export WINEPREFIX="$build/wineprefix"
else
  echo "wine-run.sh: $program is not in a build folder; set QRN_WINEPREFIX" >&2
  exit 2
fi
ensure_prefix

if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" wine "$@"
fi
exec wine "$@"
