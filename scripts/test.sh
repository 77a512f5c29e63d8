#!/usr/bin/env bash
# The test command: installs what is missing, then builds and tests
#   1. Linux `release`            (ctest, the end-to-end tests on a pseudo-terminal included)
#   2. Linux `asan`               (ctest under AddressSanitizer + UBSan)
#   3. Linux `tsan`               (the threaded tests under ThreadSanitizer)
#   4. Linux `fuzz`               (each libFuzzer target for a bounded time)
#   5. Windows `windows`          (MinGW-w64 cross build; ctest under Wine, on Xvfb,
#                                  the end-to-end tests of qrndec.exe included)
# and prints each step's ctest summary. Every step runs even when an earlier
# one failed; the exit code is non-zero when any step failed.
#
#   scripts/test.sh [--linux-only | --windows-only] [--no-setup] [--no-asan]
#                   [-R REGEX]    (only the tests whose names match, in every step)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

do_linux=1 do_windows=1 do_setup=1 do_asan=1
ctest_filter=()
while (($#)); do
  case "$1" in
    --linux-only) do_windows=0 ;;
    --windows-only) do_linux=0 ;;
    --no-setup) do_setup=0 ;;
    --no-asan) do_asan=0 ;;
    -R) ctest_filter=(-R "${2:?-R needs a regular expression}"); shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

# Each build's tests run through its test preset (CMakePresets.json): two
# at a time, a 900 s limit for a test that hangs, output on failure, and an
# error when no test is selected.
CTEST_ARGS=("${ctest_filter[@]}")

# --- bookkeeping -----------------------------------------------------------
summary=()        # one line per step
failed_steps=0
total_passed=0
total_failed=0
t0=$SECONDS

note() { printf '\n=== %s\n' "$*"; }

record() {  # record STEP STATUS DETAIL
  summary+=("$(printf '%-22s %-7s %s' "$1" "$2" "$3")")
  if [[ "$2" != ok && "$2" != skipped ]]; then failed_steps=$((failed_steps + 1)); fi
}

# run_ctest STEP BUILD_DIR: runs the build's tests with the test preset of
# the same name (build/asan: preset asan), keeps the log in
# BUILD_DIR/ctest.log and records the summary line.
run_ctest() {
  local step="$1" dir="$2" rc=0 line passed failed
  ctest --preset "$(basename "$dir")" "${CTEST_ARGS[@]}" 2>&1 |
    tee "$dir/ctest.log" || rc=$?
  line="$(grep -E '[0-9]+% tests passed' "$dir/ctest.log" | tail -1 || true)"
  if [[ "$line" =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed="${BASH_REMATCH[1]}"
    passed=$((BASH_REMATCH[2] - failed))
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
  fi
  if ((rc == 0)); then record "$step" ok "${line:-ctest: no summary}"
  else record "$step" FAILED "${line:-ctest failed (exit $rc), no summary}"; fi
}

# build_and_test STEP BUILD_COMMAND... : builds, then runs the tests.
build_and_test() {
  local step="$1" dir="$2"; shift 2
  local start=$SECONDS
  note "$step: build"
  if ! "$@"; then
    record "$step" FAILED "build failed"
    return 0
  fi
  note "$step: test ($((SECONDS - start)) s to build)"
  run_ctest "$step" "$dir"
}

# --- hooks: later steps plug in here ---------------------------------------
# Each hook records its own line (ok / FAILED / skipped) with `record`.

# ThreadSanitizer: `tsan` preset. Its test preset picks the tests labelled
# `threads` (where two threads meet; cmake/Testing.cmake), and only those are
# built: each test is the target of the same name.
hook_tsan() {
  local start=$SECONDS dir=build/tsan
  if ((${#ctest_filter[@]})); then
    record "linux tsan" skipped "runs its own subset; not with -R"
    return 0
  fi
  note "linux tsan: build"
  mkdir -p build
  local targets=()
  if cmake --preset tsan >build/configure-tsan.log 2>&1; then
    mapfile -t targets < <(ctest --preset tsan -N | sed -n 's/^ *Test *#[0-9]*: *//p')
  fi
  if ((${#targets[@]} == 0)) || ! cmake --build "$dir" -j2 --target "${targets[@]}"; then
    record "linux tsan" FAILED "build failed"
    return 0
  fi
  note "linux tsan: test ($((SECONDS - start)) s to build)"
  # A race fails its test at once instead of only being printed.
  local CTEST_ARGS=()
  TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" run_ctest "linux tsan" "$dir"
}

# Bounded fuzz runs of the `fuzz` preset's targets (fixed time and runs each).
# QRN_FUZZ_SECONDS sets the time per target (default 60).
hook_fuzz() {
  local start=$SECONDS
  note "linux fuzz: build, then ${QRN_FUZZ_SECONDS:-60} s per target"
  if bash scripts/fuzz.sh "${QRN_FUZZ_SECONDS:-60}" --no-setup; then
    record "linux fuzz" ok "5 targets, no findings ($((SECONDS - start)) s)"
  else
    record "linux fuzz" FAILED "findings or build failure: see build/fuzz/*.log"
  fi
}

# --- a virtual display and a warm wineserver for the Windows tests ---------
xvfb_pid=""
wineserver_prefix=""
start_display() {
  local fdfile
  fdfile="$(mktemp)"
  # Xvfb chooses a free display number and writes it to fd 3.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  # Wait for the number as long as Xvfb lives (a busy machine may take its
  # time); the limit only ends a start that hangs.
  local i
  for ((i = 0; i < 1200; i++)); do
    [[ -s "$fdfile" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s "$fdfile" ]]; then
    echo "test.sh: Xvfb did not start" >&2
    rm -f "$fdfile"
    return 1
  fi
  export DISPLAY=":$(head -1 "$fdfile")"
  rm -f "$fdfile"
  echo "test.sh: Xvfb on $DISPLAY"
}
# One wineserver for the whole run (faster starts), and Wine's own background
# processes (services, the desktop window's explorer.exe) started here with
# no standard streams. Started by a test instead, they would inherit the
# test's output pipe and outlive it, and ctest would wait for them forever.
start_wineserver() {
  wineserver_prefix="$1"
  (
    export WINEPREFIX="$wineserver_prefix" WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # rundll32 opens a (hidden) window, which brings up the desktop.
    wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
  )
}
cleanup() {
  if [[ -n "$wineserver_prefix" ]]; then
    WINEPREFIX="$wineserver_prefix" wineserver -k >/dev/null 2>&1 || true
    wineserver_prefix=""
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
trap cleanup EXIT

# --- the run ----------------------------------------------------------------
if ((do_setup)); then
  note "setup"
  group=all
  ((do_linux && !do_windows)) && group=linux
  ((do_windows && !do_linux)) && group=windows
  s=$SECONDS
  bash scripts/setup.sh "$group"
  echo "setup: $((SECONDS - s)) s"
fi

if ((do_linux)); then
  build_and_test "linux release" build/release bash scripts/build-linux.sh release --no-setup
  if ((do_asan)); then
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    build_and_test "linux asan" build/asan bash scripts/build-linux.sh asan --no-setup
  fi
  hook_tsan
  hook_fuzz
fi

if ((do_windows)); then
  windows_tests() {
    start_display || return 1
    start_wineserver "$root/build/windows/wineprefix"
    run_ctest "windows (wine)" build/windows
  }
  note "windows: build"
  s=$SECONDS
  if bash scripts/build-windows.sh --no-setup; then
    note "windows: test ($((SECONDS - s)) s to build)"
    windows_tests || record "windows (wine)" FAILED "no display for Wine"
  else
    record "windows (wine)" FAILED "build failed"
  fi
  cleanup
fi

note "summary ($((SECONDS - t0)) s)"
for line in "${summary[@]}"; do echo "  $line"; done
echo "total: $total_passed passed, $total_failed failed"
if ((failed_steps > 0)); then
  echo "test.sh: $failed_steps step(s) failed" >&2
  exit 1
fi
