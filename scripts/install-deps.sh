#!/usr/bin/env bash
# Installs the Debian packages that Sifterly needs, when any of them is
# missing. Works as root or through sudo.
#   install-deps.sh run    what building and starting the programs needs
#   install-deps.sh test   that, and the tools the tests, the benchmarks and
#                          the package check use (the default)
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-dejavu-core
  zlib1g-dev libisal-dev libbz2-dev liblzma-dev libzstd-dev libgmime-3.0-dev libarchive-dev
  libssl-dev
  x11-utils
)
case ${1:-test} in
  run) ;;
  test)
    packages+=(
      gzip bzip2 xz-utils zstd pigz isal lbzip2 python3 tar zip unzip p7zip-full libarchive-tools
      libgtest-dev libgmock-dev libbenchmark-dev clang-format clang libclang-rt-dev
      xvfb xauth xdotool imagemagick python3-pyatspi at-spi2-core dbus-daemon
      desktop-file-utils time
      dpkg-dev man-db bash-completion lintian
    )
    ;;
  *)
    echo "usage: install-deps.sh [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
