#!/usr/bin/env bash
# Makes the project's virtual environment, .venv/, from the python3 first on
# PATH (3.10 or newer), or reuses the one there, and gives it a pip that
# installs dependency groups. Nothing is installed into the interpreter
# itself, which may be the system's (externally managed, PEP 668). What
# Debian's python3 leaves to packages of its own (venv, the headers) and a
# C++ compiler are installed with apt-get where missing, as root; otherwise it
# stops with the line to run.
#   bash scripts/venv.sh && . .venv/bin/activate
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian_packages.sh

venv=.venv
new_enough='import sys; sys.exit(sys.version_info < (3, 10))'
fail() {
  echo "scripts/venv.sh: $*" >&2
  exit 1
}

# An environment is reused when its interpreter runs, is new enough and has
# pip: one whose base interpreter went away is made again.
python=$venv/bin/python3
if ! "$python" -c "$new_enough; import pip" 2>/dev/null; then
  [[ ! -e $venv ]] || echo "scripts/venv.sh: making $venv again: its python3 does not run" >&2
  python=$(command -v python3) || fail "no python3 on PATH: trelvane needs Python 3.10 or newer"
  "$python" -c "$new_enough" ||
    fail "$python is Python $("$python" -c 'import platform; print(platform.python_version())'):" \
      "trelvane needs 3.10 or newer"
  making=1
fi

needed=()
if [[ -v making ]]; then
  "$python" -c 'import ensurepip, venv' 2>/dev/null || needed+=(python3-venv)
fi
"$python" -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_path("include"), "Python.h")))' ||
  needed+=(python3-dev)
command -v c++ >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null ||
  needed+=(g++)
if ((${#needed[@]})); then
  install_debian_packages "${needed[@]}"
fi

if [[ -v making ]]; then
  "$python" -m venv --clear "$venv"
  echo "scripts/venv.sh: made $venv with $("$venv/bin/python3" -c 'import sys; print(sys.version.split()[0])')" \
    "($python)" >&2
fi
# pip 25.1 installs dependency groups (pyproject.toml).
"$venv/bin/python3" -m pip install -q --disable-pip-version-check "pip>=25.1"
