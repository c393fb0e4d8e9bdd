#!/usr/bin/env bash
# Installs what the tests need, then builds and tests every flavour of the
# module with CMake's workflow presets (CMakePresets.json): plain (the wheel),
# sanitized, musl and fuzz. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/debian_packages.sh
# pip 25.1 installs dependency groups; its tools' scripts go to the
# interpreter's own folder, which comes first.
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore "pip>=25.1"
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --group checks
PATH=$(python3 -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH

# Plain: the wheel is built in the preset's own folder, with its tests and by
# the same CMake, so that the module is compiled once; the preset then only
# tests it.
rm -rf build/wheel
python3 -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation \
  --wheel-dir build/wheel \
  --config-settings=build-dir=build/plain \
  --config-settings=cmake.define.BUILD_TESTING=ON \
  --config-settings=cmake.define.TRELVANE_PACKAGE_CHECKS=ON \
  --config-settings=cmake.define.TRELVANE_WHEEL_DIR="$PWD/build/wheel" .
cmake --workflow --preset plain

cmake --workflow --preset sanitized

eval "$(bash scripts/musl_python.sh)"
cmake --workflow --preset musl

cmake --workflow --preset fuzz
