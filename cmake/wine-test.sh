#!/usr/bin/env bash
# The emulator through which CTest runs the win32 test programs: Wine, with
# its heap channel's warnings and errors switched on, and a test that made
# Wine report a heap fault fails even when every check of its own passed.
# A block freed on a heap other than its own ("mismatching heap"), a block
# freed twice, a pointer that is no block: on Windows each of these is a
# corrupted or leaked heap, under Wine only a line on stderr, which no
# check of the program sees.
#
#   wine-test.sh PROGRAM [ARGUMENTS...]
#
# A program that Wine had to stop (an unhandled exception, which Wine's own
# line may call a page fault instead, or a call of a function that a DLL
# does not export, for which Wine starts its debugger) fails too: Wine's
# exit status after its debugger has run is not always nonzero.
#
# Only Wine's own lines of the heap channel count ("<thread>:warn:heap:" and
# "<thread>:err:heap:"); every other channel stays as the caller's WINEDEBUG
# has it (the tests set -all). Child processes write to the same stderr, so
# a fault in a program the test started fails that test too. The program's
# stderr is kept in a file and passed on after it ends, so a Wine service
# that inherited the stream cannot hold the test open.
#
# Nothing the test started outlives it. Wine starts a program's children
# detached from it (a double fork), so killing the program's process tree,
# as CTest does when a test runs out of time, misses them; the program runs
# in a process group of its own, which still holds them. The group is ended
# when the program ends, and, when the wrapper itself is killed, by a
# watchdog outside the wrapper's process tree. A prefix server that this
# test's Wine started (none was running before) leaves by itself once the
# group is gone and no other program uses it.
set -u

# QOR_WINE_HEAP_CHECKS=0 leaves the heap channel off, for a test that counts
# the heaps' blocks: with its checks on, Wine keeps freed blocks back (a
# thousand a heap) to catch late writes, and they count as busy.
if [[ ${QOR_WINE_HEAP_CHECKS:-1} != 0 ]]; then
  export WINEDEBUG="${WINEDEBUG:+$WINEDEBUG,}warn+heap,err+heap"
fi
log=$(mktemp "${TMPDIR:-/tmp}/wine-test.XXXXXX")
ended="$log.ended"  # the wrapper finished its work: the watchdog has nothing to do

# The program in a process group of its own (job control puts a background
# job there).
set -m
wine "$@" 2>"$log" &
group=$!
set +m

end_group() { kill -KILL -- "-$group" 2>/dev/null; }
trap 'end_group; exit 130' INT
trap 'end_group; exit 143' TERM HUP

# The watchdog: started through a subshell that exits at once, so that it is
# nobody's child in the wrapper's tree and a kill of that tree spares it.
wrapper=$$
(
  exec </dev/null >/dev/null 2>&1
  setsid bash -c '
    tail --pid="$1" -s 0.5 -f /dev/null
    if [ ! -e "$3" ]; then kill -KILL -- "-$2" 2>/dev/null; fi
    rm -f "$3" "$4"
  ' watchdog "$wrapper" "$group" "$ended" "$log" &
)

wait "$group"
status=$?
end_group  # what the program left running
cat "$log" >&2
if faults=$(grep -E '^[0-9a-f]+:(warn|err):heap:' "$log"); then
  count=$(printf '%s\n' "$faults" | wc -l)
  printf 'FAIL: Wine reported %d heap fault(s) while running %s:\n%s\n' "$count" "$1" "$faults" >&2
  if (( status == 0 )); then status=1; fi
fi
if crash=$(grep -m 3 -E '^(wine: )?Unhandled |^wine: (Call from .* to )?[Uu]nimplemented function' "$log"); then
  printf 'FAIL: Wine stopped %s:\n%s\n' "$1" "$crash" >&2
  if (( status == 0 )); then status=1; fi
fi
touch "$ended"
rm -f "$log"
exit "$status"
