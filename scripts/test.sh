#!/usr/bin/env bash
# The whole test suite from nothing: installs what is missing, configures and
# builds the three trees and runs every test:
#   host   natively: format code, qz2, benchmarks' code;
#   win32  the shipped i686 UPDATE.exe and the i686 build of every Windows
#          test, under Wine's 32-bit side (qemu user-mode emulation), plus
#          the checks of the product's image;
#   win64  the x86_64 build of the same tests, under Wine's 64-bit loader.
# Ends with each tree's ctest summary and a total line; non-zero on failure.
# Where 32-bit programs cannot run, the i686 tests are not run and count as
# one failure. BUILD_ROOT (default: build) puts the trees elsewhere.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
B="${BUILD_ROOT:-build}"
jobs=$(nproc)
mkdir -p "$B"

bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }

run32=ON
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  run32=OFF
  echo "************************************************************************"
  echo "*** 32-bit programs cannot run on this machine: the i686 UPDATE.exe  ***"
  echo "*** and the i686 tests are NOT tested. Counted as a failure.          ***"
  echo "************************************************************************"
fi

for tree in host win32 win64; do
  echo "== configure and build $tree"
  extra=()
  [ "$tree" = win32 ] && extra=(-DUPDATER_RUN_TESTS=$run32)
  cmake --preset "$tree" -B "$B/$tree" "${extra[@]}" >"$B/$tree.configure.log" 2>&1 || { cat "$B/$tree.configure.log"; echo "0 passed, 1 failed"; exit 1; }
  cmake --build "$B/$tree" -j "$jobs" >"$B/$tree.build.log" 2>&1 || { tail -n 60 "$B/$tree.build.log"; echo "0 passed, 1 failed"; exit 1; }
done

# One X server for the whole run, stopped at the end.
Xvfb_pid=""
cleanup() {
  for tree in win32 win64; do
    WINEPREFIX="$root/$B/$tree/wineprefix" /usr/lib/wine/wineserver64 -k 2>/dev/null
  done
  [ -n "$Xvfb_pid" ] && kill "$Xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  pipe=$(mktemp -u); mkfifo "$pipe"
  Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$pipe" </dev/null >/dev/null 2>&1 &
  Xvfb_pid=$!
  read -r num <"$pipe"; rm -f "$pipe"
  export DISPLAY=":$num"
fi

[ $run32 = ON ] && scripts/wine-run.sh --prepare "$B/win32"
scripts/wine-run.sh --prepare "$B/win64"

passed=0; failed=0; status=0
[ $run32 = ON ] || { failed=1; status=1; }
for tree in host win32 win64; do
  case $tree in
    host)  echo "== test host (native)" ;;
    win32) echo "== test win32: $B/win32/UPDATE.exe (i686, the shipped image) and the i686 tests, Wine 32-bit$([ $run32 = ON ] || echo '; image checks only')" ;;
    win64) echo "== test win64: $B/win64/UPDATE.exe (x86_64) and the x86_64 tests, Wine 64-bit" ;;
  esac
  out=$(mktemp)
  (cd "$B/$tree" && ctest --output-on-failure -j "$jobs" --timeout 900) 2>&1 | tee "$out"
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    f=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - f)); failed=$((failed + f))
  else
    failed=$((failed + 1)); status=1
  fi
  rm -f "$out"
done
[ $run32 = ON ] || echo "*** the i686 tests did not run (no 32-bit programs here): counted as 1 failed"
echo "$passed passed, $failed failed"
exit $status
