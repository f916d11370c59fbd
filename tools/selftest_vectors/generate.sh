#!/usr/bin/env bash
# Regenerates src/engine/selftest_vectors.cpp: chooses the vectors
# (design.py), computes their residues with GMP in parallel, costliest
# first (a few hours of machine time in all), and writes the table.
# Usage: generate.sh [jobs] [work-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=${1:-$(nproc)}
work=${2:-$(mktemp -d)}
mkdir -p "$work/out"
g++ -O2 -o "$work/ll_residue" "$here/ll_residue.cpp" -lgmp
python3 - "$here" > "$work/jobs.txt" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import design
a, b = design.build()
for p, it in sorted(set(a) | set(b), key=lambda v: -design.gmp_seconds(v[0]) * v[1]):
    print(p, it)
PY
# A row already computed in the work folder is not computed again.
while read -r p it; do
  [ -s "$work/out/${p}_${it}.txt" ] || echo "$p $it"
done < "$work/jobs.txt" |
  xargs -P "$jobs" -L 1 sh -c 'echo "$0 $1" | "'"$work"'/ll_residue" > "'"$work"'/out/$0_$1.tmp" &&
                               mv "'"$work"'/out/$0_$1.tmp" "'"$work"'/out/$0_$1.txt"'
python3 "$here/make_table.py" "$work/out"
