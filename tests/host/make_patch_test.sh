#!/usr/bin/env bash
# qz2 make-patch: two versions of a game folder give an archive whose script
# (read back with qz2 extract and iconv) lists exactly the new and changed
# files, and whose entries are those files with their times. Each refusal
# exits with 1, says what to do, and leaves neither the output nor a
# temporary folder behind.
# Usage: make_patch_test.sh QZ2 WORK_DIR
. "$(dirname "$0")/qz2_script_test.sh"
export TMPDIR="$work/tmp"     # where qz2 makes its temporary folder

# Version 1, and version 2 from it: a changed file in the root, a file of the
# same size with other bytes in a folder, a changed file in a folder whose
# name has a backslash byte in code page 932, a new file, a removed file, an
# unchanged file with a new time, and a new empty folder.
versions() {
  rm -rf old new "$TMPDIR" x patch.qz2 PATCH.exe
  mkdir -p old/data old/save old/ソース "$TMPDIR"
  echo 'SampleQuest 1.01' >old/readme.txt
  echo 'manual' >old/manual.txt
  echo 'MZ' >old/sample.exe
  printf 'bgm-one-' >old/data/bgm.dat
  echo 'Volume=35' >old/save/config.ini
  echo 'script 1' >old/ソース/script.dat
  cp -r old new
  echo 'SampleQuest 1.02' >new/readme.txt
  printf 'bgm-two-' >new/data/bgm.dat
  echo 'extra' >new/data/extra.dat
  echo 'script 2' >new/ソース/script.dat
  rm new/manual.txt
  mkdir new/bonus
  touch -d '2027-01-01 00:00:00 UTC' new/sample.exe
  touch -d '2027-02-03 04:05:06 UTC' new/readme.txt new/data/* new/ソース/*
  {
    printf '\xef\xbb\xbf[SETUP]\n'
    printf '; the example game\n'
    printf 'CompanyName=Example Soft\n'
    printf 'GameTitle = サンプルクエスト\n'
    printf 'GameClass=SampleQuestWindow\n'
    printf 'GameDir=SampleQuest\n'
    printf 'UpdateMessage=1.02 へのアップデートです。\\nゲームを終了して下さい。\n'
    printf 'AgreementText=license.txt\n'
  } >SETUP.TXT
  echo 'ご同意の上お進み下さい' >license.txt
}
written="data/bgm.dat data/extra.dat readme.txt ソース/script.dat"

# The script that the updater reads, in UTF-8, for an [UPDATE] head.
expected_script() {
  printf '%s\r\n' '[SETUP]' 'CompanyName=Example Soft' 'GameTitle=サンプルクエスト' 'GameClass=SampleQuestWindow' \
    'GameDir=SampleQuest' 'UpdateMessage=1.02 へのアップデートです。\nゲームを終了して下さい。' \
    'AgreementText=license.txt' '' '[UPDATE]' "$@" 'UpdateFile00=data\bgm.dat' 'UpdateFile01=data\extra.dat' \
    'UpdateFile02=readme.txt' 'UpdateFile03=ソース\script.dat'
}

# check_patch NAME UPDATE_LINES...: makes patch.qz2 from the versions and
# SETUP.TXT and checks it.
check_patch() {
  local name=$1
  shift
  "$qz2" make-patch --old old --new new --setup SETUP.TXT -o patch.qz2 >out.txt 2>err.txt ||
    { fail "$name: make-patch failed: $(cat err.txt)"; return; }
  mkdir x && "$qz2" extract patch.qz2 -C x >/dev/null || { fail "$name: extract failed"; return; }
  iconv -f CP932 -t UTF-8 x/UPDATE.INI >script.txt || fail "$name: the script is not code page 932"
  expected_script "$@" >expected.txt
  cmp -s script.txt expected.txt || fail "$name: the script differs: $(diff expected.txt script.txt)"
  local f
  for f in $written; do
    cmp -s "new/$f" "x/$(basename "$f")" || fail "$name: the entry of $f is not version 2's file"
    [ "$(stat -c %Y "new/$f")" = "$(stat -c %Y "x/$(basename "$f")")" ] || fail "$name: $f lost its time"
  done
  iconv -f UTF-8 -t CP932 license.txt | cmp -s - x/license.txt || fail "$name: the agreement text is not in code page 932"
  [ "$(ls x | wc -l)" = 6 ] || fail "$name: the archive holds $(ls x | tr '\n' ' ')"
  for line in 'changed  data\bgm.dat: full 8 bytes (no delta smaller)' 'new      data\extra.dat: full 6 bytes' \
    'changed  readme.txt: full 17 bytes (no delta smaller)' 'changed  ソース\script.dat: full 9 bytes (no delta smaller)'; do
    grep -qxF "$line" out.txt || fail "$name: the report lacks \"$line\": $(cat out.txt)"
  done
  grep -q 'sample.exe' out.txt && fail "$name: the unchanged sample.exe is listed"
  grep -q 'manual.txt is gone from the new version; a patch cannot delete files' err.txt ||
    fail "$name: no warning about the removed manual.txt: $(cat err.txt)"
  grep -q 'the folder bonus is new and holds no files; a patch cannot make folders' err.txt ||
    fail "$name: no warning about the new folder: $(cat err.txt)"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$name: temporary files left: $(ls -A "$TMPDIR")"
}

versions
size=$(cat new/data/bgm.dat new/data/extra.dat new/readme.txt new/ソース/script.dat | wc -c)
check_patch "UTF-8 settings" "RequiredDiskSpace=$size"

versions
{ tail -c +4 SETUP.TXT | sed 1d | iconv -f UTF-8 -t CP932 | sed 's/$/\r/'; printf 'RequiredDiskSpace=1048576\r\nOverwriteOnly=0\r\n'; } >s.txt
mv s.txt SETUP.TXT
check_patch "code page 932 settings" 'RequiredDiskSpace=1048576' 'OverwriteOnly=0'

# Refusals: what to change after making the versions | what stderr says.
while IFS='|' read -r name change says; do
  versions
  eval "$change"
  "$qz2" make-patch --old old --new new --setup SETUP.TXT -o patch.qz2 >out.txt 2>err.txt
  code=$?
  [ $code = 1 ] || fail "$name: exit code $code, not 1"
  grep -q -- "$says" err.txt || fail "$name: stderr does not say \"$says\": $(cat err.txt)"
  [ ! -e patch.qz2 ] || fail "$name: patch.qz2 was written"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$name: temporary files left: $(ls -A "$TMPDIR")"
done <<'EOF'
seventeen files|for i in $(seq 1 13); do echo $i >new/data/n$i.dat; done|17 files are new or changed; a patch holds at most 16 .*split the update into several patches
one name twice|echo r >new/save/README.TXT|readme.txt, save\\README.TXT: files of the same name .*put them in separate patches
name outside code page 932|echo e >new/data/é€😀.dat|code page 932 (Shift-JIS) cannot represent: rename it
path too long|d=$(printf 'f%.0s' $(seq 200)); mkdir -p old/$d/$d; cp -r old/$d new/; echo b >new/$d/$d/x.dat|takes 407 bytes in code page 932; the updater takes at most 259: shorten
new folder|mkdir new/movie; echo m >new/movie/op.dat|movie\\op.dat: new in a folder that the old version old lacks, and the updater creates no folders
same files|rm -r new; cp -r old new|hold the same files: there is nothing to patch
removed files only|rm -r new; cp -r old new; rm new/manual.txt|but for removed ones, which a patch cannot delete
comma in a name|echo c >new/data/a,b.dat|a,b.dat: the updater reads a comma as the end of a path
name read as a mode|echo u >new/u|u: the updater reads this name as a mode, not as a file
game file named as the script|echo i >new/data/update.ini|data\\update.ini: the name UPDATE.INI is the patch's own script
OverwriteOnly and a new file|echo OverwriteOnly=1 >>SETUP.TXT|line 9: OverwriteOnly makes the updater skip .* leave OverwriteOnly out
unknown key|echo GameVersion=2 >>SETUP.TXT|SETUP.TXT: line 9: unknown key "GameVersion"; the keys are CompanyName, GameTitle
missing key|sed -i /GameClass/d SETUP.TXT|GameClass=... is missing
empty required value|sed -i 's/^GameDir=.*/GameDir=/' SETUP.TXT|GameDir=... is missing
key given twice|echo gamedir=Other >>SETUP.TXT|line 9: GameDir is given twice (first on line 6)
DataFolder|echo DataFolder=data >>SETUP.TXT|line 9: DataFolder is not taken
not a number of bytes|echo RequiredDiskSpace=1MB >>SETUP.TXT|line 9: RequiredDiskSpace: the value is not a number of bytes
more bytes than the updater reads|echo RequiredDiskSpace=2147483648 >>SETUP.TXT|line 9: RequiredDiskSpace: the updater reads at most 2147483647
value too long|printf 'GameTitleA=%0300d\n' 0 >>SETUP.TXT|line 9: GameTitleA: the value takes 300 bytes
other section|echo '[UPDATE]' >>SETUP.TXT|line 9: "\[UPDATE\]": the settings take no section but \[SETUP\]
settings neither UTF-8 nor code page 932|tail -c +4 SETUP.TXT >s.txt; printf 'GameTitleA=\x82\x20\n' >>s.txt; mv s.txt SETUP.TXT|SETUP.TXT: neither UTF-8 (line 9 is not) nor code page 932 (line 4 is not)
UTF-8 settings with bytes that are not|printf 'GameTitleA=\x82\x20\n' >>SETUP.TXT|SETUP.TXT: line 9: bytes that are not UTF-8
missing agreement text|rm license.txt|line 8: AgreementText: there is no .*license.txt
agreement text named like a game file|echo 'AgreementTitle=readme.txt' >>SETUP.TXT; echo t >readme.txt|readme.txt: has the name of the text .*give that text another name
EOF

# No updater beside the host's qz2: an executable patch wants --stub.
versions
"$qz2" make-patch --old old --new new --setup SETUP.TXT -o PATCH.exe >out.txt 2>err.txt
[ $? = 1 ] || fail "without a stub: exit code not 1"
grep -q 'UPDATE.exe beside qz2: pass --stub UPDATE.exe' err.txt || fail "without a stub: $(cat err.txt)"
[ ! -e PATCH.exe ] || fail "without a stub: PATCH.exe was written"

# Command lines that make-patch cannot take: exit code 2.
for words in "--old old --new new -o patch.qz2" "--old old --new new --setup SETUP.TXT -o patch.qz2 --fast" \
  "--old old --new new --setup SETUP.TXT -o patch.qz2 --stub UPDATE.exe" "--old old" \
  "--old old --new new --setup SETUP.TXT -o patch.qz2 --no-delta --full-fallback" \
  "$(for i in $(seq 11); do printf -- '--old old '; done)--new new --setup SETUP.TXT -o patch.qz2"; do
  # shellcheck disable=SC2086
  "$qz2" make-patch $words >out.txt 2>err.txt
  [ $? = 2 ] || fail "make-patch $words: exit code not 2"
  grep -q 'usage: qz2 make-patch' err.txt || fail "make-patch $words: no usage line: $(cat err.txt)"
done
[ ! -e patch.qz2 ] || fail "patch.qz2 written by a wrong command line"

# Deltas: a game archive in three versions; 1.00 and 1.01 to 1.02 gives one
# delta per old version, far smaller than the file, and extract --old makes
# version 3's file from either old folder. A file that one old version lacks
# travels whole; with --full-fallback the whole entry goes beside the deltas.
versions
rm -rf v1 v2 v3 x1 x2 x3 x4
head -c 3000000 /dev/urandom >asset.bin
mkdir -p v1/data && cp asset.bin v1/data/game.pak && echo 'notes 1' >v1/notes.txt
cp -r v1 v2 && printf 'patched-one' | dd of=v2/data/game.pak bs=1 seek=1000 conv=notrunc status=none
cp -r v2 v3 && printf 'patched-two' | dd of=v3/data/game.pak bs=1 seek=2000000 conv=notrunc status=none
echo 'notes 3' >v3/notes.txt && rm v1/notes.txt
touch -d '2027-03-04 05:06:07 UTC' v3/data/game.pak
"$qz2" make-patch --old v1 --old v2 --new v3 --setup SETUP.TXT -o delta.qz2 >out.txt 2>err.txt ||
  fail "deltas: make-patch failed: $(cat err.txt)"
grep -qE '^changed  data\\game.pak: 2 deltas [0-9]+ bytes, full 300[0-9]{4} bytes$' out.txt ||
  fail "deltas: the report of game.pak: $(cat out.txt)"
grep -qxF 'changed  notes.txt: full 8 bytes (an old version lacks it)' out.txt || fail "deltas: notes.txt: $(cat out.txt)"
saved=$(sed -n 's/^deltas: \([0-9]*\) bytes of entries in place of \([0-9]*\) bytes of full entries, \([0-9]*\) bytes saved$/\1 \2 \3/p' out.txt)
read -r delta full kept <<<"$saved"
[ -n "$saved" ] && [ "$delta" -lt 2000 ] && [ $((full - delta)) = "$kept" ] || fail "deltas: the total line: $(cat out.txt)"
"$qz2" list delta.qz2 >list.txt
grep -q '?0?game.pak  (delta of game.pak: old 3000000 bytes, new 3000000 bytes)' list.txt || fail "deltas: list: $(cat list.txt)"
grep -q '^ .*game.pak$' list.txt && fail "deltas: game.pak has a whole entry: $(cat list.txt)"
"$qz2" verify delta.qz2 >verify.txt || fail "deltas: verify: $(cat verify.txt)"
for v in v1 v2 v3; do
  "$qz2" extract delta.qz2 --old $v -C x_$v game.pak >/dev/null 2>err.txt || fail "deltas: extract --old $v: $(cat err.txt)"
  cmp -s v3/data/game.pak x_$v/game.pak || fail "deltas: extract --old $v did not make version 3's file"
  [ "$(stat -c %Y x_$v/game.pak)" = "$(stat -c %Y v3/data/game.pak)" ] || fail "deltas: extract --old $v: the time"
done
"$qz2" extract delta.qz2 -C x4 >/dev/null 2>err.txt || fail "deltas: extract without --old failed"
grep -q 'game.pak is in the archive only as deltas; passed over' err.txt || fail "deltas: no note: $(cat err.txt)"
[ ! -e x4/game.pak ] || fail "deltas: extract without --old wrote game.pak"
"$qz2" extract delta.qz2 -C x4 game.pak >/dev/null 2>err.txt && fail "deltas: a named delta-only file without --old"
grep -q 'pass --old OLD_GAME_DIR' err.txt || fail "deltas: named without --old: $(cat err.txt)"
cp -r v1 other && echo x >>other/data/game.pak
"$qz2" extract delta.qz2 --old other -C x5 >/dev/null 2>err.txt && fail "deltas: an unknown old version was taken"
grep -q 'matches none of the versions that the deltas of game.pak were made from' err.txt ||
  fail "deltas: unknown old version: $(cat err.txt)"
[ ! -e x5/game.pak ] || fail "deltas: an unknown old version wrote game.pak"
"$qz2" make-patch --old v1 --old v2 --new v3 --setup SETUP.TXT --full-fallback -o fallback.qz2 >out.txt 2>err.txt ||
  fail "deltas: --full-fallback failed: $(cat err.txt)"
grep -qE 'game.pak: 2 deltas [0-9]+ bytes, full [0-9]+ bytes \(packed too\)$' out.txt || fail "deltas: fallback: $(cat out.txt)"
"$qz2" extract fallback.qz2 --old other -C x6 game.pak >/dev/null 2>err.txt || fail "deltas: fallback extract: $(cat err.txt)"
cmp -s v3/data/game.pak x6/game.pak || fail "deltas: the whole entry beside the deltas is not version 3's file"
"$qz2" make-patch --old v2 --new v3 --setup SETUP.TXT --no-delta -o whole.qz2 >out.txt 2>err.txt ||
  fail "deltas: --no-delta failed: $(cat err.txt)"
grep -qE '^changed  data\\game.pak: full [0-9]+ bytes \(--no-delta\)$' out.txt || fail "deltas: --no-delta: $(cat out.txt)"

finish "qz2 make-patch"
