#!/usr/bin/env bash
# Delta sizes against the yardsticks, in one run: for each pair that
# bench/delta_pairs.py makes (a game archive with edited, resized, inserted
# and removed assets behind an index; a script text with edits; an
# unrelated pair; a repetitive text with prefixed lines; records with an
# inserted field) and for two builds of qz2 (this tree's, and one built from
# a copy of the sources with a changed message and a changed constant): what
# make-patch ships (the delta, or the whole entry where that is smaller),
# zstd -19 --long=31 --patch-from, xdelta3 -9 and bsdiff (information), each
# with its peak memory (RSS) and time. Needs the host tree built
# (build/host). OUT (default: out/delta) holds what it makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${OUT:-$root/out/delta}"
host="$root/build/host"
rm -rf "$out"
mkdir -p "$out"
python3 "$root/bench/delta_pairs.py" "$out"

# Two builds of qz2: the second from a copy of the sources with a changed
# usage text and a changed buffer size.
mkdir -p "$out/qz2-build"
cp "$host/qz2" "$out/qz2-build/old"
copy="$out/qz2-source"
git -C "$root" archive --format=tar HEAD | (mkdir -p "$copy" && tar -x -C "$copy")
edit() {   # edit FILE SED-SCRIPT: fails when the script changes nothing
  cp "$1" "$1.before"
  sed -i "$2" "$1"
  if cmp -s "$1" "$1.before"; then echo "delta_bench: '$2' changes nothing in $1" >&2; exit 1; fi
  rm "$1.before"
}
edit "$copy/tool/qz2.cpp" 's/compress a file into one raw stream/compress one file into a raw stream/'
edit "$copy/archive/codec/compress.h" 's/const uint32_t CompressPiece = 4u << 20;/const uint32_t CompressPiece = 2u << 20;/'
cmake -S "$copy" -B "$copy/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$copy/build" -j "$(nproc)" --target qz2 >/dev/null
cp "$copy/build/qz2" "$out/qz2-build/new"
rm -rf "$copy"

measure() {   # measure NAME COMMAND...: "SIZE-FILE RSS_KB SECONDS" of the command's output file
  /usr/bin/time -f '%M %e' -o "$out/time.txt" "${@:2}" >"$out/cmd.txt" 2>&1 || { cat "$out/cmd.txt"; return 1; }
  cat "$out/time.txt"
}
printf '%-14s %12s %12s %12s %12s %12s\n' pair old new ours zstd xdelta3
printf '%-14s %12s %12s %12s %12s %12s %12s\n' '' '' '' '(RSS, s)' '(RSS, s)' '(RSS, s)' bsdiff
for pair in game-archive qz2-build script-text unrelated repetitive records; do
  p="$out/$pair"
  read -r rss s <<<"$(measure ours "$host/bench/delta_size" "$p/old" "$p/new")"
  ours=$(sed -n 's/.*shipped \([0-9]*\).*/\1/p' "$out/cmd.txt")
  ours_m="$((rss / 1024))M ${s}s"
  read -r rss s <<<"$(measure zstd zstd -q -f -19 --long=31 --patch-from="$p/old" "$p/new" -o "$p/zstd")"
  zstd_m="$((rss / 1024))M ${s}s"
  read -r rss s <<<"$(measure xdelta3 xdelta3 -9 -e -f -s "$p/old" "$p/new" "$p/xdelta3")"
  xdelta_m="$((rss / 1024))M ${s}s"
  measure bsdiff bsdiff "$p/old" "$p/new" "$p/bsdiff" >/dev/null
  printf '%-14s %12s %12s %12s %12s %12s %12s\n' "$pair" "$(stat -c %s "$p/old")" "$(stat -c %s "$p/new")" \
    "$ours" "$(stat -c %s "$p/zstd")" "$(stat -c %s "$p/xdelta3")" "$(stat -c %s "$p/bsdiff")"
  printf '%-14s %12s %12s %12s %12s %12s\n' '' '' '' "$ours_m" "$zstd_m" "$xdelta_m"
done
