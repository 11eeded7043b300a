#!/usr/bin/env bash
# Plots the relay benchmark of the 32-bit Windows build under Wine, before
# and after a change, per link count: on the left the plug-in's throughput
# with the null decoder as a share of the plain Winsock loop's (the median of
# the per-run ratios; target line 0.9), on the right its CPU per GB as a
# multiple of the plain loop's, for the receiving side alone and with the
# Wine server's time (target line 1.1).
#
# Usage: scripts/plot-relay-wine.sh OUT.png BEFORE AFTER
# BEFORE and AFTER are what `relay_bench --throughput-out FILE` wrote under
# Wine (scripts/bench.sh win32 relay ... --throughput-out FILE), one for the
# code before and one for the code after. Needs gnuplot (Debian:
# gnuplot-nox); the plot is a committed picture, so CI does not need it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:?usage: $0 OUT.png BEFORE AFTER}
before=${2:?usage: $0 OUT.png BEFORE AFTER}
after=${3:?usage: $0 OUT.png BEFORE AFTER}
for f in "$before" "$after"; do
  [[ -r $f ]] || { echo "plot-relay-wine: cannot read $f" >&2; exit 1; }
done
runs=$(sed -n 's/^# links, medians of \([0-9]*\) runs.*/\1/p' "$after" | head -n1)
# The 1-minute load averages over both files (before the first link count,
# after the last).
loads=$(awk '/# load/ { split($0, a, "# load "); n = split(a[2], c, "/ "); split(c[1], b, " "); split(c[n], d, " ");
                        v[++k] = b[1]; v[++k] = d[1] }
             END { lo = v[1]; hi = v[1]; for (i in v) { if (v[i] + 0 < lo + 0) lo = v[i]; if (v[i] + 0 > hi + 0) hi = v[i] }
                   if (k) printf "%s to %s", lo, hi }' "$before" "$after")
# One table: links, ratios before and after (throughput; CPU receiving side;
# CPU with the Wine server).
data=$(mktemp)
trap 'rm -f "$data"' EXIT
join <(grep -v '^#' "$before" | awk '{ print $1, $6, $11, $16 }' | sort -n) \
     <(grep -v '^#' "$after" | awk '{ print $1, $6, $11, $16 }' | sort -n) | sort -n >"$data"

gnuplot <<GNUPLOT
set terminal pngcairo size 1200,560 font "sans,11"
set output "$out"
set multiplot layout 1,2 title "Relay of the 32-bit Windows build under Wine, null decoder against a plain Winsock loop of 4,096-byte receives\n(medians of the per-run ratios of ${runs:-?} runs per link count; load average ${loads:-?} on 15 CPUs)"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border rgb "gray30"
set boxwidth 0.9
set grid ytics
set xlabel "links at once"
set key top right box opaque
set offsets 0, 0, graph 0.12, 0

set title "throughput, relay / plain loop"
set yrange [0:1.3]
set arrow 1 from graph 0, first 0.9 to graph 1, first 0.9 nohead lc rgb "#c03030" dt 2 lw 2
plot "$data" using 2:xtic(1) title "before" lc rgb "#9a9a9a", \
     "" using 5 title "after" lc rgb "#2a7fd4", \
     "" using (\$0 - 0.17):2:(sprintf("%.2f", \$2)) with labels offset 0,0.7 notitle, \
     "" using (\$0 + 0.17):5:(sprintf("%.2f", \$5)) with labels offset 0,0.7 notitle

set title "CPU per GB, relay / plain loop (target at most 1.1)"
set yrange [0:1.5]
unset arrow 1
set arrow 2 from graph 0, first 1.1 to graph 1, first 1.1 nohead lc rgb "#c03030" dt 2 lw 2
plot "$data" using 3:xtic(1) title "before, receiving side" lc rgb "#c8c8c8", \
     "" using 6 title "after, receiving side" lc rgb "#8fc0ee", \
     "" using 4 title "before, with the Wine server" lc rgb "#7a7a7a", \
     "" using 7 title "after, with the Wine server" lc rgb "#1f5f9f"
unset multiplot
GNUPLOT
echo "plot-relay-wine: wrote $out"
