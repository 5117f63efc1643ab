#!/usr/bin/env bash
# Delta patches as players meet them. Version 1 is the example game with a
# game archive (data/game.pak) and the tree's first build of a program as
# its executable (sample.exe); version 2 edits the archive and version 3
# edits it again, changes readme.txt and ships the program's second build
# (one more function), whose delta rewrites the program's code for the
# tree's machine (i686 or x86-64). The tree's qz2.exe makes a patch
# from versions 1 and 2 to 3 (one delta per old version), bound to the
# tree's UPDATE.exe, and the robot plays it:
#   over version 1 and over version 2: the game becomes version 3;
#   over a game whose archive is version 3 already: it is left alone;
#   over a game whose archive is none of the three: the run stops before it
#     writes anything, naming the file, and every file stays as it was;
#   the same with the whole archive packed beside the deltas: the run
#     writes the whole entry;
#   stopped while it patches (the updater's process killed once the new
#     archive is being written): the old archive is in place, and the patch
#     run again completes.
# Usage: delta_e2e_test.sh BUILD_TREE SOURCE_DIR WORK_DIR
. "$(dirname "$0")/patch_play.sh"

# edit FILE OFFSET TEXT: TEXT written over FILE at OFFSET.
edit() { printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

shift_jis_copy "$src"/examples/game v1
cp "$tree/sample_build1.exe" v1/sample.exe
head -c 3000000 /dev/urandom >v1/data/game.pak
cp -r v1 v2 && edit v2/data/game.pak 5000 'version two'
# Version three rewrites a passage of text: new bytes that the deltas carry
# through the section model (the 13 bytes of version two stay plain).
cp -r v2 v3 && edit v3/data/game.pak 2500000 'Version three: the northern castle stage, its gate, its towers and its dragon. The northern castle stage opens at dawn; its gate, its towers and its dragon wait for the hero.'
echo 'サンプルクエスト 1.03' | iconv -f UTF-8 -t CP932 >v3/readme.txt
cp "$tree/sample_build2.exe" v3/sample.exe
touch -d '2027-05-06 07:08:09 UTC' v3/data/game.pak v3/readme.txt v3/sample.exe
cat >SETUP.TXT <<'SETUP'
CompanyName=Example Soft
GameTitle=サンプルクエスト
GameClass=SampleQuestWindow
GameDir=SampleQuest
UpdaterVersion=1.03
SETUP

# make PATCH OPTIONS...: the patch from versions 1 and 2 to 3.
make() {
  local patch=$1
  shift
  run "$tree/qz2.exe" make-patch --old "$(win "$work/v1")" --old "$(win "$work/v2")" --new "$(win "$work/v3")" \
    --setup "$(win "$work/SETUP.TXT")" -o "$(win "$work/$patch")" "$@" >"$patch.log" 2>&1 ||
    { fail "make-patch $*: $(cat "$patch.log")"; return 1; }
}
make PATCH.exe
grep -qE 'changed  data\\game.pak: 2 deltas [0-9]+ bytes, full 300[0-9]{4} bytes' PATCH.exe.log ||
  fail "the report of game.pak: $(cat PATCH.exe.log)"
grep -qE 'changed  sample.exe: delta [0-9]+ bytes \(program code rewritten\), full [0-9]+ bytes' PATCH.exe.log ||
  fail "the report of sample.exe: $(cat PATCH.exe.log)"
make FALLBACK.exe --full-fallback

# same FOLDER EXPECTED WHAT: FOLDER holds exactly the files of EXPECTED.
same() {
  diff -r "$2" "$1" >/dev/null || fail "$3: the game differs from what it should be: $(diff -rq "$2" "$1")"
}

# The patch over versions 1 and 2.
for v in v1 v2; do
  rm -rf game && cp -r $v game
  play_patch "$work/game" "$work/PATCH.exe" "the patch over $v"
  same game v3 "the patch over $v"
  [ "$(stat -c %Y game/data/game.pak)" = "$(stat -c %Y v3/data/game.pak)" ] || fail "over $v: game.pak's time"
done

# The archive at version 3 already: left alone, the rest updated.
rm -rf game && cp -r v1 game && cp v3/data/game.pak game/data/game.pak
touch -d '2026-01-01 00:00:00 UTC' game/data/game.pak
play_patch "$work/game" "$work/PATCH.exe" "the patch over a current archive"
cmp -s game/readme.txt v3/readme.txt || fail "over a current archive: readme.txt was not updated"
cmp -s game/data/game.pak v3/data/game.pak || fail "over a current archive: game.pak changed"
[ "$(stat -c %Y game/data/game.pak)" = "$(date -d '2026-01-01 00:00:00 UTC' +%s)" ] ||
  fail "over a current archive: game.pak was written again"

# An archive of none of the versions: the run stops, nothing changes.
rm -rf game && cp -r v1 game && edit game/data/game.pak 100 'modded'
cp -rp game before   # with their times, which the run must leave as they are
play_stopped() {
  record_game "$work/game"
  run "$tree/walkthrough.exe" "$(win "$work/$1")" "$(win "$work/screenshots")" >walkthrough.log 2>&1
  local code=$?
  forget_game
  [ "$code" = 0 ] || fail "$2: exit code $code, not 0: $(cat walkthrough.log)"
}
play_stopped PATCH.exe "the patch over a modded archive"
for words in 'ファイル「data\game.pak」は、このアップデートの対象のバージョンと異なります。' '何も変更されていません。' \
  'ゲームを修復または再インストールするか、フルアップデートを使用して下さい'; do
  grep -qF "$words" walkthrough.log || fail "over a modded archive: the message lacks \"$words\": $(cat walkthrough.log)"
done
grep -q 'は完了しました' walkthrough.log && fail "over a modded archive: the run completed"
same game before "over a modded archive"
for f in readme.txt data/game.pak; do
  [ "$(stat -c %Y game/$f)" = "$(stat -c %Y before/$f)" ] || fail "over a modded archive: $f was touched"
done

# The same with the whole archive beside the deltas: it is written whole.
rm -rf game && cp -r before game
play_patch "$work/game" "$work/FALLBACK.exe" "the full-fallback patch over a modded archive"
same game v3 "the full-fallback patch over a modded archive"

# Stopped while patching, then run again. A larger archive, so that the
# patch is caught while it writes the new one (its temporary file).
rm -rf v1 v2 v3 && cp -r before v1
head -c 24000000 /dev/urandom >v1/data/game.pak
cp -r v1 v2 && edit v2/data/game.pak 1000 'two'
cp -r v2 v3 && edit v3/data/game.pak 20000000 'three'
make LARGE.exe --level fast
rm -rf game && cp -r v1 game
record_game "$work/game"
run "$tree/walkthrough.exe" "$(win "$work/LARGE.exe")" "$(win "$work/screenshots")" >stopped.log 2>&1 &
caught=0
for _ in $(seq 1 6000); do
  if ls game/data/~qz*.tmp >/dev/null 2>&1; then
    # The updater's process alone, as a player who ends it would; the
    # prefix's other programs (tests running beside this one) go on.
    pkill -KILL -f 'LARGE\.exe"?$' && caught=1
    break
  fi
  sleep 0.02
done
wait
forget_game
[ $caught = 1 ] || fail "the run was never caught writing the new archive: $(cat stopped.log)"
cmp -s game/data/game.pak v1/data/game.pak || fail "stopped while patching: the old archive is not in place"
play_patch "$work/game" "$work/LARGE.exe" "the patch run again"
same game v3 "the patch run again"

finish "deltas: patches over two old versions, a current file, a modded file, a full fallback and a stopped run"
