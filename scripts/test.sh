#!/usr/bin/env bash
# Installs what the tests need, builds the module and the C++ tests, and runs
# every test: C++ (plain and under ASan/UBSan) and Python. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

need_packages=()
for package in libgtest-dev cmake ninja-build; do
  dpkg -s "$package" >/dev/null 2>&1 || need_packages+=("$package")
done
if ((${#need_packages[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
fi
python3 -m pip install -q --disable-pip-version-check pytest hypothesis
python3 -m pip install -q --disable-pip-version-check .

jobs=$(nproc)
for variant in plain sanitized; do
  sanitize=OFF
  [[ $variant == sanitized ]] && sanitize=ON
  build=build/tests-$variant
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRELVANE_SANITIZE=$sanitize -DBUILD_TESTING=ON >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" -j "$jobs" --output-on-failure
done

# From outside the source tree, so that the installed module is the one tested.
python3 -m pytest -q -p no:cacheprovider tests/python

# The Python suite again, against a module built with ASan and UBSan.
bash scripts/sanitized_pytest.sh
# And against the module built for musl, under a CPython built for musl (kept
# in the user's cache after the first run).
bash scripts/musl.sh
# The benchmark in its tiny mode, only to keep it working.
python3 bench/run.py --tiny
# Replays the kept fuzz inputs, then fuzzes each target for 15 seconds.
bash scripts/fuzz.sh 15
