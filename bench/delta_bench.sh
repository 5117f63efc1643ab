#!/usr/bin/env bash
# Delta sizes against the yardsticks, in one run: for each pair that
# bench/delta_pairs.py makes (a game archive with edited, resized, inserted
# and removed assets behind an index; a script text with edits; an
# unrelated pair; a repetitive text with prefixed lines; records with an
# inserted field) and for two builds of qz2 from a copy of the sources (as
# they are, and with a changed message and a changed constant): what
# make-patch ships (the delta, or the whole entry where that is smaller),
# zstd -19 --long=31 --patch-from, xdelta3 -9 and bsdiff (information), each
# with its peak memory (RSS) and time, and the time our delta takes to
# apply (in memory). Programs too: UPDATE.exe and qz2.exe of both machines,
# built from BASE (default e16e8e9, nine commits before the code transform;
# built here from a copy of its sources) and as this tree's build/win32 and
# build/win64 hold them, stripped as they ship; and the delta test's program built twice, the second with a
# function added (sample_build1.exe and sample_build2.exe of both trees).
# Needs the three trees built. OUT (default: out/delta) holds what it makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${OUT:-$root/out/delta}"
host="$root/build/host"
rm -rf "$out"
mkdir -p "$out"
python3 "$root/bench/delta_pairs.py" "$out"

# Two builds of qz2: the second from a copy of the sources with a changed
# usage text and a changed buffer size.
# Both from the copy, so that they differ by the edits alone (the tree's
# own qz2 carries its commit, which moves its read-only data).
mkdir -p "$out/qz2-build"
copy="$out/qz2-source"
git -C "$root" archive --format=tar HEAD | (mkdir -p "$copy" && tar -x -C "$copy")
edit() {   # edit FILE SED-SCRIPT: fails when the script changes nothing
  cp "$1" "$1.before"
  sed -i "$2" "$1"
  if cmp -s "$1" "$1.before"; then echo "delta_bench: '$2' changes nothing in $1" >&2; exit 1; fi
  rm "$1.before"
}
cmake -S "$copy" -B "$copy/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$copy/build" -j "$(nproc)" --target qz2 >/dev/null
cp "$copy/build/qz2" "$out/qz2-build/old"
edit "$copy/tool/qz2.cpp" 's/compress a file into one raw stream/compress one file into a raw stream/'
edit "$copy/archive/codec/compress.h" 's/const uint32_t CompressPiece = 4u << 20;/const uint32_t CompressPiece = 2u << 20;/'
cmake --build "$copy/build" -j "$(nproc)" --target qz2 >/dev/null
cp "$copy/build/qz2" "$out/qz2-build/new"
rm -rf "$copy"

# The programs' pairs.
base="${BASE:-e16e8e9}"
copy="$out/base-source"
mkdir -p "$copy"
git -C "$root" archive --format=tar "$base" | tar -x -C "$copy"
for tree in win32 win64; do
  machine=$([ $tree = win32 ] && echo i686 || echo x86_64)
  (cd "$copy" && cmake --preset "$tree" -B "$copy/$tree" -DUPDATER_RUN_TESTS=OFF >/dev/null &&
    cmake --build "$copy/$tree" -j "$(nproc)" --target UPDATE qz2 >/dev/null) ||
    { echo "delta_bench: $base does not build for $tree" >&2; exit 1; }
  for program in UPDATE qz2; do
    p="$out/$program-$machine"
    mkdir -p "$p"
    "$machine-w64-mingw32-strip" -o "$p/old" "$copy/$tree/$program.exe"
    "$machine-w64-mingw32-strip" -o "$p/new" "$root/build/$tree/$program.exe"
  done
  mkdir -p "$out/program-$machine"
  cp "$root/build/$tree/sample_build1.exe" "$out/program-$machine/old"
  cp "$root/build/$tree/sample_build2.exe" "$out/program-$machine/new"
done
rm -rf "$copy"

measure() {   # measure NAME COMMAND...: "SIZE-FILE RSS_KB SECONDS" of the command's output file
  /usr/bin/time -f '%M %e' -o "$out/time.txt" "${@:2}" >"$out/cmd.txt" 2>&1 || { cat "$out/cmd.txt"; return 1; }
  cat "$out/time.txt"
}
printf '%-14s %12s %12s %20s %12s %12s %12s\n' pair old new ours zstd xdelta3 bsdiff
printf '%-14s %12s %12s %20s %12s %12s\n' '' '' '' '(RSS, s, apply s)' '(RSS, s)' '(RSS, s)'
for pair in game-archive qz2-build script-text unrelated repetitive records UPDATE-i686 UPDATE-x86_64 qz2-i686 \
  qz2-x86_64 program-i686 program-x86_64; do
  p="$out/$pair"
  read -r rss s <<<"$(measure ours "$host/bench/delta_size" "$p/old" "$p/new")"
  ours=$(sed -n 's/.*shipped \([0-9]*\).*/\1/p' "$out/cmd.txt")
  ours_m="$((rss / 1024))M ${s}s $(sed -n 's/.*apply_s \([0-9.]*\).*/\1/p' "$out/cmd.txt")s"
  read -r rss s <<<"$(measure zstd zstd -q -f -19 --long=31 --patch-from="$p/old" "$p/new" -o "$p/zstd")"
  zstd_m="$((rss / 1024))M ${s}s"
  read -r rss s <<<"$(measure xdelta3 xdelta3 -9 -e -f -s "$p/old" "$p/new" "$p/xdelta3")"
  xdelta_m="$((rss / 1024))M ${s}s"
  measure bsdiff bsdiff "$p/old" "$p/new" "$p/bsdiff" >/dev/null
  printf '%-14s %12s %12s %20s %12s %12s %12s\n' "$pair" "$(stat -c %s "$p/old")" "$(stat -c %s "$p/new")" \
    "$ours" "$(stat -c %s "$p/zstd")" "$(stat -c %s "$p/xdelta3")" "$(stat -c %s "$p/bsdiff")"
  printf '%-14s %12s %12s %20s %12s %12s\n' '' '' '' "$ours_m" "$zstd_m" "$xdelta_m"
done
