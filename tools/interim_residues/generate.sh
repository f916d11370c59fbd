#!/usr/bin/env bash
# Prints the GMP residues of tests/kernels/twopass/sse2/e2e_huge (sse2, the
# default: each SSE2 2^N-c length from 4M to 32M) or of
# tests/kernels/twopass/x87/e2e (x87: each x87 2^N-c length from 96K to
# 4M): the largest prime exponent the length takes and the residue after 30
# squarings (the program's iteration 32, when the values have wrapped round
# the modulus at every length).
# Usage: generate.sh [jobs] [sse2|x87]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=${1:-4}
export LIMIT_SET=${2:-sse2}
work=$(mktemp -d)
g++ -O2 -o "$work/ll_residue" "$here/../selftest_vectors/ll_residue.cpp" -lgmp
python3 - <<'PY' > "$work/jobs.txt"
import os
limits = [77910000, 96830000, 115300000, 134200000, 153400000, 190700000, 227300000,
          264600000, 302600000, 376100000, 448000000, 521500000, 596000000]
if os.environ["LIMIT_SET"] == "x87":
    # 4M: the limit of Test= on x87 (79,300,000) is below the record's.
    limits = [1994000, 2324000, 2664000, 3310000, 3933000, 4593000, 5264000, 6545000, 7772000,
              9071000, 10380000, 12890000, 15310000, 17890000, 20460000, 25390000, 30190000,
              35200000, 40300000, 50020000, 59510000, 69360000, 79300000]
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
