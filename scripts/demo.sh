#!/usr/bin/env bash
# The main job: installs what the native demo needs (scripts/install-deps.sh
# demo: a compiler, CMake, Ninja and OpenSSL's headers; no Wine, no i386
# packages), builds the plug-in, its stand-in host libraries, the simulated
# SDKs and servers and the demo host natively (preset demo: build/demo,
# without the tests), then runs the demo (the plug-in loaded at run time by
# qor-host). Extra arguments go to "qor-host demo" (--out DIR, --json FILE,
# --junit FILE, --quiet).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

"$ROOT/scripts/install-deps.sh" demo
cmake --preset demo >/dev/null
cmake --build build/demo -j "${QOR_JOBS:-$(nproc)}" --target qor-host
exec "$ROOT/build/demo/bin/qor-host" demo "$@"
