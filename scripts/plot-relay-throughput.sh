#!/usr/bin/env bash
# Plots the relay benchmark's throughput per link count: for 1, 4, 16 and 36
# links (or whatever link counts the file holds), the median MB/s of all
# links together through the plain receive loops, through the plug-in's
# receive threads with the null decoder (the plug-in's own cost) and with
# the simulated decoder (which checks every byte), as grouped bars, with the
# median of the per-run ratios to the plain loop above each relay bar.
#
# Usage: scripts/plot-relay-throughput.sh OUT.png [FILE]
# FILE is what `relay_bench --throughput-out FILE` wrote. Without it, the
# script builds the benchmark, runs its throughput part for 1, 4, 16 and 36
# links (QOR_BENCH_RUNS runs each, default 7) and plots that run. Needs
# gnuplot (Debian: gnuplot-nox); the plot is a committed picture, so CI does
# not need it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:?usage: $0 OUT.png [FILE]}
file=${2:-}
if [[ -z $file ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"${QOR_JOBS:-4}" --target relay_bench
  file=$(mktemp)
  trap 'rm -f "$file"' EXIT
  build/bench/bin/relay_bench --only throughput --links 1,4,16,36 --runs "${QOR_BENCH_RUNS:-7}" \
    --throughput-out "$file"
fi
[[ -r $file ]] || { echo "plot-relay-throughput: cannot read $file" >&2; exit 1; }
runs=$(sed -n 's/^# links, medians of \([0-9]*\) runs.*/\1/p' "$file" | head -n1)
# The load averages (1 minute) before the first and after the last link count.
loads=$(awk '/# load/ { split($0, a, "# load "); split(a[2], b, " "); if (first == "") first = b[1];
                        n = split(a[2], c, "/ "); split(c[n], d, " "); last = d[1] }
             END { if (first != "") printf "%s to %s", first, last }' "$file")

gnuplot <<GNUPLOT
set terminal pngcairo size 960,600 font "sans,11"
set output "$out"
set title "Relay on loopback: throughput of all links together, 4,096-byte receives\n(medians of ${runs:-?} runs per link count, load average ${loads:-?} on 15 CPUs;\nabove the bars: median of the per-run ratios to the plain loop)"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border rgb "gray30"
set boxwidth 0.9
set xlabel "links at once"
set ylabel "MB/s, all links together (MB = 10^6 bytes)"
set yrange [0:*]
set grid ytics
set key top left box opaque
set offsets 0, 0, graph 0.08, 0
plot "$file" using 2:xtic(1) title "plain receive loop" lc rgb "#6a6a6a", \
     "" using 4 title "plug-in, null decoder" lc rgb "#2a7fd4", \
     "" using 3 title "plug-in, simulated decoder" lc rgb "#e8902a", \
     "" using (\$0):4:(sprintf("%.2f", \$6)) with labels offset 0,0.8 notitle, \
     "" using (\$0 + 0.25):3:(sprintf("%.2f", \$5)) with labels offset 0,0.8 notitle
GNUPLOT
echo "plot-relay-throughput: wrote $out"
