#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each from its seed
# corpus for the given time. Inputs a run finds go to build-fuzz/corpus/<target>
# (the seeds in fuzz/corpus are left as they are); a crash, a hang (one input
# over 10 s), a leak or running out of memory fails the run and leaves the
# input in build-fuzz/artifacts/<target>/: fix the fault and keep the input in
# fuzz/regressions/<target>/, where the normal builds replay it.
#
# usage: fuzz.sh [seconds per target, default 20] [target ...]
# environment: FUZZ_JOBS  targets run at once (default: 4, at most the cores)
#              FUZZ_RUNS  stop a target after this many executions as well
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
bash "$root/scripts/install-deps.sh"
build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBEX_FUZZ=ON -DBEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target bex_fuzzers

jobs=${FUZZ_JOBS:-4}
[ "$jobs" -gt "$(nproc)" ] && jobs=$(nproc)
extra=()
[ -n "${FUZZ_RUNS:-}" ] && extra+=("-runs=$FUZZ_RUNS")

mapfile -t targets < "$build/fuzz_targets.list"
selected=()
for line in "${targets[@]}"; do
  [ -z "$line" ] && continue
  name=${line%% *}
  if [ $# -eq 0 ] || printf '%s\n' "$@" | grep -qx "$name"; then selected+=("$line"); fi
done

run_one() {
  local name=$1 program=$2 seeds=$3
  local work=$build/corpus/$name art=$build/artifacts/$name/ log=$build/logs/$name.log
  mkdir -p "$work" "$art" "$(dirname "$log")"
  "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$art" "${extra[@]}" "$work" "$seeds" >"$log" 2>&1
}

status=0
pids=()
names=()
for line in "${selected[@]}"; do
  read -r name program seeds <<<"$line"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  echo "=== fuzz $name (${seconds} s)"
  run_one "$name" "$program" "$seeds" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  name=${names[$i]}
  log=$build/logs/$name.log
  if wait "${pids[$i]}"; then
    done_line=$(grep -E '^#[0-9]+.*DONE' "$log" | tail -1 || true)
    echo "fuzz $name: ok ${done_line}"
  else
    status=1
    echo "fuzz $name: FAILED (log $log, inputs in $build/artifacts/$name/)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 || true
  fi
done
exit $status
