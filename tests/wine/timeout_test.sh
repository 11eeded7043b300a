#!/usr/bin/env bash
# A win32 test that CTest times out leaves no process behind: a nested CTest
# runs wine_hang through the Wine runner with a short time limit; the
# program's child (started by Wine detached from it, as a test's children
# are) must be gone soon after CTest has given up on the test. Nor does a
# test that ends and leaves its child running: the runner ends the child as
# the program ends.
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

# The processes that run with the token ($1) in their command line.
alive() {
  local d
  for d in /proc/[0-9]*; do
    if tr '\0' ' ' 2>/dev/null <"$d/cmdline" | grep -q -- "$1"; then echo "${d#/proc/}"; fi
  done
}

# Whether the processes of token $1 are gone within 20 s (the runner's
# watchdog looks twice a second); if not, says so ($2: whose they are) and
# ends them.
gone() {
  local pids p
  for _ in $(seq 1 100); do
    pids=$(alive "$1")
    [[ -z $pids ]] && return 0
    sleep 0.2
  done
  echo "FAIL: processes of $2 are still running:"
  for p in $pids; do echo "  $p $(tr '\0' ' ' 2>/dev/null </proc/$p/cmdline)"; done
  kill -KILL $pids 2>/dev/null
  return 1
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

gone "$token" "the timed-out test" || { rm -f "$started"; exit 1; }
rm -f "$started"
echo "the timed-out test left no process behind (limit $limit s)"

# A program that ends once its child runs: the runner, not CTest, ends the child.
token="qor-leave-$$-$RANDOM$RANDOM"
started="$work/$token.started"
started_win="Z:${started//\//\\}"
"$wrapper" "$hang" "$started_win" leave
status=$?
if [[ ! -e $started ]]; then
  echo "FAIL: wine_hang's child never started (wine_hang leave ended with $status)"
  gone "$token" "wine_hang leave"
  exit 1
fi
rm -f "$started"
gone "$token" "a test that ended" || exit 1
if (( status != 0 )); then
  echo "FAIL: wine_hang leave ended with $status"
  exit 1
fi
echo "a test that ended left no process behind"
