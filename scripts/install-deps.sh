#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12: the native
# and mingw-w64 toolchains, Wine (32-bit) for the Windows tests, clang for the
# fuzzers and the MSVC layout check, the XML libraries the
# benchmarks compare against, and the GoogleTest sources. The win32 build's
# stand-in host libraries and test host are built in Microsoft's ABI with
# clang and lld-link (package lld) on Wine's C-runtime headers and import
# libraries (libwine-dev:i386). Packages already
# installed are left alone, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
  cmake ninja-build g++ make
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  libssl-dev libxml2-dev libexpat1-dev libpugixml-dev libtinyxml2-dev
  clang libclang-rt-14-dev lld libwine-dev:i386
  zip
)
# The tests build GoogleTest from its sources.
if [[ ! -f /usr/src/googletest/CMakeLists.txt ]]; then
  packages+=(googletest)
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "install-deps: run as root (or install sudo)" >&2
    exit 1
  fi
fi

# Wine's 32-bit half comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
  apt_update_needed=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if (( ${#missing[@]} > 0 )) || [[ -n ${apt_update_needed:-} ]]; then
  echo "install-deps: installing ${missing[*]:-(package lists only)}"
  "${as_root[@]}" apt-get update
  if (( ${#missing[@]} > 0 )); then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
fi

for tool in cmake ninja g++ i686-w64-mingw32-g++-posix i686-w64-mingw32-dlltool clang lld-link wine wineserver; do
  command -v "$tool" >/dev/null || { echo "install-deps: $tool still missing" >&2; exit 1; }
done
