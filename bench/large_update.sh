#!/usr/bin/env bash
# Measures a large update: 16 entries of 16 MiB each (mixed data), applied
# by the real updater under Wine (driven by the robot), against a plain
# Win32 copy program of ours (bench/copy_files.cpp: CopyFileA and
# FlushFileBuffers for each file, as the updater flushes its own) copying
# the same files into the same prefix and drive, timed in the same run; and
# the updater's private memory (RssAnon of its process: anonymous pages, not
# those of the mapped image), beside the copy program's as the figure of a
# Wine process that holds next to nothing, and what the run added to the
# updater's own before it wrote its first file. Both builds apply it: the i686
# product that players get (Wine's 32-bit side, under user-mode emulation
# here) and the x86_64 build, each against the copy program of its own tree.
# ROUNDS (default 3) timed runs of each, then MEMORY_ROUNDS (default 3)
# further runs of each for the memory figures (reading a process's memory
# maps while it runs slows it down, so timed runs are not sampled); figures
# are medians.
# The largest payload that the i686 product can carry is measured by
# bench/payload_ceiling.sh.
# Needs the three trees built (scripts/test.sh or scripts/demo.sh does that).
# OUT (default: out/large) holds what it makes. TREES (default "win32 win64")
# picks the builds. VS names other build roots (each holding host/qz2 and
# win64/UPDATE.exe, say a worktree of an earlier commit, built): their
# x86_64 updaters, bound by their own qz2, are played in every timed round
# right after this tree's and the copy program, so that the figures of
# both come from one sitting, run for run.
. "$(dirname "$0")/wine_bench.sh" large payload
rounds="${ROUNDS:-3}"
can32=0
/usr/lib/wine/wine --version >/dev/null 2>&1 && can32=1

python3 bench/mixed_files.py "$out/payload" 16

# The script of an update of the 16 files in FOLDER.
write_script() {
  {
    printf '[SETUP]\r\nCompanyName=Bench\r\nGameTitle=Bench\r\nGameClass=BenchClass\r\nGameDir=Large\r\n[UPDATE]\r\n'
    for i in $(seq -w 0 15); do printf 'UpdateFile%s=file%s.dat\r\n' "$i" "$i"; done
  } >"$1/UPDATE.INI"
}
write_script "$out/payload"

start=$(date +%s%N)
build/host/qz2 pack -o "$out/large.qz2" "$out/payload" >/dev/null
echo "pack: $(ms_since "$start") s for $(du -sb --exclude=UPDATE.INI "$out/payload" | cut -f1) bytes -> $(stat -c %s "$out/large.qz2") bytes"

# The installed game (a fresh folder) and its record in the prefix.
game="$WINEPREFIX/drive_c/Games/Large"
install_game() {
  rm -rf "$game"
  game_setup "$game" Large
  sync     # the removal on the disk before the timing starts: not the timed program's to pay
}
prepare_prefix Large

# copy TREE [sample]: the copy program of TREE copies the payload's files
# into a fresh folder of the same drive; sets copied (seconds, its own
# timing), and with sample also peak and own (MiB).
copy() {
  local tree=$1 files=() f
  rm -rf "$game-copy"
  mkdir -p "$game-copy"
  sync
  for f in "$out"/payload/file*.dat; do files+=("$(winpath "$f")"); done
  cp "build/$tree/copy_files.exe" "$out/copy_files_$tree.exe"
  [ -z "${2:-}" ] || sample "[/\\\\]copy_files_$tree\\.exe"     # its Windows path (i686) or Unix path (x86_64)
  copied=$(run "$out/copy_files_$tree.exe" 'C:\Games\Large-copy' "${files[@]}" | tr -d '\r')
  [ -z "${2:-}" ] || stop_sample
  cmp -s "$out/payload/file00.dat" "$game-copy/file00.dat" || copied="? (copy differs)"
  sync
}


identical() {
  local folder=$1 f
  for f in "$folder"/file*.dat; do cmp -s "$f" "$game/$(basename "$f")" || return 1; done
}
same_as_payload() { identical "$out/payload"; }


# measure LABEL EXE TREE: ROUNDS timed runs of the update and of the copy
# program, in turn, then MEMORY_ROUNDS (default 3) sampled runs of each for
# the memory figures; prints each and the medians.
measure() {
  local label=$1 exe=$2 tree=$3 r ok=yes runs=() copies=() peaks=() readies=() copypeaks=() owns=() copyowns=() applied
  local -A vsruns=()
  for r in $(seq "$rounds"); do
    [ "$tree" != win64 ] || [ $((r % 2)) = 1 ] || play_vs "$r" same_as_payload   # even rounds: the others first
    apply "$exe" "$out/walkthrough-$tree-$r.log"
    identical "$out/payload" || ok=no
    [ "$code" = 1 ] || ok=no
    applied=$(run_seconds "$out/walkthrough-$tree-$r.log")
    runs+=("${applied:-999}")
    echo "$label round $r: update run $applied s (start to exit $seconds s, exit code $code)"
    copy "$tree"
    copies+=("$copied")
    echo "$label round $r: copy program $copied s"
    [ "$tree" != win64 ] || [ $((r % 2)) = 0 ] || play_vs "$r" same_as_payload
  done
  for r in $(seq "${MEMORY_ROUNDS:-3}"); do
    apply "$exe" "$out/walkthrough-$tree-memory-$r.log" sample
    identical "$out/payload" || ok=no
    [ "$code" = 1 ] || ok=no
    peaks+=("$peak"); readies+=("$ready"); owns+=("$own")
    echo "$label memory round $r: private $peak MiB, $ready MiB before the first file"
    copy "$tree" sample
    copypeaks+=("$peak"); copyowns+=("$own")
    echo "$label memory round $r: copy program private $peak MiB"
  done
  [ $ok = yes ] || { echo "$label: *** a run failed or its files differ:"; cat "$out/walkthrough-$tree-$rounds.log"; }
  local mrun mcopy mpeak mready mcopypeak
  mrun=$(printf '%s\n' "${runs[@]}" | median)
  mcopy=$(printf '%s\n' "${copies[@]}" | median)
  mpeak=$(printf '%s\n' "${peaks[@]}" | median)
  mready=$(printf '%s\n' "${readies[@]}" | median)
  mcopypeak=$(printf '%s\n' "${copypeaks[@]}" | median)
  echo "$label: median update run $mrun s, copy program $mcopy s: ratio $(awk -v a="$mrun" -v b="$mcopy" 'BEGIN { printf "%.2f", a / b }')x; files identical and exit code 1: $ok"
  report_vs "$mcopy"
  [ ${#peaks[@]} -gt 0 ] || return 0     # MEMORY_ROUNDS=0: no memory figures
  # Wine reads the executable's image, payload included, into private pages.
  local image
  image=$(awk -v b="$(stat -c %s "$exe")" 'BEGIN { printf "%.1f", b / 1048576 }')
  echo "$label: median peak private memory (RssAnon) $mpeak MiB: the executable's image $image MiB, the copy program's private memory $mcopypeak MiB, the rest $(awk -v a="$mpeak" -v i="$image" -v b="$mcopypeak" 'BEGIN { printf "%.1f", a - i - b }') MiB"
  # The same process before it wrote anything: its window up and Wine's
  # code for it in place (under emulation, the translated code too); what
  # the update run adds to that is the applying's own.
  echo "$label: median private memory before the first file $mready MiB; the update run added $(awk -v a="$mpeak" -v r="$mready" 'BEGIN { printf "%.1f", a - r }') MiB"
  if [ "$tree" = win32 ]; then
    local mown mcopyown
    mown=$(printf '%s\n' "${owns[@]}" | median)
    mcopyown=$(printf '%s\n' "${copyowns[@]}" | median)
    echo "$label: of that, the 32-bit program's own (its address space, below 4 GiB; the rest is the emulator's): median peak $mown MiB, $(awk -v a="$mown" -v i="$image" 'BEGIN { printf "%.1f", a - i }') MiB above the image; the copy program's own $mcopyown MiB"
  fi
}

# Each other build packs the payload with its own qz2 (an earlier archive
# format may differ).
for v in ${VS:-}; do
  "$v/host/qz2" pack -o "$out/large-vs.qz2" "$out/payload" >/dev/null
  VS=$v bind_vs "$out/large-vs.qz2" LARGE64
done
trees="${TREES:-win32 win64}"
if [[ " $trees " != *" win32 "* ]]; then
  :
elif [ $can32 = 1 ]; then
  build/host/qz2 bind --stub build/win32/UPDATE.exe --payload "$out/large.qz2" -o "$out/LARGE32.exe"
  measure "i686 UPDATE.exe" "$out/LARGE32.exe" win32
else
  echo "i686 UPDATE.exe: *** not run: 32-bit programs cannot run here (see scripts/setup.sh)"
fi
if [[ " $trees " == *" win64 "* ]]; then
  build/host/qz2 bind --stub build/win64/UPDATE.exe --payload "$out/large.qz2" -o "$out/LARGE64.exe"
  measure "x86_64 UPDATE.exe" "$out/LARGE64.exe" win64
fi

/usr/lib/wine/wineserver64 -k 2>/dev/null || true
