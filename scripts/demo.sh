#!/usr/bin/env bash
# The main job: builds the plug-in, its stand-in host libraries, the
# simulated SDKs and servers and the demo host natively, then runs the demo
# (the plug-in loaded at run time by qor-host). Extra arguments go to
# "qor-host demo".
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

"$ROOT/scripts/install-deps.sh"
cmake --preset native
cmake --build build/native -j "${QOR_JOBS:-$(nproc)}" --target qor-host
exec "$ROOT/build/native/bin/qor-host" demo "$@"
