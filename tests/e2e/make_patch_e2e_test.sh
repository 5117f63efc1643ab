#!/usr/bin/env bash
# The publisher's path from two versions of a game to a patch that players
# run: version 1 is the example game; version 2 changes a file in the game
# folder and one in a subfolder, adds a file to a subfolder and drops a
# file. The tree's qz2.exe makes the patch with make-patch, bound to the
# tree's UPDATE.exe beside it (the default stub). The patch runs under Wine
# over an installed version 1, played by the robot, and the game folder then
# holds every file of version 2 byte for byte, and besides them only the
# dropped file, which make-patch warned about.
# Usage: make_patch_e2e_test.sh BUILD_TREE SOURCE_DIR WORK_DIR
. "$(dirname "$0")/patch_play.sh"

# Version 1: the example game, its texts in Shift-JIS as installed.
shift_jis_copy "$src"/examples/game v1
# Version 2.
cp -r v1 v2
echo 'サンプルクエスト 1.02' | iconv -f UTF-8 -t CP932 >v2/readme.txt
seq 1 20000 >v2/data/bgm.dat
echo 'extra stage' >v2/data/extra.dat
rm v2/manual.txt
cat >SETUP.TXT <<'EOF'
; SampleQuest 1.02
CompanyName=Example Soft
GameTitle=サンプルクエスト
GameClass=SampleQuestWindow
GameDir=SampleQuest
UpdaterVersion=1.02
UpdateMessage=サンプルクエスト 1.02 へのアップデートです。\nゲームを終了してから実行して下さい。
EOF

run "$tree/qz2.exe" make-patch --old "$(win "$work/v1")" --new "$(win "$work/v2")" --setup "$(win "$work/SETUP.TXT")" \
  -o "$(win "$work/PATCH.exe")" >make-patch.log 2>&1 || { cat make-patch.log; exit 1; }
for line in 'changed  data\bgm.dat' 'new      data\extra.dat' 'changed  readme.txt'; do
  grep -qF "$line" make-patch.log || fail "the report lacks \"$line\": $(cat make-patch.log)"
done
grep -q 'manual.txt is gone from the new version; a patch cannot delete files' make-patch.log ||
  fail "no warning about the dropped manual.txt: $(cat make-patch.log)"

# Version 1 installed below the work folder, with its registry record.
cp -r v1 game
run "$tree/walkthrough.exe" >/dev/null 2>&1    # the prefix and its drives exist from here on
play_patch "$work/game" "$work/PATCH.exe" "the patch"

# Every file of version 2, and besides them only the dropped file.
(cd v2 && find . -type f) | while read -r f; do
  cmp -s "v2/$f" "game/$f" || echo "$f"
done >differ.txt
[ ! -s differ.txt ] || fail "files unlike version 2's: $(tr '\n' ' ' <differ.txt)"
{ (cd v2 && find . -type f); echo ./manual.txt; } | sort >expected-files.txt
(cd game && find . -type f) | sort >game-files.txt
cmp -s expected-files.txt game-files.txt || fail "the game's files are not version 2's: $(diff expected-files.txt game-files.txt)"
cmp -s v1/manual.txt game/manual.txt || fail "the dropped manual.txt changed"

finish "make-patch: the patch made from two versions brought the installed game to version 2"
