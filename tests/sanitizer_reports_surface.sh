#!/usr/bin/env bash
# Checks that the sanitized launcher fails and shows the report of a process
# that halts on undefined behaviour while its standard error goes where
# nobody reads it, as under a capturing test runner.
#   usage: tests/sanitizer_reports_surface.sh LAUNCHER RUNTIMES PROGRAM
set -uo pipefail
launcher=$1 runtimes=$2 program=$3

output=$("$launcher" "$runtimes" bash -c 'exec "$0" 2>/dev/null' "$program" 2>&1)
status=$?
if ((status == 0)); then
  echo "the launcher passed a run with a sanitizer report:"
  echo "$output"
  exit 1
fi
if ! grep -q "runtime error" <<<"$output"; then
  echo "the launcher failed (status $status) without showing the report:"
  echo "$output"
  exit 1
fi
