#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 180), two at
# a time. Each starts from its seed corpus (tests/fuzz/corpus/TARGET) and the
# inputs that failed before (tests/fuzz/crashes/TARGET); new corpus entries
# go to BUILD_ROOT/fuzz/corpus/TARGET, and every input that fails is written
# to tests/fuzz/crashes/TARGET/, to be committed: the host tree's ctest
# replays both folders (tests fuzz_replay_TARGET). Ends with executions,
# executions per second and coverage per target; non-zero when any failed.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-180}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(expand roundtrip layout records tool_load value_list delta code_delta)
B="${BUILD_ROOT:-build}/fuzz"
mkdir -p "$B"

bash scripts/setup.sh || { echo "setup failed"; exit 1; }
cmake -S . -B "$B" -DQZ2_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$B.configure.log" 2>&1 ||
  { cat "$B.configure.log"; exit 1; }
cmake --build "$B" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >"$B.build.log" 2>&1 ||
  { tail -n 60 "$B.build.log"; exit 1; }

run() {
  local t=$1
  mkdir -p "$B/corpus/$t" "tests/fuzz/crashes/$t"
  "$B/fuzz_$t" "$B/corpus/$t" "tests/fuzz/corpus/$t" "tests/fuzz/crashes/$t" \
    -max_total_time="$seconds" -timeout=20 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="tests/fuzz/crashes/$t/" >"$B/$t.log" 2>&1
  echo $? >"$B/$t.status"
}

running=0
for t in "${targets[@]}"; do
  run "$t" &
  running=$((running + 1))
  if [ $running -ge "$(nproc)" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
printf '%-12s %14s %10s %10s %s\n' target executions exec/s coverage result
for t in "${targets[@]}"; do
  log="$B/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n1 | cut -d' ' -f2)
  result=ok
  if [ "$(cat "$B/$t.status")" != 0 ]; then
    result="FAILED (see $log and tests/fuzz/crashes/$t)"
    status=1
  fi
  printf '%-12s %14s %10s %10s %s\n' "$t" "${runs:--}" "${speed:--}" "${cov:--}" "$result"
done
exit $status
