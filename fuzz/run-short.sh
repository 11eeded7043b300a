#!/bin/sh
# Short fuzz run: builds preset "fuzz" and runs every fuzz target for N
# seconds each (first argument, else $QOR_FUZZ_SECONDS, else 60). A target is
# named by its seed corpus folder, fuzz/<area>/corpus/<target>/. Each runs on
# a scratch copy of its corpus under build/fuzz/corpus/<target>/, which keeps
# growing with what the runs find; the committed seeds stay small (merge
# what a long campaign finds with scripts/fuzz-campaign.sh -m). Exits nonzero when a
# target finds a failure; its input is left in build/fuzz/<target>-crash-*.
set -eu
seconds=${1:-${QOR_FUZZ_SECONDS:-60}}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets=""
for dir in fuzz/*/corpus/*/; do
    [ -d "$dir" ] && targets="$targets $(basename "$dir")"
done
[ -n "$targets" ] || { echo "no fuzz targets with a corpus"; exit 0; }

cmake --preset fuzz >/dev/null
cmake --build build/fuzz ${QOR_JOBS:+-j "$QOR_JOBS"} --target $targets

status=0
for target in $targets; do
    seeds=$(ls -d fuzz/*/corpus/"$target")
    scratch="$root/build/fuzz/corpus/$target"
    log="$root/build/fuzz/$target.log"
    mkdir -p "$scratch"
    cp "$seeds"/* "$scratch"/
    echo "== $target: $seconds s, corpus $scratch"
    if "build/fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$root/build/fuzz/$target-" "$scratch" >"$log" 2>&1; then
        echo "   clean: $(grep -E '^Done' "$log" || true)"
    else
        status=1
        echo "   FAILED, see $log"
        tail -n 40 "$log"
    fi
    echo "   corpus now $(ls "$scratch" | wc -l) inputs"
done
exit $status
