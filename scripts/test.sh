#!/usr/bin/env bash
# Installs what the tests need, then builds and tests every flavour of the
# module with CMake's workflow presets (CMakePresets.json): plain (the wheel),
# sanitized, musl and fuzz. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/debian_packages.sh
install_debian_packages "${build_packages[@]}" "${test_packages[@]}"
# The project's virtual environment, whose tools (CMake, Ninja, ruff, ...)
# come first on PATH; the presets build with its interpreter.
bash scripts/venv.sh
source .venv/bin/activate
python3 -m pip install -q --disable-pip-version-check --group checks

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
