#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole pytest suite (tests/python) against that build, with the
# sanitizer runtimes preloaded into the interpreter. Fails when a test fails
# or when any process of the run (the interpreter, or a child it starts,
# which inherits the preload) writes a sanitizer report.
#   usage: scripts/sanitized_pytest.sh [extra pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/sanitized-module
# The interpreter itself, not a wrapper script (pyenv's python3 is one): the
# preload must reach the process that loads the module.
python=$(python3 -c 'import sys; print(sys.executable)')

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTRELVANE_SANITIZE=ON \
  -DBUILD_TESTING=OFF -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build" --target trelvane -j "$(nproc)"

asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
for runtime in "$asan" "$ubsan"; do
  [[ $runtime == /* && -e $runtime ]] || { echo "no sanitizer runtime: $runtime" >&2; exit 1; }
done

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# The ASan runtime must come first of all libraries.
export LD_PRELOAD="$asan:$ubsan"
# detect_leaks=0: the interpreter does not free everything at exit, and
# LeakSanitizer would report that in every process. The module's own
# memory is covered elsewhere: its per-call allocator reports on standard
# error (which the tests check) and the soak test watches the process.
# Reports go to files, one per process, so that a child's report is not lost
# in a pipe that a test reads.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
# Every Python object from malloc, so that ASan also sees the module reading
# an object that was already freed (pymalloc would hide it in its pools).
export PYTHONMALLOC=malloc
export PYTHONPATH="$PWD/$build${PYTHONPATH:+:$PYTHONPATH}"

imported=$("$python" -c 'import trelvane; print(trelvane.__file__)')
if [[ $imported != "$PWD/$build/"* ]]; then
  echo "imported $imported instead of the sanitized build in $build" >&2
  exit 1
fi
echo "sanitized module: $imported"

status=0
"$python" -m pytest -q -p no:cacheprovider tests/python "$@" || status=$?

if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "=== sanitizer report $(basename "$report")" >&2
    cat "$report" >&2
  done
  echo "sanitizer reports found" >&2
  status=1
fi
exit "$status"
