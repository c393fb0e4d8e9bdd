#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan and UBSan on)
# and runs each for the given number of seconds (default 60). Before fuzzing,
# each target replays the inputs kept in tests/fuzz/regressions/<target>/:
# every input that ever broke it, and a few known hard cases.
# Fails on any crash or broken property; the input that caused it is copied
# into tests/fuzz/regressions/<target>/, to be committed with the fix.
#   usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds]  (a whole number of seconds per target)" >&2
  exit 2
fi

need_packages=()
for package in clang libclang-rt-14-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || need_packages+=("$package")
done
if ((${#need_packages[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
fi

build=build/fuzz
mkdir -p "$build"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
       -Iextension -Itests/cpp -Itests/fuzz)
# The units each target needs besides its own file.
declare -A units=(
  [glob]="extension/utils/glob.cpp"
  [filter]="extension/utils/filter.cpp extension/utils/glob.cpp"
  [comment_styles]=""
)
targets=(glob filter comment_styles)

for target in "${targets[@]}"; do
  # shellcheck disable=SC2086  # the unit list splits on purpose
  clang++ "${flags[@]}" "tests/fuzz/${target}_fuzz.cpp" ${units[$target]} \
    -o "$build/${target}_fuzz"
done

failed=0
summary=()
for target in "${targets[@]}"; do
  binary=$build/${target}_fuzz
  regressions=tests/fuzz/regressions/$target
  log=$build/$target.log

  kept=()
  [[ -d $regressions ]] && mapfile -t kept < <(find "$regressions" -type f | sort)
  if ((${#kept[@]})) && ! "$binary" "${kept[@]}" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$target: a kept regression input fails again" >&2
    failed=1
    summary+=("$target: regression replay FAILED")
    continue
  fi

  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  status=0
  dictionary=()
  [[ -f tests/fuzz/$target.dict ]] && dictionary=(-dict="tests/fuzz/$target.dict")
  "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    "${dictionary[@]}" -artifact_prefix="$artifacts/" "$corpus" \
    >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if ((status != 0)); then
    tail -n 60 "$log" >&2
    mkdir -p "$regressions"
    for input in "$artifacts"/*; do
      [[ -f $input ]] || continue
      cp "$input" "$regressions/"
      echo "$target: kept $regressions/$(basename "$input")" >&2
    done
    failed=1
    summary+=("$target: FAILED (exit $status)")
  else
    summary+=("$target: ${executions:-?} executions in ${seconds}s, ${#kept[@]} regression inputs replayed")
  fi
done

printf 'fuzz %s\n' "${summary[@]}"
exit "$failed"
