#!/usr/bin/env bash
# Builds CPython for musl once, from Debian's python3.11 source, and keeps it
# in the user's cache under a key made of its recipe and the versions of its
# sources; installs the Python suite's packages for it into the build folder.
# It changes the machine: the Debian packages it needs, and an entry for
# Debian's source packages in the package lists
# (/etc/apt/sources.list.d/trelvane-deb-src.sources).
# Prints the variables the musl preset reads:
#   eval "$(bash scripts/musl_python.sh)" && cmake --workflow --preset musl
set -euo pipefail
cd "$(dirname "$0")/.."
# Standard output carries only the variables; everything else goes to
# standard error.
exec {variables}>&1 1>&2

suite_packages=build/musl-test-packages
source scripts/debian_packages.sh
install_debian_packages "${test_packages[@]}"

# Debian's source packages: the same archive and suites as the machine's own
# main entry (the security suite serves no source for python3.11).
debian_sources=/etc/apt/sources.list.d/debian.sources
source_entry=/etc/apt/sources.list.d/trelvane-deb-src.sources
source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null |
    awk '$1 == "Version:" { print $2 }' | sort -V | tail -n 1
}
if [[ ! -e $source_entry ]]; then
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /Types:[^\n]*deb/ && !/security/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
    "$debian_sources" >"$source_entry"
  apt-get update -qq
fi
python_version=$(source_version python3.11)
if [[ -z $python_version ]]; then
  apt-get update -qq
  python_version=$(source_version python3.11)
fi
zlib_version=$(source_version zlib)
if [[ -z $python_version || -z $zlib_version ]]; then
  echo "no source package for python3.11 or zlib in $source_entry" >&2
  exit 1
fi

# CPython from Debian's python3.11 source, compiled by musl-gcc into $1, with
# zlib from Debian's source linked in (Hypothesis imports it). The wrapper
# answers -print-multiarch for musl: configure would otherwise take glibc's,
# and build the standard library's extension modules against glibc's
# headers. The host's pkg-config would answer for glibc's libraries, so it is
# turned off and zlib's flags are given outright. No test modules, no pip.
build_python() {
  local prefix=$1 python_version=$2 zlib_version=$3 work
  work=$(mktemp -d)
  (cd "$work" && apt-get source -qq "python3.11=$python_version" "zlib=$zlib_version") \
    >"$work/source.log" 2>&1 || { cat "$work/source.log" >&2; return 1; }
  mkdir "$work/bin"
  cat >"$work/bin/cc" <<'EOF'
#!/bin/sh
for argument; do
  case $argument in -print-multiarch | --print-multiarch) echo x86_64-linux-musl; exit 0 ;; esac
done
exec musl-gcc "$@"
EOF
  chmod +x "$work/bin/cc"
  (
    cd "$work"/zlib-*/
    CC=musl-gcc CFLAGS="-O2 -fPIC" ./configure --static --prefix="$work/zlib"
    make -j "$(nproc)" install
    cd "$work"/python3.11-*/
    ./configure --prefix="$prefix" --without-ensurepip --disable-test-modules \
      CC="$work/bin/cc" PKG_CONFIG=false \
      ZLIB_CFLAGS="-I$work/zlib/include" ZLIB_LIBS="$work/zlib/lib/libz.a"
    make -j "$(nproc)"
    make install
  ) >"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log" >&2; return 1; }
  rm -rf "$work"
}

musl_version=$(dpkg-query -W -f '${Version}' musl-dev)
key=$( { declare -f build_python; echo "$python_version $zlib_version $musl_version"; } |
  sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/trelvane
interpreter=$cache/musl-python-$key
mkdir -p "$cache"
exec {cache_lock}>"$cache/musl-python.lock"
flock "$cache_lock"
# Built where it stays (an interpreter's build knows its own prefix); the
# stamp, written last, tells a finished build from an interrupted one.
if [[ ! -e $interpreter/built ]]; then
  echo "building CPython $python_version for musl into $interpreter" >&2
  start=$SECONDS
  rm -rf "$interpreter"
  build_python "$interpreter" "$python_version" "$zlib_version"
  touch "$interpreter/built"
  echo "built in $((SECONDS - start)) s" >&2
fi
flock -u "$cache_lock"
python=$interpreter/bin/python3

# What the Python suite imports, for the musl interpreter, fetched by the
# pip of the project's environment (that interpreter has no ssl module): its
# version and musl's wheel tags.
bash scripts/venv.sh
language_version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
rm -rf "$suite_packages"
.venv/bin/python3 -m pip install -q --disable-pip-version-check \
  --target "$suite_packages" --python-version "$language_version" \
  --platform musllinux_1_2_x86_64 --only-binary=:all: --group test

echo "export TRELVANE_MUSL_PYTHON=$python" >&"$variables"
echo "export TRELVANE_MUSL_TEST_PACKAGES=$PWD/$suite_packages" >&"$variables"

