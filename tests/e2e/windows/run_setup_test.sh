#!/usr/bin/env bash
# Runs the setup program's end-to-end test (a Win32 test program) in a Wine
# prefix of its own, made fresh for each run, so that what setup writes
# never reaches the prefix the other Windows tests share.
#
#   run_setup_test.sh TEST.exe PREFIX [GTEST ARGS...]
#
# Around the test: a read-only folder holding the demo archive, for Extract
# here into a folder that cannot be written. Tests run as root, for whom
# permissions do not stop a write, so the folder is a read-only bind mount,
# made in a mount namespace of the test's own (it ends with the test). On a
# machine that allows no mount the test says so and skips that case.
# QRN_DEMO_ARCHIVE names the archive to put there.
set -euo pipefail

test_program="${1:?usage: run_setup_test.sh TEST.exe PREFIX [ARGS...]}"
prefix="${2:?usage: run_setup_test.sh TEST.exe PREFIX [ARGS...]}"
[[ "$prefix" == /* ]] || prefix="$PWD/$prefix"
shift 2

if [[ -z "${QRN_SETUP_TEST_NAMESPACE:-}" ]] &&
   unshare --mount --propagation private true 2>/dev/null; then
  QRN_SETUP_TEST_NAMESPACE=1 exec unshare --mount --propagation private \
    bash "$0" "$test_program" "$prefix" "$@"
fi

export WINEPREFIX="$prefix"
export WINEDEBUG="${QRN_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64

work="$(mktemp -d "${TMPDIR:-/tmp}/qrn-setup-test.XXXXXX")"
mounted=""
server=""
xvfb=""
cleanup() {
  if [[ -n "$server" ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  if [[ -n "$mounted" ]]; then umount "$mounted" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh prefix. Wine's own processes get no standard streams: started by
# the test instead, they would hold its output open after it ended.
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
start=$SECONDS
env -u DISPLAY wineboot -i </dev/null >/dev/null 2>&1 || true
wineserver -w || true
if [[ ! -f "$prefix/system.reg" ]]; then
  echo "run_setup_test.sh: could not create the Wine prefix $prefix" >&2
  exit 1
fi
echo "run_setup_test.sh: fresh Wine prefix in $((SECONDS - start)) s"

# A display before Wine's desktop starts: without one, no window of the
# prefix could ever be made. Xvfb picks a free number and writes it to fd 3.
if [[ -z "${DISPLAY:-}" ]]; then
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  while [[ ! -s "$work/display" ]] && kill -0 "$xvfb" 2>/dev/null; do sleep 0.1; done
  if [[ ! -s "$work/display" ]]; then
    echo "run_setup_test.sh: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(head -1 "$work/display")"
fi
server=1
wineserver -p </dev/null >/dev/null 2>&1 || true

if [[ -n "${QRN_DEMO_ARCHIVE:-}" ]]; then
  mkdir -p "$work/read-only"
  cp "$QRN_DEMO_ARCHIVE" "$work/read-only/demo.qrn"
  if [[ -n "${QRN_SETUP_TEST_NAMESPACE:-}" ]] &&
     mount --bind "$work/read-only" "$work/read-only" 2>/dev/null; then
    mounted="$work/read-only"
    if mount -o remount,bind,ro "$work/read-only" 2>/dev/null &&
       ! touch "$work/read-only/probe" 2>/dev/null; then
      export QRN_SETUP_READ_ONLY_FOLDER="$work/read-only"
    fi
  fi
  if [[ -z "${QRN_SETUP_READ_ONLY_FOLDER:-}" ]]; then
    echo "run_setup_test.sh: no read-only mount here; the read-only cases are skipped" >&2
  fi
fi

(wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true)
rc=0
wine "$test_program" "$@" || rc=$?
exit "$rc"
