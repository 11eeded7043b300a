#!/usr/bin/env bash
# Runs a win32 test program under Wine in a prefix of its own whose display
# is Wine's null graphics driver, so that windows can be made and drawn into
# without a display (the shared prefix of the other tests has none), and
# ends that prefix's Wine server afterwards.
#
#   window_test.sh PREFIX RUNNER PROGRAM [ARGUMENTS...]
#
# RUNNER is cmake/wine-test.sh, which fails the test on Wine's heap faults.
set -u
prefix=$1
runner=$2
shift 2
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot --init </dev/null >/dev/null 2>&1 || true
fi
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
# The desktop of this server session started without the setting: a new
# session takes it. Its first program starts Wine's services with no output
# of the test's to hold open.
wineserver -k 2>/dev/null || true
wine cmd /c exit </dev/null >/dev/null 2>&1
"$runner" "$@"
status=$?
wineserver -k 2>/dev/null || true
exit "$status"
