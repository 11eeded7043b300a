#!/usr/bin/env bash
# Plots the relay benchmark's 36-link latency distribution (36 links at
# 8 Mbit/s; per frame the time from the server's send to the decoder's
# verified frame) as the share of frames later than a given latency, on
# log-log axes, so that the median, the 99th percentile and the tail show.
#
# Usage: scripts/plot-relay-latency.sh OUT.png [LABEL=FILE ...]
# Each FILE is what `relay_bench --latency-out FILE` wrote. Without any, the
# script builds the benchmark, runs its latency part (QOR_BENCH_SECONDS,
# default 30) and plots that run. Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:?usage: $0 OUT.png [LABEL=FILE ...]}
shift
series=("$@")
if (( ${#series[@]} == 0 )); then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"${QOR_JOBS:-4}" --target relay_bench
  data=$(mktemp)
  trap 'rm -f "$data"' EXIT
  build/bench/bin/relay_bench --only latency --seconds "${QOR_BENCH_SECONDS:-30}" --latency-out "$data"
  series=("this run=$data")
fi

plots=()
for s in "${series[@]}"; do
  label=${s%%=*}
  file=${s#*=}
  [[ -r $file ]] || { echo "plot-relay-latency: cannot read $file" >&2; exit 1; }
  frames=$(sed -n 's/.*s, \([0-9]*\) frames;.*/\1/p' "$file" | head -n1)
  plots+=("'$file' using 2:(1-\$1) with lines lw 2 title '$label (${frames:-?} frames)'")
done
joined=$(IFS=,; echo "${plots[*]}")

gnuplot <<GNUPLOT
set terminal pngcairo size 960,600 font "sans,11"
set output "$out"
set title "Relay, 36 links x 8 Mbit/s: added latency per 4,096-byte frame (server send to verified frame)"
set logscale xy
set xlabel "added latency (ms)"
set ylabel "share of frames later than that"
set format y "10^{%L}"
set xrange [0.01:100]
set yrange [1e-6:1]
set grid xtics ytics mxtics
set key bottom left box opaque
set arrow from 5,1e-6 to 5,1 nohead dashtype 2 lc rgb "red"
set label "5 ms" at 5.4,2e-6 tc rgb "red"
set arrow from 0.01,0.01 to 100,0.01 nohead dashtype 3 lc rgb "gray40"
set label "99th percentile" at 0.012,0.014 tc rgb "gray40"
plot $joined
GNUPLOT
echo "plot-relay-latency: wrote $out"
