# Sourced by the shell end-to-end tests, which are called as SCRIPT
# BUILD_TREE SOURCE_DIR WORK_DIR: tree, src and work set (work a fresh
# folder and the current one), Wine run in the tree's prefix, Windows
# paths, failures counted, the example game copied as installed, and a
# patch played by the robot over the example game installed in a folder.
set -u
tree=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cd "$work" || exit 1
export WINEPREFIX="$tree/wineprefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { bash "$src/scripts/wine-run.sh" "$@"; }
win() { local p=${1//\//\\}; echo "Z:$p"; }

# shift_jis_copy FROM TO: the folder FROM copied to TO with its texts (.INI,
# .ini, .txt) converted to Shift-JIS, as the game and its updates ship them.
shift_jis_copy() {
  cp -r "$1" "$2" || return 1
  local f
  find "$2" -type f \( -name '*.INI' -o -name '*.ini' -o -name '*.txt' \) | while read -r f; do
    iconv -f UTF-8 -t CP932 "$f" >"$f.sjis" && mv "$f.sjis" "$f"
  done
}

# record_game GAME_DIR: the game's registry record, its data folder save/.
# forget_game: the record removed.
record_game() {
  local key='HKCU\Software\Example Soft\SampleQuest' out
  out=$({ run reg add "$key" /v InstPath /d "$(win "$1")" /f &&
    run reg add "$key" /v DataPath /d "$(win "$1/save")" /f &&
    run reg add "$key" /v InstMode /t REG_DWORD /d 0 /f; } 2>&1) ||
    fail "the game's registry record was not written: $out"
}
forget_game() { run reg delete 'HKCU\Software\Example Soft' /f >/dev/null 2>&1; }

# play_patch GAME_DIR PATCH WHAT: the game recorded, the patch played to its
# end by the robot (its log in walkthrough.log, screenshots in
# $work/screenshots), the record removed. The patch must end through the
# wizard's completion page (exit code 1).
play_patch() {
  record_game "$1"
  run "$tree/walkthrough.exe" "$(win "$2")" "$(win "$work/screenshots")" >walkthrough.log 2>&1
  local code=$?
  forget_game
  [ "$code" = 1 ] || fail "$3 ended with exit code $code, not 1 (the wizard's end): $(cat walkthrough.log)"
  grep -q "は完了しました" walkthrough.log || fail "$3 showed no completion page: $(cat walkthrough.log)"
}

# finish SUMMARY: the test's last line and exit code.
finish() {
  if [ $failures = 0 ]; then
    echo "$1"
    exit 0
  fi
  echo "$failures failure(s)"
  exit 1
}
