#!/usr/bin/env bash
# Installs the host and cross tools the build and the tests need, only what is missing.
# Safe to run again: it does nothing when everything is present.
set -eu

need_i386=0
pkgs=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

for p in cmake make g++ googletest libgtest-dev libbenchmark-dev g++-mingw-w64-i686 \
         binutils-mingw-w64-i686 wine xvfb xauth fonts-wine x11-utils xdotool imagemagick \
         clang libclang-rt-14-dev osslsigncode openssl faketime python3-pefile \
         lintian dpkg-dev fakeroot man-db groff-base unzip; do
  have_pkg "$p" || pkgs+=("$p")
done
if ! have_pkg wine32:i386; then
  need_i386=1
  pkgs+=("wine32:i386")
fi

[ ${#pkgs[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${pkgs[*]}" >&2
  echo "Run once as root:  sudo $0" >&2
  exit 1
fi

if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
