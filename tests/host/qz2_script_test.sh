# Sourced by the shell tests of the qz2 program (qz2_cli_test.sh,
# make_patch_test.sh, apply_test.sh), which are called as SCRIPT QZ2
# WORK_DIR: qz2 and work set, a fresh work folder as the current one, and
# fail MESSAGE counting failures; finish NAME ends the script with its
# summary line and exit code.
set -u
qz2=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  if [ $failures = 0 ]; then
    echo "$1: all checks passed"
    exit 0
  fi
  echo "$1: $failures checks failed"
  exit 1
}
