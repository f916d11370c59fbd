#!/usr/bin/env bash
# Prints the GMP residues of tests/kernels/twopass/sse2/e2e_huge: for each
# SSE2 2^N-c length from 4M to 32M, the largest prime exponent the length
# takes and the residue after 30 squarings (the program's iteration 32, when
# the values have wrapped round the modulus at every length).
# Usage: generate.sh [jobs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=${1:-4}
work=$(mktemp -d)
g++ -O2 -o "$work/ll_residue" "$here/../selftest_vectors/ll_residue.cpp" -lgmp
python3 - <<'PY' > "$work/jobs.txt"
limits = [77910000, 96830000, 115300000, 134200000, 153400000, 190700000, 227300000,
          264600000, 302600000, 376100000, 448000000, 521500000, 596000000]
def prime(n):
    if n < 2: return False
    d = 2
    while d * d <= n:
        if n % d == 0: return False
        d += 1
    return True
for m in limits:
    p = m
    while not prime(p): p -= 1
    print(p, 30)
PY
xargs -P "$jobs" -L 1 sh -c 'echo "$0 $1" | "'"$work"'/ll_residue" res64' < "$work/jobs.txt" | sort -n
rm -rf "$work"
