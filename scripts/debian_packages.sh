# The Debian packages the tests need, named in this one place; sourcing this
# file installs those that are missing (as root, with apt-get).
debian_packages=(
  libgtest-dev                  # the C++ tests
  clang-14 libclang-rt-14-dev   # the sanitized and fuzz builds, and the musl build's compiler
  clang-format-14               # the formatting check
  musl-tools musl-dev           # CPython and the module for musl
  libc++-14-dev                 # the standard headers of the musl build
  dpkg-dev                      # apt-get source, for CPython's source
)
missing_packages=()
for package in "${debian_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing_packages+=("$package")
done
if ((${#missing_packages[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing_packages[@]}"
fi
