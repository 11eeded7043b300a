#!/usr/bin/env bash
# Installs on Debian 12 what the named stages need, and nothing else:
#
#   scripts/install-deps.sh demo          the native demo: compiler, CMake, Ninja, OpenSSL's headers
#   scripts/install-deps.sh native asan   + GoogleTest's sources, Python 3 with jsonschema (report test), XML libraries
#   scripts/install-deps.sh win32         + mingw-w64, Wine (32-bit, the i386 architecture), clang and
#                                           lld with libwine-dev:i386 (the Microsoft-ABI stand-ins), zip,
#                                           the zh_CN.UTF-8 locale (Wine with the host's code page 936)
#   scripts/install-deps.sh win32-names   as win32
#   scripts/install-deps.sh fuzz          + clang's libFuzzer runtime
#   scripts/install-deps.sh bench         + RapidXML, pugixml and tinyxml2 (the XML benchmark's peers)
#   scripts/install-deps.sh               all of them (what CI installs)
#
# scripts/demo.sh asks for `demo`, scripts/test-all.sh for the stages it
# runs. Packages already installed are left alone, so a second run costs a
# few dpkg queries. Only the win32 stage adds the i386 architecture.
set -euo pipefail

stages=("$@")
if (( ${#stages[@]} == 0 )); then
  stages=(demo native asan tsan win32 fuzz bench)
fi

packages=()
tools=()
want_i386=0
want_zh_locale=0  # Wine takes its code page 936 (the host's) from a zh_CN locale
recommends=0  # Wine's recommended packages are part of a working Wine
add_demo() {
  packages+=(cmake ninja-build g++ libssl-dev)
  tools+=(cmake ninja g++)
}
add_tests() {
  add_demo
  packages+=(python3 python3-jsonschema libxml2-dev libexpat1-dev)
  # The tests build GoogleTest from its sources.
  if [[ ! -f /usr/src/googletest/CMakeLists.txt ]]; then
    packages+=(googletest)
  fi
  tools+=(python3)
}
for stage in "${stages[@]}"; do
  case $stage in
    demo) add_demo ;;
    native | asan | tsan) add_tests ;;
    win32 | win32-names)
      add_tests
      # llvm: llvm-undname, and wine32:i386's libwine:i386: the C++ runtime
      # DLLs whose exports MsvcNamesTest reads (natively too, where present).
      packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 libwine:i386 clang lld llvm
                 libwine-dev:i386 zip locales)
      want_zh_locale=1
      tools+=(i686-w64-mingw32-g++-posix i686-w64-mingw32-dlltool clang lld-link wine wineserver)
      want_i386=1
      recommends=1
      ;;
    fuzz)
      add_demo
      packages+=(clang libclang-rt-14-dev)
      tools+=(clang)
      ;;
    bench)
      add_demo
      packages+=(libxml2-dev libpugixml-dev libtinyxml2-dev librapidxml-dev)
      ;;
    *) echo "install-deps: unknown stage '$stage' (demo, native, asan, tsan, win32, win32-names, fuzz, bench)" >&2
       exit 2 ;;
  esac
done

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
if (( want_i386 )) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
  apt_update_needed=1
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if (( ${#missing[@]} > 0 )) || [[ -n ${apt_update_needed:-} ]]; then
  echo "install-deps: installing ${missing[*]:-(package lists only)}"
  "${as_root[@]}" apt-get update
  if (( ${#missing[@]} > 0 )); then
    extra=()
    (( recommends )) || extra=(--no-install-recommends)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${extra[@]}" "${missing[@]}"
  fi
fi

# One win32 test runs Wine in a Chinese locale (code page 936).
if (( want_zh_locale )) && ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  "${as_root[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

for tool in $(printf '%s\n' "${tools[@]}" | sort -u); do
  command -v "$tool" >/dev/null || { echo "install-deps: $tool still missing" >&2; exit 1; }
done
