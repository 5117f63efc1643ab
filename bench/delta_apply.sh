#!/usr/bin/env bash
# Measures a delta patch as a player applies it: one game archive of SIZE_MIB
# MiB (default 1229, 1.2 GiB; incompressible, as packed assets are) with a
# few small changes (20 places of 4 KiB rewritten, 64 KiB inserted in the
# middle, 16 KiB removed near the end), made into a patch by make-patch and
# applied by the real updater under Wine (driven by the robot) over the old
# archive, against the copy program (bench/copy_files.cpp) copying the new
# archive into the same prefix and drive, timed in the same run. The
# system's SHA-256 (the updater hashes the old archive, beginning while the
# wizard is up, then the new one while another thread writes it) is timed
# apart by bench/hash_file.cpp on the same two files, one after the other
# on one thread: its figure is the time hashing added to reading them. The
# run overlaps part of that hashing with its other work, so the run less
# that figure is less than the run's work apart from hashing. Then the updater's
# private memory, sampled in further runs as bench/large_update.sh does.
# The x86_64 build; the i686 product too with I686=1 (under user-mode
# emulation its hashing alone takes minutes).
# ROUNDS (default 3) timed runs of each, MEMORY_ROUNDS (default 1) sampled
# runs; figures are medians. Needs the three trees built.
# OUT (default: out/delta-apply) holds what it makes. VS: other builds'
# x86_64 updaters played in the same rounds (bench/wine_bench.sh).
. "$(dirname "$0")/wine_bench.sh" delta-apply old new
rounds="${ROUNDS:-3}"
size_mib="${SIZE_MIB:-1229}"
game="$WINEPREFIX/drive_c/Games/Delta"
installed='data\.pak'

head -c $((size_mib << 20)) /dev/urandom >"$out/old/data.pak"
python3 - "$out" <<'PY'
import os, random, sys
out = sys.argv[1]
rng = random.Random(7)
data = bytearray(open(os.path.join(out, "old", "data.pak"), "rb").read())
for _ in range(20):
    at = rng.randrange(len(data) - 4096)
    data[at:at + 4096] = rng.randbytes(4096)
middle = len(data) // 2
data[middle:middle] = rng.randbytes(65536)
end = len(data) - (len(data) // 10)
del data[end:end + 16384]
open(os.path.join(out, "new", "data.pak"), "wb").write(data)
PY
printf 'CompanyName=Bench\nGameTitle=Bench\nGameClass=BenchClass\nGameDir=Delta\n' >"$out/SETUP.TXT"

start=$(date +%s%N)
build/host/qz2 make-patch --old "$out/old" --new "$out/new" --setup "$out/SETUP.TXT" -o "$out/delta.qz2" >"$out/make-patch.txt"
echo "make-patch: $(ms_since "$start") s; $(grep -E '^ *changed' "$out/make-patch.txt")"
build/host/qz2 bind --stub build/win64/UPDATE.exe --payload "$out/delta.qz2" -o "$out/DELTA64.exe" >/dev/null
echo "patch: $(stat -c %s "$out/DELTA64.exe") bytes (x86_64 stub), payload $(stat -c %s "$out/delta.qz2") bytes"
bind_vs "$out/delta.qz2" DELTA64
patched_exactly() { cmp -s "$out/new/data.pak" "$game/data.pak"; }

install_game() {
  rm -rf "$game" "$game-copy"
  mkdir -p "$game-copy"
  game_setup "$game" Delta
  cp "$out/old/data.pak" "$game/data.pak"
  touch -d '2026-01-01 00:00:00 UTC' "$game/data.pak"
  sync     # the copy on the disk before the timing starts: not the timed program's to pay
}
prepare_prefix Delta

# copy TREE: the copy program of TREE copies the new archive into a folder
# of the same drive; sets copied (seconds, its own timing).
copy() {
  local tree=$1
  cp "build/$tree/copy_files.exe" "$out/copy_files_$tree.exe"
  copied=$(run "$out/copy_files_$tree.exe" 'C:\Games\Delta-copy' "$(winpath "$out/new/data.pak")" | tr -d '\r')
  cmp -s "$out/new/data.pak" "$game-copy/data.pak" || copied="? (copy differs)"
  rm -f "$game-copy/data.pak"
  sync
}

# measure LABEL EXE TREE
measure() {
  local label=$1 exe=$2 tree=$3 r ok=yes runs=() copies=() hashes=() peaks=() owns=() applied
  local -A vsruns=()
  cp "build/$tree/hash_file.exe" "$out/hash_file_$tree.exe"
  for r in $(seq "$rounds"); do
    [ "$tree" != win64 ] || [ $((r % 2)) = 1 ] || play_vs "$r" patched_exactly   # even rounds: the others first
    apply "$exe" "$out/walkthrough-$tree-$r.log"
    cmp -s "$out/new/data.pak" "$game/data.pak" || ok=no
    [ "$code" = 1 ] || ok=no
    applied=$(run_seconds "$out/walkthrough-$tree-$r.log")
    runs+=("${applied:-999}")
    copy "$tree"
    copies+=("$copied")
    read -r _ read_s _ hashed_s <<<"$(run "$out/hash_file_$tree.exe" "$(winpath "$out/old/data.pak")" "$(winpath "$out/new/data.pak")" | tr -d '\r')"
    hashes+=("$(awk -v h="$hashed_s" -v r="$read_s" 'BEGIN { printf "%.3f", h - r }')")
    echo "$label round $r: update run $applied s (exit code $code), copy program $copied s, hashing ${hashes[-1]} s (read $read_s s, read and hashed $hashed_s s)"
    [ "$tree" != win64 ] || [ $((r % 2)) = 0 ] || play_vs "$r" patched_exactly
  done
  for r in $(seq "${MEMORY_ROUNDS:-1}"); do
    apply "$exe" "$out/walkthrough-$tree-memory-$r.log" sample
    cmp -s "$out/new/data.pak" "$game/data.pak" || ok=no
    [ "$code" = 1 ] || ok=no
    peaks+=("$peak"); owns+=("$own")
    echo "$label memory round $r: private $peak MiB (the 32-bit program's own: $own MiB)"
  done
  [ $ok = yes ] || { echo "$label: *** a run failed or the archive differs:"; cat "$out/walkthrough-$tree-$rounds.log"; }
  local mrun mcopy mhash mpeak mown image
  mrun=$(printf '%s\n' "${runs[@]}" | median)
  mcopy=$(printf '%s\n' "${copies[@]}" | median)
  mhash=$(printf '%s\n' "${hashes[@]}" | median)
  mpeak=$(printf '%s\n' "${peaks[@]}" | median)
  mown=$(printf '%s\n' "${owns[@]}" | median)
  echo "$label: median update run $mrun s; the system's hashing of both archives alone $mhash s; copy program $mcopy s;" \
    "ratio $(awk -v a="$mrun" -v b="$mcopy" 'BEGIN { printf "%.2f", a / b }')x," \
    "less the hashing alone $(awk -v a="$mrun" -v h="$mhash" -v b="$mcopy" 'BEGIN { printf "%.2f", (a - h) / b }')x;" \
    "archive patched exactly and exit code 1: $ok"
  report_vs "$mcopy"
  image=$(awk -v b="$(stat -c %s "$exe")" 'BEGIN { printf "%.1f", b / 1048576 }')
  if [ "$tree" = win32 ]; then
    echo "$label: peak private memory of the 32-bit program's own $mown MiB, $(awk -v a="$mown" -v i="$image" 'BEGIN { printf "%.1f", a - i }') MiB above its image ($image MiB)"
  else
    echo "$label: peak private memory (RssAnon) $mpeak MiB, $(awk -v a="$mpeak" -v i="$image" 'BEGIN { printf "%.1f", a - i }') MiB above its image ($image MiB)"
  fi
}

measure "x86_64 UPDATE.exe" "$out/DELTA64.exe" win64
if [ "${I686:-0}" = 1 ]; then
  build/host/qz2 bind --stub build/win32/UPDATE.exe --payload "$out/delta.qz2" -o "$out/DELTA32.exe" >/dev/null
  measure "i686 UPDATE.exe" "$out/DELTA32.exe" win32
fi

/usr/lib/wine/wineserver64 -k 2>/dev/null || true
