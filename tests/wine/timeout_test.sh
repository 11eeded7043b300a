#!/usr/bin/env bash
# A win32 test that CTest times out leaves no process behind: a nested CTest
# runs wine_hang through the Wine runner with a short time limit; the
# program's child (started by Wine detached from it, as a test's children
# are) must be gone soon after CTest has given up on the test.
#
#   timeout_test.sh WRAPPER WINE_HANG CTEST WORK_DIR
set -u
wrapper=$1 hang=$2 ctest=$3 work=$4

token="qor-hang-$$-$RANDOM$RANDOM"
mkdir -p "$work/ctest"
started="$work/$token.started"
rm -f "$started"
# The program sees the file by its Wine drive path.
started_win="Z:${started//\//\\}"

# The processes that run with the token in their command line.
alive() {
  local d
  for d in /proc/[0-9]*; do
    if tr '\0' ' ' 2>/dev/null <"$d/cmdline" | grep -q -- "$token"; then echo "${d#/proc/}"; fi
  done
}

# A loaded machine may start Wine slowly: the limit grows until the child
# was running when CTest gave up.
for limit in 10 30 90; do
  cat >"$work/ctest/CTestTestfile.cmake" <<CTEST
add_test(hang "$wrapper" "$hang" "$started_win")
set_tests_properties(hang PROPERTIES TIMEOUT $limit)
CTEST
  out=$(cd "$work/ctest" && "$ctest" 2>&1)
  if ! grep -q 'Timeout' <<<"$out"; then
    printf 'FAIL: the test did not time out:\n%s\n' "$out"
    exit 1
  fi
  [[ -e $started ]] && break
  echo "the child had not started within $limit s; again with a longer limit"
done
if [[ ! -e $started ]]; then
  echo "FAIL: wine_hang's child never started"
  exit 1
fi

# Gone within 20 s of CTest's return (the runner's watchdog looks twice a second).
for _ in $(seq 1 100); do
  pids=$(alive)
  [[ -z $pids ]] && break
  sleep 0.2
done
rm -f "$started"
if [[ -n $pids ]]; then
  echo "FAIL: processes of the timed-out test are still running:"
  for p in $pids; do echo "  $p $(tr '\0' ' ' 2>/dev/null </proc/$p/cmdline)"; done
  kill -KILL $pids 2>/dev/null
  exit 1
fi
echo "the timed-out test left no process behind (limit $limit s)"
