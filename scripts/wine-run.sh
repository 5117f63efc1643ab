#!/usr/bin/env bash
# Runs a Windows executable of a build tree under Wine's 64-bit loader (which
# hands 32-bit programs to Wine's 32-bit side), in the test environment: one
# Wine prefix per build tree (inside the tree), an X server (Xvfb when no
# display is set), the Japanese locale so that the ANSI code page is 932, no
# offers to install Mono or Gecko, and no address-space randomization.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
#        wine-run.sh --prepare BUILD_TREE   (creates the prefix and keeps a
#        wineserver running until "wineserver -k"; the test command does this)
set -u
prepare=0
if [ "${1:-}" = --prepare ]; then
  prepare=1
  exe="$2/CMakeCache.txt"
else
  exe="$1"; shift
fi

here=$(cd "$(dirname "$exe")" && pwd)
build="$here"
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ -f "$build/CMakeCache.txt" ] || build="$here"

export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8
# Every Wine process starts without address-space randomization. Wine's
# loader (wine64, not position-independent, at 0x7d000000) comes here without
# its preloader, so nothing reserves the low ranges Wine needs before the
# kernel places the process's heap, and the kernel puts the heap anywhere in
# the gigabyte above the loader. About one start in a thousand the heap then
# covers the shared user data page at 0x7ffe0000: the process dies in its
# start ("failed to map the shared user data: c0000018"), and the program
# that started it sees CreateProcess fail with ERROR_INTERNAL_ERROR (1359).
# Without randomization the heap begins right after the loader, far below.
# Processes that Wine programs start inherit the setting.
WINE=(setarch "$(uname -m)" --addr-no-randomize /usr/lib/wine/wine64)
WINESERVER=/usr/lib/wine/wineserver64
export WINESERVER

mkdir -p "$WINEPREFIX.state"
lock="$WINEPREFIX.state/lock"

# A display: the caller's, or one Xvfb per prefix, started once and reused
# (SCREEN, default 1024x768x24, sets its size when it starts).
if [ -z "${DISPLAY:-}" ]; then
  exec 9>"$lock"
  flock 9
  dfile="$WINEPREFIX.state/display"
  if [ -f "$dfile" ] && kill -0 "$(cut -d' ' -f2 "$dfile")" 2>/dev/null; then
    DISPLAY=":$(cut -d' ' -f1 "$dfile")"
  else
    pipe=$(mktemp -u); mkfifo "$pipe"
    setsid Xvfb -displayfd 8 -screen 0 "${SCREEN:-1024x768x24}" -nolisten tcp 8>"$pipe" </dev/null >/dev/null 2>&1 &
    xpid=$!
    read -r num <"$pipe"; rm -f "$pipe"
    echo "$num $xpid" >"$dfile"
    DISPLAY=":$num"
  fi
  flock -u 9
  exec 9>&-
fi
export DISPLAY

# The prefix: created once, then set up for the tests:
# - a CD-ROM drive R: whose disc is the folder "cdrom" of the build tree
#   (tests "insert" a disc by filling it);
# - windows not managed through the X window manager: there is none under
#   Xvfb, and Wine would wait two seconds for it whenever a window closes.
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "${WINE[@]}" wineboot -i </dev/null >/dev/null 2>&1
    "$WINESERVER" -w
  fi
  # A prefix made while 32-bit programs could not run (Wine's 32-bit side
  # installed, its handler not yet registered) has an empty 32-bit system
  # folder; once they can run, one update of the prefix fills it.
  if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    rm -f "$WINEPREFIX/.update-timestamp"
    "${WINE[@]}" wineboot -u </dev/null >/dev/null 2>&1
    "$WINESERVER" -w
  fi
  if [ ! -f "$WINEPREFIX.state/configured-1" ]; then
    mkdir -p "$build/cdrom"
    ln -sfn "$build/cdrom" "$WINEPREFIX/dosdevices/r:"
    "${WINE[@]}" reg add 'HKLM\Software\Wine\Drives' /v r: /d cdrom /f </dev/null >/dev/null 2>&1
    "${WINE[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    "$WINESERVER" -k 2>/dev/null
    "$WINESERVER" -w
    touch "$WINEPREFIX.state/configured-1"
  fi
  # A drive Q: on the folder "small-drive" of the build tree, where the
  # archive tests mount a file system of 64 KiB (tests/archive/small_drive.sh).
  if [ ! -L "$WINEPREFIX/dosdevices/q:" ]; then
    mkdir -p "$build/small-drive"
    ln -sfn "$build/small-drive" "$WINEPREFIX/dosdevices/q:"
  fi
) 9>"$lock"

if [ $prepare = 1 ]; then
  # A persistent server spares every later program the start of a new one.
  # One left running by an earlier run would never end by itself: stop it.
  "$WINESERVER" -k 2>/dev/null
  "$WINESERVER" -w
  setsid "$WINESERVER" -p </dev/null >/dev/null 2>&1
  exit 0
fi

# Wine's own services (started on demand) outlive the program; they must not
# inherit the caller's output pipe, or ctest would wait for them. The output
# goes through a file instead.
out=$(mktemp)
"${WINE[@]}" "$exe" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
