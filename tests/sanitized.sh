#!/usr/bin/env bash
# Runs a command with the sanitizer runtimes preloaded into it and into every
# process it starts, and fails when any of them wrote a sanitizer report,
# which it prints: reports go to files, so that neither a test runner that
# holds standard error nor a child's pipe can swallow one.
#   usage: tests/sanitized.sh RUNTIME[:RUNTIME...] COMMAND [ARGUMENT...]
set -uo pipefail
runtimes=$1
shift

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# The ASan runtime must come first of all libraries.
export LD_PRELOAD=$runtimes${LD_PRELOAD:+:$LD_PRELOAD}
# Leaks are not looked for unless ASAN_OPTIONS asks: the interpreter does not
# free everything at exit, and LeakSanitizer would report that in every
# process. The module's own memory is covered elsewhere: its per-call
# allocator reports on standard error (which the tests check) and the soak
# test watches the process.
asan_options=${ASAN_OPTIONS:-}
[[ $asan_options == *detect_leaks* ]] || asan_options=detect_leaks=0${asan_options:+:$asan_options}
export ASAN_OPTIONS=$asan_options:halt_on_error=1:log_path=$reports/asan
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan
# Every Python object from malloc, so that ASan also sees a read of an object
# already freed (pymalloc would hide it in its pools).
export PYTHONMALLOC=malloc

"$@"
status=$?

for report in "$reports"/*; do
  [[ -f $report ]] || continue
  echo "=== sanitizer report $(basename "$report")"
  cat "$report"
  status=1
done
if ((status > 128)); then
  echo "the command was killed by signal $((status - 128))"
fi
exit "$status"
