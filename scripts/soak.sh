#!/usr/bin/env bash
# Soak of every road: RoadSoak (tests/torture/road_soak.cpp) runs every road
# of the demo one after the other, round and round, for the time given, in
# one process, each road with one state and one plug-in object for the whole
# run; natively and, cross built, under Wine. It prints the process's
# memory, threads and descriptors as it goes (under Windows: private bytes
# and handles), then their first and last figures, their slopes from the end
# of the first minute, and a verdict (memory slope under 1 kB/s, threads and
# handles flat). Not part of scripts/test-all.sh or CI: a run takes minutes.
#
#   scripts/soak.sh [-t SECONDS] [-w SECONDS] [STAGE...]
#
#   -t  how long each stage soaks, default 1800 (30 minutes)
#   -w  the warm-up excluded from the slopes, default 60
#   STAGE  native, win32 (default: both)
#
# Output goes to the terminal and to build/logs/soak-STAGE.log; the exit
# status is nonzero when a run misbehaved or a figure grew. Environment:
# QOR_JOBS (build jobs, default 8), QOR_SOAK_SAMPLE (seconds between
# samples, default 10), QOR_WINEPREFIX (default build/wine).
set -euo pipefail

seconds=1800
warmup=60
while getopts t:w: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    w) warmup=$OPTARG ;;
    *) sed -n '10,15p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
stages=("$@")
(( ${#stages[@]} > 0 )) || stages=(native win32)
for stage in "${stages[@]}"; do
  [[ $stage == native || $stage == win32 ]] || { echo "soak: unknown stage '$stage' (native, win32)" >&2; exit 2; }
done

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
jobs=${QOR_JOBS:-8}
sample=${QOR_SOAK_SAMPLE:-10}
mkdir -p build/logs
args=(--seconds "$seconds" --sample-seconds "$sample" --warmup-seconds "$warmup")

wine_started=0
stop_wine() {
  if (( wine_started )); then
    wineserver -k 2>/dev/null || true
    wine_started=0
  fi
}
trap stop_wine EXIT

status=0
for stage in "${stages[@]}"; do
  log=build/logs/soak-$stage.log
  echo "==== soak $stage: $seconds s (load $(cut -d' ' -f1-3 /proc/loadavg))"
  cmake --preset "$stage" >/dev/null
  cmake --build "build/$stage" -j "$jobs" --target RoadSoak
  rc=0
  if [[ $stage == native ]]; then
    "build/native/bin/RoadSoak" "${args[@]}" 2>&1 | tee "$log" || rc=$?
  else
    export WINEPREFIX=${QOR_WINEPREFIX:-$ROOT/build/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
    [[ -f $WINEPREFIX/system.reg ]] || wineboot --init >/dev/null 2>&1 || true
    wineserver -p 2>/dev/null || true
    wine_started=1
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    wine "build/win32/bin/RoadSoak.exe" "${args[@]}" 2>&1 | tee "$log" || rc=$?
    stop_wine
  fi
  echo "==== soak $stage ended (exit $rc, load $(cut -d' ' -f1-3 /proc/loadavg))"
  (( rc == 0 )) || status=1
done
exit "$status"
