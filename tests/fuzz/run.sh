#!/usr/bin/env bash
# Fuzzes one target for the given time, growing a corpus kept in the work
# folder. On a crash or a broken property the input that caused it is copied
# into the regressions folder, to be committed with the fix.
#   usage: tests/fuzz/run.sh BINARY SECONDS REGRESSIONS WORK [FUZZER ARGUMENT...]
set -uo pipefail
binary=$1 seconds=$2 regressions=$3 work=$4
shift 4

corpus=$work/corpus
artifacts=$work/artifacts
log=$work/fuzz.log
rm -rf "$artifacts"
mkdir -p "$corpus" "$artifacts"
"$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$corpus" >"$log" 2>&1
status=$?
if ((status != 0)); then
  tail -n 60 "$log"
  mkdir -p "$regressions"
  for input in "$artifacts"/*; do
    [[ -f $input ]] || continue
    cp "$input" "$regressions/"
    echo "kept $regressions/$(basename "$input")"
  done
  exit "$status"
fi
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "$(basename "$binary"): ${executions:-?} executions in ${seconds} s"
