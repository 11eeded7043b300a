#!/bin/sh
# Short fuzz run: builds preset "fuzz" and runs every XML fuzz target for N
# seconds (default 60, first argument) on a scratch copy of its committed seed
# corpus under build/fuzz/corpus/, which keeps what the runs find. The
# committed corpus in fuzz/xml/corpus/ stays small; merge worthwhile finds
# into it by hand (-merge=1) when they add coverage.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets="xml_settext_fuzzer xml_build_fuzzer"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target $targets

status=0
for target in $targets; do
    seeds="$root/fuzz/xml/corpus/$target"
    scratch="$root/build/fuzz/corpus/$target"
    mkdir -p "$scratch"
    cp -n "$seeds"/* "$scratch"/ 2>/dev/null || true
    echo "== $target: $seconds s on $scratch"
    if ! "build/fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$root/build/fuzz/$target-" "$scratch" 2>"build/fuzz/$target.log"; then
        status=1
        tail -n 40 "build/fuzz/$target.log"
    fi
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "build/fuzz/$target.log" || true
    echo "   corpus: $(ls "$scratch" | wc -l) inputs"
done
exit $status
