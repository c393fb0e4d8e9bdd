# The Debian packages the project needs, named in this one place, and
# install_debian_packages, which installs those of its arguments that are
# missing (as root, with apt-get); sourced by the scripts beside it.

# Building the module with Debian's own python3: a virtual environment of the
# project's, the interpreter's headers (and its library, which the C++ tests
# embed), a C++ compiler.
build_packages=(python3-venv python3-dev g++)
# And testing it.
test_packages=(
  libgtest-dev                  # the C++ tests
  clang-14 libclang-rt-14-dev   # the sanitized and fuzz builds, and the musl build's compiler
  clang-format-14               # the formatting check
  musl-tools musl-dev           # CPython and the module for musl
  libc++-14-dev                 # the standard headers of the musl build
  dpkg-dev                      # apt-get source, for CPython's source
)

install_debian_packages() {
  local package missing=()
  for package; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if ((EUID != 0)); then
    echo "missing Debian packages; as root, run: apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "installing Debian packages: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}
