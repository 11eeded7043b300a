#!/bin/sh
# Long fuzz campaign, beside the short run of fuzz/run-short.sh that CI does.
#
#   scripts/fuzz-campaign.sh [-w WORKERS] [-t SECONDS] [-m] [-b BUILD] [TARGET...]
#
#   -w  parallel workers per target (libFuzzer's fork mode), default 8
#   -t  seconds per target, default 1800
#   -m  afterwards merge what the campaign found into the committed seeds
#       (fuzz/<area>/corpus/<target>/): a greedy set cover picks the fewest
#       inputs that add code edges the seeds do not reach
#   -b  build folder of preset "fuzz" (default build/fuzz); the script
#       configures and builds it unless -b names a folder that is built already
#   TARGET  fuzz targets to run, one after the other (default: every target
#       with a seed folder fuzz/<area>/corpus/<target>/)
#
# Each target fuzzes its own working corpus, <build>/campaign/<target>/corpus/,
# seeded from the committed folder and kept from one campaign to the next.
# A crash does not stop the campaign (-ignore_crashes): its input is kept in
# <build>/campaign/<target>/ as crash-* and minimised to crash-*.min at the end;
# once the fault is fixed, add the minimised input to the committed seeds so
# every later run tries it first. The log of each target is
# <build>/campaign/<target>/fuzz.log. Per target the script prints the
# executions, executions per second, the corpus size and the crashes; it exits
# nonzero when any target crashed.
set -eu

workers=8
seconds=1800
merge=0
build=""
while getopts w:t:mb: opt; do
    case $opt in
    w) workers=$OPTARG ;;
    t) seconds=$OPTARG ;;
    m) merge=1 ;;
    b) build=$OPTARG ;;
    *) sed -n '4,14p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets="$*"
if [ -z "$targets" ]; then
    for dir in fuzz/*/corpus/*/; do
        [ -d "$dir" ] && targets="$targets $(basename "$dir")"
    done
fi
[ -n "$targets" ] || { echo "no fuzz targets with a seed corpus"; exit 0; }

if [ -z "$build" ]; then
    build="$root/build/fuzz"
    cmake --preset fuzz >/dev/null
    cmake --build "$build" -j "${QOR_JOBS:-4}" --target $targets
fi
build=$(cd "$build" && pwd)

status=0
for target in $targets; do
    seeds=$(ls -d fuzz/*/corpus/"$target" 2>/dev/null | head -n 1)
    [ -n "$seeds" ] || { echo "$target: no seed folder fuzz/*/corpus/$target"; status=1; continue; }
    binary="$build/bin/$target"
    [ -x "$binary" ] || { echo "$target: $binary not built"; status=1; continue; }
    work="$build/campaign/$target"
    mkdir -p "$work/corpus"
    cp "$seeds"/* "$work/corpus/"
    log="$work/fuzz.log"

    echo "== $target: $workers workers, $seconds s, corpus $work/corpus"
    start=$(date +%s)
    # Fork mode: one parent hands inputs to WORKERS child processes and merges
    # what they find into the corpus; its status lines count the executions
    # of all of them.
    "$binary" -fork="$workers" -ignore_crashes=1 -max_total_time="$seconds" \
        -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" >"$log" 2>&1 || true
    elapsed=$(( $(date +%s) - start ))

    # The last status line: "#EXECS: cov: ... corp: N ..."
    execs=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 | sed -n 's/^#\([0-9]*\):.*/\1/p' || true)
    rate="?"
    [ -n "$execs" ] && [ "$elapsed" -gt 0 ] && rate=$((execs / elapsed))
    corpus=$(ls "$work/corpus" | wc -l)
    crashes=$(ls "$work" | grep -E '^(crash|leak|timeout|oom)-' | grep -v '\.min$' || true)
    echo "   ${execs:-?} executions in ${elapsed} s ($rate exec/s over all workers), corpus $corpus inputs"
    # When the campaign passed 10 million executions, as status lines show it.
    ten=$(sed -n 's/^#\([0-9]*\): cov:.* time: \([0-9]*\)s.*/\1 \2/p' "$log" |
        awk '$1 >= 10000000 { print $2; exit }')
    [ -n "$ten" ] && echo "   10 million executions after $ten s"

    if [ -n "$crashes" ]; then
        status=1
        for c in $crashes; do
            "$binary" -minimize_crash=1 -max_total_time=60 -exact_artifact_path="$work/$c.min" "$work/$c" \
                >"$work/$c.minimize.log" 2>&1 || true
            echo "   FOUND $work/$c (minimised: $work/$c.min)"
        done
    fi

    if [ "$merge" = 1 ]; then
        before=$(ls "$seeds" | wc -l)
        # Edges only (no hit counts), so the seeds stay a few dozen inputs.
        "$binary" -set_cover_merge=1 -use_counters=0 "$seeds" "$work/corpus" >"$work/merge.log" 2>&1
        echo "   merged into $seeds: $before -> $(ls "$seeds" | wc -l) inputs"
    fi
done
exit $status
