#!/usr/bin/env bash
# Measures the payload ceiling of the i686 UPDATE.exe here: the largest
# payload with which a bound patch still starts under Wine's 32-bit side.
# The system maps the whole executable when the patch starts; beyond the
# ceiling that fails, and the player sees no window of ours. qz2 bind and
# make-patch refuse payloads above the figure in tool/payload_ceiling.cpp,
# which comes from this script.
#
# Each probe packs UPDATE.INI and one stored file of zeros (read from a
# sparse file) into a payload of the size tried, binds it with --force and
# starts it through the robot (build/win32/walkthrough.exe) with no game
# installed: a patch that has started and read its payload shows
# "「Ceiling」がインストールされていません". Sizes double from 512 MiB until a
# patch does not start, then are halved in between until STEP MiB (default
# 16) apart. The largest patch that started is then applied in full over an
# installed game, as a player would (APPLY=0 leaves that out), and its file
# compared.
# Needs build/host and build/win32 built, and 32-bit programs runnable (see
# scripts/setup.sh). OUT (default: out/ceiling) holds what it makes; about
# twice the largest payload tried is written to the disk while a probe runs.
. "$(dirname "$0")/wine_bench.sh" ceiling payload
step="${STEP:-16}"
apply_largest="${APPLY:-1}"
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "payload ceiling: 32-bit programs cannot run here (see scripts/setup.sh); nothing measured" >&2
  exit 1
fi
for f in build/host/qz2 build/win32/UPDATE.exe build/win32/walkthrough.exe; do
  [ -f "$f" ] || { echo "payload ceiling: $f is missing: build build/host and build/win32 first" >&2; exit 1; }
done
cp build/win32/walkthrough.exe "$out/"

printf '[SETUP]\r\nCompanyName=Ceiling\r\nGameTitle=Ceiling\r\nGameClass=CeilingClass\r\nGameDir=Ceiling\r\n[UPDATE]\r\nUpdateFile00=data.dat\r\n' \
  >"$out/payload/UPDATE.INI"

# patch MIB: $out/PATCH.exe with a payload of MIB MiB (the archive's
# size, within a few KiB); sets payload (bytes).
patch() {
  local mib=$1
  rm -f "$out/PATCH.exe" "$out/payload.qz2" "$out/payload/data.dat"
  truncate -s $(( (mib << 20) - 4096 )) "$out/payload/data.dat"
  build/host/qz2 pack --store -o "$out/payload.qz2" "$out/payload" >/dev/null
  payload=$(stat -c %s "$out/payload.qz2")
  build/host/qz2 bind --force --stub build/win32/UPDATE.exe --payload "$out/payload.qz2" -o "$out/PATCH.exe" \
    >/dev/null 2>&1
  rm -f "$out/payload.qz2"
}

# starts MIB: 0 when a patch of MIB MiB starts and reads its payload.
starts() {
  local mib=$1 log="$out/start-$1.log"
  patch "$mib"
  set +e
  run "$out/walkthrough.exe" "$(winpath "$out/PATCH.exe")" "$(winpath "$out/shots-$mib")" >"$log" 2>&1
  local code=$?
  set -e
  local seen=no
  grep -q "「Ceiling」がインストールされていません" "$log" && seen=yes
  echo "payload $mib MiB ($payload bytes): started and read its payload: $seen (robot's exit code $code)"
  [ $seen = yes ]
}

good=0; bad=0; mib=512
while [ $bad = 0 ] && [ $mib -le 4096 ]; do
  if starts $mib; then good=$mib; mib=$((mib * 2)); else bad=$mib; fi
done
while [ $bad != 0 ] && [ $((bad - good)) -gt "$step" ]; do
  mid=$(( (good + bad) / 2 / step * step ))
  [ $mid -gt $good ] || mid=$((good + step))
  if starts $mid; then good=$mid; else bad=$mid; fi
done
echo "largest payload with which the i686 UPDATE.exe started here: $good MiB"
if [ $bad != 0 ]; then
  echo "at $bad MiB the player sees (the robot's log):"
  sed 's/^/  /' "$out/start-$bad.log"
fi

if [ "$apply_largest" = 1 ] && [ $good != 0 ]; then
  # The largest one applied in full over an installed game.
  game="$WINEPREFIX/drive_c/Games/Ceiling"
  game_setup "$game" Ceiling Ceiling
  run reg add 'HKCU\Software\Ceiling\Ceiling' /v InstPath /d 'C:\Games\Ceiling' /f >/dev/null 2>&1
  run reg add 'HKCU\Software\Ceiling\Ceiling' /v InstMode /t REG_DWORD /d 0 /f >/dev/null 2>&1
  patch "$good"
  start=$(date +%s)
  set +e
  run "$out/walkthrough.exe" "$(winpath "$out/PATCH.exe")" "$(winpath "$out/shots-apply")" >"$out/apply.log" 2>&1
  code=$?
  set -e
  same=no
  cmp -s "$out/payload/data.dat" "$game/data.dat" && same=yes
  echo "payload $good MiB applied in full: exit code $code (1: the wizard's end), the file as packed: $same, $(( $(date +%s) - start )) s"
  [ "$code" = 1 ] && [ $same = yes ] || sed 's/^/  /' "$out/apply.log"
  rm -f "$game/data.dat"
fi
rm -f "$out/PATCH.exe" "$out/payload/data.dat"
WINEPREFIX="$out/wineprefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
