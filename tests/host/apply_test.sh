#!/usr/bin/env bash
# qz2 apply over make-patch's output: a patch made from two released versions
# brings a copy of either to the new version (contents and times), leaves a
# folder that is new already as it is, finds names that differ in case where
# they are, and refuses a folder at neither version, changing nothing; the
# dry run prints the plan and changes nothing.
# Usage: apply_test.sh QZ2 WORK_DIR
. "$(dirname "$0")/qz2_script_test.sh"

# Three versions of a game: the archive changes a little in each, the read-me
# is rewritten, version 3 adds a file; the settings file never changes.
python3 - <<'PY'
import os, random
random.seed(7)
base = bytes(random.getrandbits(8) for _ in range(300000))
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)
v1 = base
v2 = base[:1000] + b"version two" + base[1011:]
v3 = v2[:200000] + b"version three " * 40 + v2[200000:]
for n, arc in ((1, v1), (2, v2), (3, v3)):
    write(f"v{n}/data/arc.pak", arc)
    write(f"v{n}/readme.txt", b"Sample 1.0%d\r\n" % n)
    write(f"v{n}/config.ini", b"[Config]\r\nVolume=3\r\n")
write("v3/data/new.dat", b"new in version 3")
PY
touch -d '2026-01-01 00:00:00 UTC' v1/* v1/data/*
touch -d '2026-06-01 00:00:00 UTC' v2/* v2/data/*
touch -d '2026-12-01 12:34:56 UTC' v3/* v3/data/*
printf 'CompanyName=Example Soft\nGameTitle=Sample\nGameClass=SampleWindow\nGameDir=Sample\n' >SETUP.TXT
"$qz2" make-patch --old v1 --old v2 --new v3 --setup SETUP.TXT -o PATCH.qz2 >make.txt 2>&1 ||
  { echo "FAIL: make-patch: $(cat make.txt)"; exit 1; }
grep -q 'data\\arc.pak: 2 deltas' make.txt || fail "the archive is not patched by deltas: $(cat make.txt)"

# What a folder holds: names, sizes, times and modes.
snapshot() { (cd "$1" && find . -printf '%p %s %T@ %m\n' | sort); }
# same_as_v3 DIR: contents and the changed files' times of version 3.
same_as_v3() {
  diff -r "$1" v3 >/dev/null || { fail "$2: the folder is not version 3: $(diff -rq "$1" v3)"; return; }
  local f
  for f in data/arc.pak data/new.dat readme.txt; do
    [ "$(stat -c %Y "$1/$f")" = "$(stat -c %Y "v3/$f")" ] || fail "$2: $f has not the new time"
  done
}

# Each released version, and the new one itself.
for v in v1 v2 v3; do
  rm -rf t && cp -a "$v" t
  "$qz2" apply PATCH.qz2 --game t >out.txt 2>err.txt || fail "$v: exit code $?: $(cat err.txt)"
  same_as_v3 t "$v"
  case $v in
    v1) want='^patch .*arc.pak (from old version 0)' ;;
    v2) want='^patch .*arc.pak (from old version 1)' ;;
    v3) want='^leave .*arc.pak (already the new version)' ;;
  esac
  grep -q "$want" out.txt || fail "$v: the report does not say \"$want\": $(cat out.txt)"
  ls -A t/data | grep -q '^\.\|tmp' && fail "$v: a temporary file is left: $(ls -A t/data)"
done
[ "$(stat -c %Y t/config.ini)" = "$(stat -c %Y v3/config.ini)" ] || fail "v3: the unchanged config.ini was touched"

# Names that differ in case are the files Windows would open: patched in
# place, with no second folder or file beside them.
rm -rf t && cp -a v1 t && mv t/data t/DATA && mv t/DATA/arc.pak t/DATA/ARC.PAK && mv t/readme.txt t/ReadMe.TXT
"$qz2" apply PATCH.qz2 --game t >out.txt 2>err.txt || fail "case: exit code $?: $(cat err.txt)"
[ "$(LC_ALL=C ls t | tr '\n' ' ')" = "DATA ReadMe.TXT config.ini " ] || fail "case: the folder holds $(ls t | tr '\n' ' ')"
[ "$(LC_ALL=C ls t/DATA | tr '\n' ' ')" = "ARC.PAK new.dat " ] || fail "case: DATA holds $(ls t/DATA | tr '\n' ' ')"
cmp -s t/DATA/ARC.PAK v3/data/arc.pak || fail "case: ARC.PAK is not version 3's"
cmp -s t/ReadMe.TXT v3/readme.txt || fail "case: ReadMe.TXT is not version 3's"

# The dry run: the plan printed, the folder as it was.
rm -rf t && cp -a v1 t
before=$(snapshot t)
"$qz2" apply PATCH.qz2 --game t --dry-run >out.txt 2>err.txt || fail "dry run: exit code $?: $(cat err.txt)"
grep -q '^patch .*arc.pak (from old version 0)' out.txt || fail "dry run: no patch line: $(cat out.txt)"
grep -q '^write .*new.dat' out.txt || fail "dry run: no write line for new.dat: $(cat out.txt)"
[ "$before" = "$(snapshot t)" ] || fail "dry run: the folder changed"

# A folder at neither version: refused, naming the file, with nothing
# changed (the read-me before it in the script included), dry run or not.
for dry in "" --dry-run; do
  rm -rf t && cp -a v1 t && printf 'modded' | dd of=t/data/arc.pak bs=1 seek=5000 conv=notrunc status=none
  before=$(snapshot t)
  "$qz2" apply PATCH.qz2 --game t $dry >out.txt 2>err.txt
  code=$?
  [ $code = 1 ] || fail "neither $dry: exit code $code, not 1"
  grep -q 'arc.pak: none of the versions this patch is for, and no whole entry' err.txt ||
    fail "neither $dry: stderr does not name the file: $(cat err.txt)"
  grep -q 'nothing was changed' err.txt || fail "neither $dry: stderr does not say nothing changed"
  [ "$before" = "$(snapshot t)" ] || fail "neither $dry: the folder changed"
done

# Usage: no game folder, a script with data files but no --data.
"$qz2" apply PATCH.qz2 >/dev/null 2>err.txt
[ $? = 2 ] || fail "no --game: not a usage error"
"$qz2" apply PATCH.qz2 --game nowhere >/dev/null 2>err.txt
[ $? = 1 ] && grep -q 'nowhere: no such folder' err.txt || fail "a missing game folder: $(cat err.txt)"

finish "qz2 apply"
