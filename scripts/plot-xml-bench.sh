#!/usr/bin/env bash
# Plots the XML benchmark's ratios, peer time / our time (above 1: we are
# faster), one panel per file: each case and peer a bar at the median of the
# per-round ratios, with a line from the lowest to the highest round; the
# build and the load average of the run in the panel's title. Dashed lines
# at 1, 1.3 and 1.5.
#
# Usage: scripts/plot-xml-bench.sh OUT.png FILE [FILE]
# FILE is what `xml_bench --ratios-out=FILE` wrote (scripts/bench.sh passes
# its arguments on: `scripts/bench.sh win32 xml --ratios-out=build/xml-win32.txt`).
# Needs gnuplot (Debian: gnuplot-nox); the plot is a committed picture, so CI
# does not need it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:?usage: $0 OUT.png FILE [FILE]}
shift
(( $# >= 1 && $# <= 2 )) || { echo "usage: $0 OUT.png FILE [FILE]" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

panels=()
k=0
for file in "$@"; do
  [[ -r $file ]] || { echo "plot-xml-bench: cannot read $file" >&2; exit 1; }
  title=$(sed -n 's/^# xml_bench, //p' "$file" | head -n1)
  # label (case: short peer name), median, low, high; one row each
  awk -F'"' '!/^#/ && NF >= 5 {
      peer = $4
      sub(/ (parse_non_destructive|load_buffer_inplace parse_minimal|Parse \(copies\)|new \+ .*|build \+ .*)$/, "", peer)
      sub(/^CXmlDocument ParseDocument, /, "ours, ", peer)
      split($5, v, " ")
      printf "\"%s: %s\" %s %s %s\n", $2, peer, v[1], v[2], v[3]
    }' "$file" >"$tmp/$k.dat"
  panels+=("$tmp/$k.dat|$title")
  k=$((k + 1))
done

{
  echo "set terminal pngcairo size $((620 * ${#panels[@]})),640 font \"sans,10\""
  echo "set output \"$out\""
  echo "set multiplot layout 1,${#panels[@]}"
  echo 'set style fill solid 0.8 border rgb "gray30"'
  echo 'set boxwidth 0.7'
  echo 'set logscale y 2'
  echo 'set yrange [0.2:32]'
  echo 'set ytics (0.25, 0.5, 1, 1.3, 1.5, 2, 4, 8, 16, 32)'
  echo 'set grid ytics'
  echo 'set xtics rotate by -60 scale 0 font ",9"'
  echo 'set ylabel "peer time / our time (median of rounds; line: lowest to highest)"'
  echo 'set bmargin 14'
  for panel in "${panels[@]}"; do
    dat=${panel%%|*}
    title=${panel#*|}
    echo "set title \"${title//\"/}\" font \",10\""
    echo "plot \"$dat\" using 0:2:xtic(1) with boxes lc rgb \"#2a7fd4\" notitle, \\"
    echo "     \"\" using 0:2:3:4 with yerrorbars lc rgb \"gray20\" pt -1 notitle, \\"
    echo "     \"\" using 0:2:(sprintf(\"%.2f\", \$2)) with labels offset 0,0.7 font \",8\" notitle, \\"
    echo "     1 with lines dt 2 lc rgb \"black\" notitle, 1.3 with lines dt 3 lc rgb \"#c03030\" notitle, \\"
    echo "     1.5 with lines dt 3 lc rgb \"#c03030\" notitle"
  done
  echo 'unset multiplot'
} >"$tmp/plot.gp"
gnuplot "$tmp/plot.gp"
echo "plot-xml-bench: wrote $out"
