#!/usr/bin/env bash
# How the time of `qz2 check` grows with the number of entries: archives of
# 1,000 to 20,000 small files (and a script that names two of them), each
# checked ROUNDS times (default 5), against `qz2 list` of the same archive
# in the same run as the yardstick (it reads the same directory and prints a
# line an entry: linear work). Prints the medians, check/list, and how much
# check's time per entry grew from the smallest archive (1.0 for linear
# growth; a check that compared every entry with every other one would grow
# with the count). Needs build/host (QZ2 names another qz2).
# OUT (default: out/check_growth) holds the archives.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qz2="${QZ2:-$root/build/host/qz2}"
out="${OUT:-$root/out/check_growth}"
rounds="${ROUNDS:-5}"
rm -rf "$out"
mkdir -p "$out"

# Median of the numbers on stdin.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Milliseconds that a command takes, its output dropped.
millis() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

printf '%8s %10s %10s %8s %14s\n' entries "check ms" "list ms" check/list "per-entry growth"
first=""
for count in 1000 2000 4000 8000 16000 20000; do
    folder="$out/files$count"
    mkdir -p "$folder"
    (cd "$folder" && seq -f 'F%05g.DAT' 0 $((count - 1)) | xargs touch)
    printf '[SETUP]\r\nCompanyName=Example Soft\r\nGameTitle=Game\r\nGameClass=GameWindow\r\nGameDir=Game\r\n[UPDATE]\r\nUpdateFile00=F00000.DAT\r\nUpdateFile01=u,data\\F00001.DAT\r\n' >"$folder/UPDATE.INI"
    archive="$out/a$count.qz2"
    "$qz2" pack --no-check --store -o "$archive" "$folder" >/dev/null
    check=$(for r in $(seq "$rounds"); do millis "$qz2" check "$archive"; done | median)
    list=$(for r in $(seq "$rounds"); do millis "$qz2" list "$archive"; done | median)
    [ -n "$first" ] || first=$(awk -v c="$check" -v n="$count" 'BEGIN { print c / n }')
    awk -v n="$count" -v c="$check" -v l="$list" -v f="$first" \
        'BEGIN { printf "%8d %10.0f %10.0f %8.2f %14.2f\n", n, c, l, (l > 0 ? c / l : 0), (c / n) / f }'
done
