# Shared by the benchmarks that play a patch under Wine (large_update.sh,
# delta_apply.sh, window_alive.sh, payload_ceiling.sh), sourced first as
# . bench/wine_bench.sh NAME SUBFOLDER...: the working folder is the
# project's, out (OUT, default out/NAME) is made afresh with its
# subfolders, the Wine prefix lives in it and run starts a Wine program
# through scripts/wine-run.sh (which gives it a display: a Wine session
# begun without one makes every later window fail). The benches set game
# (the installed game's folder, in the prefix); apply calls their
# install_game (a fresh installed game).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out="${OUT:-$root/out/$1}"
rm -rf "$out"
mkdir -p "$out"
for sub in "${@:2}"; do mkdir -p "$out/$sub"; done
export WINEPREFIX="$out/wineprefix"
run() { scripts/wine-run.sh "$@"; }

# game_setup DIR GAME_DIR [COMPANY]: the installer's settings of an
# installed game in DIR: its GameDir GAME_DIR, its company and title
# COMPANY (default Bench).
game_setup() {
  mkdir -p "$1"
  printf '[SETUP]\r\nCompanyName=%s\r\nGameTitle=%s\r\nGameDir=%s\r\nGameExe=a.exe\r\nUninstExe=u.exe\r\nSetupBmp=a.bmp\r\nInstallSelects=0\r\nShortcuts=0\r\n' \
    "${3:-Bench}" "${3:-Bench}" "$2" >"$1/SETUP.INI"
}

ms_since() { awk -v a="$1" -v b="$(date +%s%N)" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }
winpath() { echo "Z:${1//\//\\}"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The run itself: from Next on the confirmation page to the completion page.
run_seconds() { awk '/press Next/ { t = $1 } /完了しました/ { printf "%.3f", $1 - t; exit }' "$1"; }

# sample PATTERN: in the background, the peak RssAnon (KiB) of the newest
# process whose command line matches PATTERN, into $out/peak, and the peak
# before the first file other than SETUP.INI (and those that the pattern
# installed matches) appears in the game folder
# (the wizard up, nothing applied yet), into $out/ready; stop_sample ends it
# and sets peak and ready (MiB, one decimal). A 32-bit program runs under
# the emulator, whose translated code and own heap are anonymous pages of
# the same process; the program's own are those of its address space below
# 4 GiB, whose peak goes into $out/own (own, MiB).
sample() {
  local pattern=$1
  echo 0 >"$out/peak"
  echo 0 >"$out/ready"
  echo 0 >"$out/own"
  (
    top=0
    owntop=0
    applying=0
    while sleep 0.05; do
      pid=$(pgrep -n -f "$pattern") || continue
      kib=$(awk '/RssAnon/ {print $2}' "/proc/$pid/status" 2>/dev/null) || true
      own=$(awk '/^[0-9a-f]+-[0-9a-f]+ / { split($1, r, "-"); low = length(r[1]) <= 8 }
                 /^Anonymous:/ { if (low) s += $2 } END { print s + 0 }' "/proc/$pid/smaps" 2>/dev/null) || true
      [ $applying = 1 ] || [ -z "$(ls -A "$game" 2>/dev/null | grep -vxE "SETUP\.INI${installed:+|$installed}")" ] || applying=1
      [ -n "$kib" ] && [ "$kib" -gt "$top" ] && top=$kib && echo "$top" >"$out/peak"
      [ -n "$own" ] && [ "$own" -gt "$owntop" ] && owntop=$own && echo "$owntop" >"$out/own"
      [ $applying = 0 ] && [ -n "$kib" ] && echo "$top" >"$out/ready"
    done
  ) &
  sampler=$!
}
stop_sample() {
  kill $sampler 2>/dev/null || true
  wait $sampler 2>/dev/null || true
  peak=$(awk '{ printf "%.1f", $1 / 1024 }' "$out/peak")
  ready=$(awk '{ printf "%.1f", $1 / 1024 }' "$out/ready")
  own=$(awk '{ printf "%.1f", $1 / 1024 }' "$out/own")
}

# prepare_prefix DIR [TREE]: creates the prefix, with TREE's walkthrough
# (default win64) beside out and the registry record of the game "Bench" in
# C:\Games\DIR.
prepare_prefix() {
  cp "build/${2:-win64}/walkthrough.exe" "$out/"
  run "$out/walkthrough.exe" >/dev/null 2>&1 || true     # creates the prefix
  run reg add "HKCU\\Software\\Bench\\$1" /v InstPath /d "C:\\Games\\$1" /f >/dev/null 2>&1
  run reg add "HKCU\\Software\\Bench\\$1" /v InstMode /t REG_DWORD /d 0 /f >/dev/null 2>&1
}

# apply EXE LOG [sample]: plays the patch to its end; sets code and
# seconds, and with sample also peak, ready and own (MiB). Sampling reads
# the process's memory maps every 50 ms, which slows a busy process down
# (a run on two cores took about 40% longer): timed runs are not sampled.
apply() {
  local exe=$1 log=$2 name
  name=$(basename "$exe")
  install_game
  [ -z "${3:-}" ] || sample "${name//./\\.}\"?\$"
  local start
  start=$(date +%s%N)
  set +e
  run "$out/walkthrough.exe" "$(winpath "$exe")" "$(winpath "$out/shots-${name%.exe}")" >"$log" 2>&1
  code=$?
  set -e
  seconds=$(ms_since "$start")
  [ -z "${3:-}" ] || stop_sample
  sync
}


# Other builds in the same rounds (A/B): VS names build roots, each holding
# host/qz2 and win64/UPDATE.exe (say a worktree of an earlier commit, built).
# bind_vs PAYLOAD NAME binds each root's x86_64 updater with PAYLOAD by its
# own qz2; play_vs ROUND CHECK plays each once (the benches play them after
# their own build in odd rounds and before it in even ones) (CHECK, a command, tells
# whether the run left the right files; ok=no otherwise) and collects its
# run time in the caller's associative array vsruns; report_vs COPY prints
# each root's median and its ratio to the copy program's median COPY.
vs_exe() { echo "$out/$1-vs-$(basename "$(dirname "$2")").exe"; }
bind_vs() {
  local v
  for v in ${VS:-}; do
    "$v/host/qz2" bind --stub "$v/win64/UPDATE.exe" --payload "$1" -o "$(vs_exe "$2" "$v")" >/dev/null
  done
  vs_name=$2
}
play_vs() {
  local v applied
  for v in ${VS:-}; do
    apply "$(vs_exe "$vs_name" "$v")" "$out/walkthrough-vs-$1.log"
    $2 || ok=no
    [ "$code" = 1 ] || ok=no
    applied=$(run_seconds "$out/walkthrough-vs-$1.log")
    vsruns[$v]="${vsruns[$v]:-} ${applied:-999}"
    echo "$v round $1: update run $applied s"
  done
}
report_vs() {
  local v mvs
  for v in "${!vsruns[@]}"; do
    mvs=$(printf '%s\n' ${vsruns[$v]} | median)
    echo "$v (x86_64), in the same rounds: median update run $mvs s: ratio $(awk -v a="$mvs" -v b="$1" 'BEGIN { printf "%.2f", a / b }')x the copy program"
  done
}
