#!/usr/bin/env bash
# What a player sees during a large update: an update of 16 files of 64 MiB
# (1 GiB, mixed data as in large_update.sh, packed at the fast level),
# applied by the x86_64 build under Wine (SIZE_MIB changes the size of each
# file). The walkthrough player sends the wizard WM_NULL every 20 ms or so
# during the run and prints the longest wait for an answer (the longest time
# the window did not answer) and the longest time the run's progress bar
# stood still while shown. TREE=win32 plays the i686 product instead.
# Needs the host tree and the chosen Windows tree built. OUT (default:
# out/alive) holds what it makes.
. "$(dirname "$0")/wine_bench.sh" alive payload
tree="${TREE:-win64}"
size_mib="${SIZE_MIB:-64}"
game="$WINEPREFIX/drive_c/Games/Alive"

python3 bench/mixed_files.py "$out/payload" "$size_mib" --tiled
{
  printf '[SETUP]\r\nCompanyName=Bench\r\nGameTitle=Bench\r\nGameClass=BenchClass\r\nGameDir=Alive\r\n[UPDATE]\r\n'
  for i in $(seq -w 0 15); do printf 'UpdateFile%s=file%s.dat\r\n' "$i" "$i"; done
} >"$out/payload/UPDATE.INI"
build/host/qz2 pack --level fast -o "$out/alive.qz2" "$out/payload" >/dev/null
build/host/qz2 bind --stub "build/$tree/UPDATE.exe" --payload "$out/alive.qz2" -o "$out/PATCH.exe" >/dev/null
echo "payload: $(du -sb --exclude=UPDATE.INI "$out/payload" | cut -f1) bytes in 16 files, packed into $(stat -c %s "$out/alive.qz2") bytes"

prepare_prefix Alive "$tree"
game_setup "$game" Alive
sync
set +e
run "$out/walkthrough.exe" "$(winpath "$out/PATCH.exe")" "$(winpath "$out/shots")" | tr -d '\r' | tee "$out/walkthrough.log"
code=${PIPESTATUS[0]}
set -e
for f in "$out"/payload/file*.dat; do cmp -s "$f" "$game/$(basename "$f")" || { echo "*** $(basename "$f") differs"; code=99; }; done
awk '/press Next/ { t = $1 } /完了しました/ && t { printf "update run: %.2f s\n", $1 - t; exit }' "$out/walkthrough.log"
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
echo "exit code $code (1: the update worked)"
