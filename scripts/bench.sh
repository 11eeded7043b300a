#!/usr/bin/env bash
# Builds one benchmark for one target and runs it: natively, or as the 32-bit
# Windows build (the win32 preset's compiler and options) under Wine, on the
# same machine. Prints the machine's load before and after; the benchmark
# prints its own figures (and, where it can, the load with every round).
#
#   scripts/bench.sh [--pin CPUS] native|win32 NAME [ARGUMENTS...]
#
#   NAME       xml (bench/xml, build target xml_bench), relay (bench/relay,
#              relay_bench), or any other bench/NAME whose program is
#              NAME_bench
#   --pin      CPUs for taskset (e.g. 13, or 12-14); "none" runs unpinned.
#              Default: the last CPU for xml (one thread, pinned), none
#              otherwise
#
# Presets: bench (build/bench) and bench-win32 (build/bench-win32). Wine runs
# with a prefix of our own (QOR_WINEPREFIX, default build/wine, the one the
# win32 tests use), its server kept resident for the run and stopped at the
# end, and without Wine's debug channels (the heap checks of the test
# wrapper would slow every allocation).
#
# Environment: QOR_JOBS (build jobs, default 8).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

pin=default
if [[ ${1:-} == --pin ]]; then
  pin=${2:?--pin needs a CPU list}
  shift 2
fi
target=${1:-}
name=${2:-}
if [[ -z $target || -z $name ]] || ! [[ $target == native || $target == win32 ]]; then
  echo "usage: scripts/bench.sh [--pin CPUS] native|win32 NAME [ARGUMENTS...]" >&2
  exit 2
fi
shift 2
if [[ $pin == default ]]; then
  if [[ $name == xml ]]; then pin=$(( $(nproc) - 1 )); else pin=none; fi
fi
pin_cmd=()
if [[ $pin != none ]]; then pin_cmd=(taskset -c "$pin"); fi

if [[ $target == native ]]; then
  "$ROOT/scripts/install-deps.sh" bench >/dev/null
  preset=bench
  exe=build/bench/bin/${name}_bench
else
  "$ROOT/scripts/install-deps.sh" bench win32 >/dev/null
  preset=bench-win32
  exe=build/bench-win32/bin/${name}_bench.exe
fi
JOBS=${QOR_JOBS:-8}
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" -j "$JOBS" --target "${name}_bench" >/dev/null

run=("${pin_cmd[@]}" "$ROOT/$exe")
if [[ $target == win32 ]]; then
  export WINEPREFIX=${QOR_WINEPREFIX:-$ROOT/build/wine}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot --init >/dev/null 2>&1 || true
  fi
  # No output of ours held by the server or Wine's services, which outlive
  # this script until the server is stopped.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  # The Linux process's number, for the page faults that Wine does not
  # count: wine execs its loader in the same process.
  run=("${pin_cmd[@]}" sh -c 'export QOR_UNIX_PID=$$; exec wine "$@"' wine "$ROOT/$exe")
  # Under Wine every socket call does part of its work in the Wine server, a
  # process of its own: the relay benchmark counts its CPU time beside its
  # own (QOR_BENCH_HELPER_PID) and, when pinned, the server is pinned with
  # it. The prefix's server is the one whose working directory is the
  # prefix's server folder (.../server-DEV-INODE, in hex, under Wine's
  # temporary folder).
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX")
  server_dir=$(printf 'server-%x-%x' "$dev" "$ino")
  for d in /proc/[0-9]*; do
    [[ $(cat "$d/comm" 2>/dev/null) == wineserver* ]] || continue
    if [[ $(readlink "$d/cwd" 2>/dev/null) == */"$server_dir" ]]; then
      export QOR_BENCH_HELPER_PID=${d#/proc/}
      break
    fi
  done
  if [[ -z ${QOR_BENCH_HELPER_PID:-} ]]; then
    echo "bench: the Wine server of $WINEPREFIX was not found; its CPU time is not counted" >&2
  elif [[ $pin != none ]]; then
    taskset -a -p -c "$pin" "$QOR_BENCH_HELPER_PID" >/dev/null
  fi
fi

echo "bench: $name on $target ($(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')), pinned to CPUs: $pin${QOR_BENCH_HELPER_PID:+, Wine server $QOR_BENCH_HELPER_PID}"
echo "bench: load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
"${run[@]}" "$@" || status=$?
echo "bench: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
