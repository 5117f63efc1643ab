#!/usr/bin/env bash
# Round trips through the qz2 program, and its refusals: an invalid stream, a
# wrong size or a bad command line ends with a message, a non-zero exit code
# and no output file (an existing one is left as it was).
# Usage: qz2_cli_test.sh QZ2 WORK_DIR
. "$(dirname "$0")/qz2_script_test.sh"

# expect CODE COMMAND...: runs the command, checks its exit code.
expect() {
  local want=$1
  shift
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = "$want" ] || fail "$* exited with $got, not $want: $(cat err.txt)"
  if [ "$want" != 0 ] && [ ! -s err.txt ]; then fail "$*: no message on stderr"; fi
}

# No file in the folder but the ones named (and the output captures).
only_files() {
  local listed
  listed=$(ls -A | grep -v -e '^out.txt$' -e '^err.txt$' | sort | tr '\n' ' ')
  local want
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$listed" = "$want" ] || fail "files are [$listed], expected [$want]"
}

# Inputs: empty, text, the program itself, long runs, a big mixed file.
: >empty.in
for i in $(seq 1 2000); do echo "UpdateFile$i=u,data\\file$((i % 37)).dat"; done >text.in
cp "$qz2" program.in
head -c 300000 /dev/zero >zeros.in
{ cat text.in program.in zeros.in program.in text.in; } >mixed.in

for f in empty text program zeros mixed; do
  size=$(wc -c <$f.in)
  expect 0 "$qz2" compress $f.in $f.qz
  expect 0 "$qz2" expand --size "$size" $f.qz $f.out
  cmp -s $f.in $f.out || fail "$f does not round-trip"
  rm -f $f.out
done
expect 0 "$qz2" expand --size=0 empty.qz empty.out
[ -f empty.out ] && [ ! -s empty.out ] || fail "empty stream did not give an empty file"
rm -f empty.out
[ "$(wc -c <zeros.qz)" -lt 4000 ] || fail "300000 zeros did not compress"

# Replacing an existing output on success.
echo old >replaced.out
expect 0 "$qz2" expand --size "$(wc -c <text.in)" text.qz replaced.out
cmp -s text.in replaced.out || fail "existing output not replaced"
rm -f replaced.out

size=$(wc -c <text.in)
qzsize=$(wc -c <text.qz)
head -c $((qzsize - 3)) text.qz >truncated.qz
{ cat text.qz; printf 'junk'; } >trailing.qz
printf '\0\0\0\0' >marker-only.qz     # a control word of zeros asks for a long match at once

# Failures: exit 1, no output, no temporary file left.
files_before=$(ls -A | grep -v -e '^out.txt$' -e '^err.txt$' | tr '\n' ' ')
expect 1 "$qz2" expand --size "$size" truncated.qz bad.out
expect 1 "$qz2" expand --size "$size" trailing.qz bad.out
expect 1 "$qz2" expand --size 10 marker-only.qz bad.out
expect 1 "$qz2" expand --size $((size + 1)) text.qz bad.out
expect 1 "$qz2" expand --size $((size - 1)) text.qz bad.out
expect 1 "$qz2" expand --size "$size" no-such.qz bad.out
expect 1 "$qz2" compress no-such.in bad.out
expect 1 "$qz2" compress text.in .
# shellcheck disable=SC2086
only_files $files_before

# A failure leaves an existing output as it was.
echo keep >kept.out
expect 1 "$qz2" expand --size "$size" truncated.qz kept.out
[ "$(cat kept.out)" = keep ] || fail "existing output changed by a failed run"
grep -q truncated.qz err.txt || fail "message does not name the input: $(cat err.txt)"
rm -f kept.out

# Levels: each round-trips; the larger the effort, the smaller the stream.
size=$(wc -c <mixed.in)
for level in fast default max; do
  expect 0 "$qz2" compress --level $level mixed.in mixed.$level.qz
  expect 0 "$qz2" expand --size "$size" mixed.$level.qz mixed.$level.out
  cmp -s mixed.in mixed.$level.out || fail "mixed does not round-trip at level $level"
done
[ "$(wc -c <mixed.max.qz)" -le "$(wc -c <mixed.default.qz)" ] || fail "max level larger than default"
[ "$(wc -c <mixed.default.qz)" -le "$(wc -c <mixed.fast.qz)" ] || fail "default level larger than fast"
expect 0 "$qz2" compress --level=fast text.in text.fast.qz
expect 2 "$qz2" compress --level slow text.in bad.out
expect 2 "$qz2" compress text.in bad.out --level

# pack at each level: the archive verifies, and an entry that compression
# would not shrink is stored as it is.
head -c 65536 /dev/urandom >noise.in
for level in fast default max; do
  expect 0 "$qz2" pack --level $level -o levels.qz2 text.in noise.in
  expect 0 "$qz2" verify levels.qz2
  expect 0 "$qz2" list levels.qz2
  grep -q -- '-- .*noise.in' out.txt || fail "pack --level $level did not store noise.in as it is: $(cat out.txt)"
  grep -q -- 'C- .*text.in' out.txt || fail "pack --level $level did not compress text.in: $(cat out.txt)"
done
expect 2 "$qz2" pack --level none -o levels.qz2 text.in

# check and pack on an update folder: a sound script passes both; a script
# with a gap in its numbering is an error that check reports with its line
# and pack refuses (writing nothing) unless told --no-check.
mkdir -p update
printf '[SETUP]\r\nCompanyName=A\r\nGameTitle=B\r\nGameClass=C\r\nGameDir=D\r\n[UPDATE]\r\nUpdateFile00=data\\a.dat\r\n' \
  >update/UPDATE.INI
echo a >update/a.dat
expect 0 "$qz2" check update
grep -q 'update: 0 errors, 0 warnings' out.txt || fail "check of a sound folder: $(cat out.txt)"
expect 0 "$qz2" pack -o sound.qz2 update
expect 0 "$qz2" check sound.qz2
printf 'UpdateFile02=a.dat\r\n' >>update/UPDATE.INI
"$qz2" check update >out.txt 2>err.txt
[ $? = 1 ] || fail "check of a script with a gap did not exit with 1"
grep -q '^UPDATE.INI:8: error: UpdateFile02 is never read: UpdateFile01 is missing' out.txt ||
  fail "check does not report the gap at line 8: $(cat out.txt)"
expect 1 "$qz2" pack -o gap.qz2 update
grep -q 'UPDATE.INI:8: error' err.txt && grep -q -- '--no-check' err.txt || fail "pack's refusal: $(cat err.txt)"
[ ! -e gap.qz2 ] || fail "pack wrote gap.qz2 though it refused"
expect 0 "$qz2" pack --no-check -o gap.qz2 update
"$qz2" check gap.qz2 >out.txt 2>&1
[ $? = 1 ] || fail "check of the archive with the gap did not exit with 1"
expect 0 "$qz2" pack -o noscript.qz2 text.in
grep -q 'warning: no UPDATE.INI' err.txt || fail "pack without a script does not warn: $(cat err.txt)"

# Command line: help, and mistakes (exit 2).
expect 0 "$qz2" --help
grep -q compress out.txt && grep -q expand out.txt || fail "--help does not list the commands"
expect 0 "$qz2" --version
grep -Eqx 'qz2 1\.0\.1 \(commit ([0-9a-f]{12}(-modified)?|unknown)\)' out.txt || fail "--version: $(cat out.txt)"
expect 0 "$qz2" help expand
grep -q -- '--size N IN OUT' out.txt || fail "help expand does not show its usage"
expect 0 "$qz2" compress --help
expect 2 "$qz2"
expect 2 "$qz2" frobnicate
expect 2 "$qz2" help frobnicate
expect 2 "$qz2" compress text.in
expect 2 "$qz2" expand text.qz bad.out
expect 2 "$qz2" expand --size ten text.qz bad.out
expect 2 "$qz2" expand --size 4294967296 text.qz bad.out
expect 2 "$qz2" compress --fast text.in bad.out
[ ! -e bad.out ] || fail "bad.out exists after refused command lines"
# Every command reads its options the same way: the first line on stderr
# for a mistake in each.
while IFS='|' read -r message args; do
  read -ra words <<<"$args"
  expect 2 "$qz2" "${words[@]}"
  [ "$(head -n 1 err.txt)" = "$message" ] || fail "qz2 $args: \"$(head -n 1 err.txt)\", not \"$message\""
done <<'MISTAKES'
qz2 pack: unknown option --bogus|pack --bogus -o bad.qz2 text.in
qz2 extract: -C wants a folder|extract text.qz -C
qz2 make-patch: unknown option --force=1|make-patch --force=1
qz2 bind: unexpected "stray"|bind stray --stub a --payload b -o c
qz2 apply: --install-mode wants a digit 0 to 9|apply p.exe --game . --install-mode 12
qz2 list: unknown option -x|list -x text.qz
MISTAKES
expect 0 "$qz2" compress --level=fast text.in level.qz

finish "qz2 command line"
