#!/usr/bin/env bash
# Builds and tests everything: the native build, the address/undefined and
# thread sanitizer builds, the 32-bit Windows build with its tests under
# Wine, and (when present) a short run of every fuzzer. Prints one summary
# line per stage and exits nonzero if any stage failed. Installs first what
# the stages it runs need (scripts/install-deps.sh STAGE...), and writes
# each stage's output to build/logs/STAGE.log.
#
#   scripts/test-all.sh                 all stages
#   scripts/test-all.sh native win32    only these stages
#
# win32-names builds and runs only the MSVC-ABI test host's tests again, for a
# host whose classes and library have other names (cmake/QorHostNames.cmake).
#
# bench (never part of the default run, nor of CI's) builds the benchmarks
# natively and for 32-bit Windows and runs each once, briefly, on both
# targets (the Windows build under Wine): a check that they build, run and
# find every peer's result complete, not a measurement. For figures, run
# scripts/bench.sh (docs/performance.md).
#
# Environment: QOR_JOBS (default: number of processors), QOR_FUZZ_SECONDS
# (per fuzzer, default 60), QOR_WINEPREFIX (default: build/wine, a prefix of
# our own so that stopping its wineserver never touches other Wine users).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

stages=("$@")
if (( ${#stages[@]} == 0 )); then
  stages=(native asan tsan win32 win32-names fuzz)
fi
for stage in "${stages[@]}"; do
  case $stage in
    native | asan | tsan | win32 | win32-names | fuzz | bench) ;;
    *) echo "test-all: unknown stage '$stage' (native, asan, tsan, win32, win32-names, fuzz, bench)" >&2; exit 2 ;;
  esac
done

# Only what these stages need: `test-all.sh native` installs no Wine.
"$ROOT/scripts/install-deps.sh" "${stages[@]}"

JOBS=${QOR_JOBS:-$(nproc)}
LOG_DIR="$ROOT/build/logs"
mkdir -p "$LOG_DIR"

summary=()
failed=0

# Runs one stage, its output to the terminal and to build/logs/<stage>.log.
run_stage() {
  local name=$1
  shift
  local log="$LOG_DIR/$name.log"
  local start=$SECONDS
  echo "==== $name"
  local status=0
  "$@" 2>&1 | tee "$log" || status=$?
  local took=$((SECONDS - start))
  local tests
  tests=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if (( status == 0 )); then
    summary+=("$(printf '%-7s ok      %5ss  %s' "$name" "$took" "$tests")")
  else
    summary+=("$(printf '%-7s FAILED  %5ss  %s (see %s)' "$name" "$took" "$tests" "${log#"$ROOT"/}")")
    failed=1
  fi
}

# Every stage builds with warnings as errors: every preset builds without one.
WERROR=-DQOR_WARNINGS_AS_ERRORS=ON

# Chained with && rather than relying on set -e, which does not hold inside
# a function whose status is being tested.
build_and_test() {
  local preset=$1
  cmake --preset "$preset" "$WERROR" &&
    cmake --build "build/$preset" -j "$JOBS" &&
    ctest --test-dir "build/$preset" -j "$JOBS" --output-on-failure
}

# Wine: a prefix of our own, created once; its server kept resident for the
# whole run (each test process then starts in a fraction of a second) and
# stopped when the run ends.
wine_started=0
start_wine() {
  export WINEPREFIX=${QOR_WINEPREFIX:-$ROOT/build/wine}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="  # no Mono or Gecko installer prompts
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "creating the Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
  fi
  wineserver -p 2>/dev/null || true  # already resident from an earlier run: keep it
  # The first program of a server session starts Wine's background services
  # (services.exe, winedevice.exe, ...), which inherit its output and live as
  # long as the server. Started by a test, they would hold that test's output
  # pipe open, and CTest would wait for it to close until the test's time-out.
  # A first program of our own starts them with no output to hold.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  wine_started=1
}
# Wine's processes (its loader or server) of our prefix, which their
# environment names.
wine_processes() {
  local d
  for d in /proc/[0-9]*; do
    [[ $(readlink "$d/exe" 2>/dev/null) == */wine* ]] || continue
    if tr '\0' '\n' 2>/dev/null <"$d/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "${d#/proc/} $(tr '\0' ' ' 2>/dev/null <"$d/cmdline")"
    fi
  done
}
stop_wine() {
  if (( wine_started )); then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wine_started=0
    # The server's end takes its programs with it; one still running outlived
    # the run (a test's child that nothing ended): named, ended, and a failure.
    local left
    left=$(wine_processes)
    if [[ -n $left ]]; then
      printf 'test-all: Wine processes of %s outlived the run:\n%s\n' "$WINEPREFIX" "$left" >&2
      kill -KILL $(cut -d' ' -f1 <<<"$left") 2>/dev/null || true
      summary+=("wine    FAILED  processes of the run outlived it (see above)")
      failed=1
    fi
  fi
}
trap stop_wine EXIT

# A host with its own names: a namespaced text class, another base class,
# another library file.
win32_names_stage() {
  cmake --preset win32 -B build/win32-names "$WERROR" -DQOR_HOST_STRING_CLASS=qorhost::CHostString \
    -DQOR_HOST_CLIENT_CLASS=qorhost::CHostClient -DQOR_HOST_LIBRARY=HostCore.dll &&
    cmake --build build/win32-names -j "$JOBS" --target qor-msvc-host-tests &&
    ctest --test-dir build/win32-names -j "$JOBS" -R '^MsvcHost' --output-on-failure
}

fuzz_stage() {
  if [[ ! -x $ROOT/fuzz/run-short.sh ]]; then
    echo "fuzz/run-short.sh not present: nothing to fuzz"
    return 0
  fi
  # The setting stays in the build's cache when run-short.sh configures it again.
  cmake --preset fuzz "$WERROR" >/dev/null || return 1
  QOR_FUZZ_SECONDS=${QOR_FUZZ_SECONDS:-60} QOR_JOBS=$JOBS "$ROOT/fuzz/run-short.sh"
}

# Each benchmark once per target, in its shortest form.
bench_stage() {
  local target
  for target in native win32; do
    QOR_JOBS=$JOBS "$ROOT/scripts/bench.sh" "$target" xml --rounds=1 --reps=1 --mb=2 || return 1
    QOR_JOBS=$JOBS "$ROOT/scripts/bench.sh" "$target" relay --runs 1 --only throughput --no-sim \
      --mib-one 8 --mib-per-link 1 || return 1
  done
}

total_start=$SECONDS
for stage in "${stages[@]}"; do
  case $stage in
    native | asan | tsan) run_stage "$stage" build_and_test "$stage" ;;
    win32)
      start_wine
      run_stage win32 build_and_test win32
      stop_wine
      ;;
    win32-names)
      start_wine
      run_stage win32-names win32_names_stage
      stop_wine
      ;;
    fuzz) run_stage fuzz fuzz_stage ;;
    bench) run_stage bench bench_stage ;;
    *) echo "test-all: unknown stage '$stage' (native, asan, tsan, win32, win32-names, fuzz, bench)" >&2; exit 2 ;;
  esac
done
stop_wine

echo
echo "==== summary ($((SECONDS - total_start))s, $JOBS jobs)"
printf '%s\n' "${summary[@]}"
if (( failed )); then
  echo "FAILED"
  exit 1
fi
echo "all stages passed"
