#!/usr/bin/env python3
"""Finds, for each SSE2 all-complex length from 4M to 32M (or with the
argument x87 each x87 all-complex length from 96K to 4M), a prime n just
below the length's limit and a prime factor q = 2kn+1 of 2^n+1 that P-1
with B1 = B2 = 30 finds: 2k divides the stage-1 exponent's prime powers up
to 30 (stage 1 of 2^n+1 also takes n). Exactly one such factor (besides 3)
divides 2^n+1, so the GCD reports it alone.

Prints "n q" lines for tests/kernels/twopass/sse2/e2e_huge (or x87/e2e)."""
import sys

# (length, largest exponent of its all-complex records)
LIMITS = [(4194304, 77700000), (6291456, 115000000), (8388608, 153100000),
          (12582912, 226800000), (16777216, 301900000), (25165824, 446900000),
          (33554432, 594600000)]
if sys.argv[1:] == ["x87"]:
    LIMITS = [(98304, 1983000), (131072, 2652000), (196608, 3924000), (262144, 5242000),
              (393216, 7733000), (524288, 10320000), (786432, 15260000), (1048576, 20360000),
              (1572864, 30070000), (2097152, 40110000), (3145728, 59360000), (4194304, 79100000)]
B1 = 30


def is_prime(n):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def powers_up_to(bound):
    out = []
    for p in range(2, bound + 1):
        if is_prime(p):
            e = 1
            while p ** (e + 1) <= bound:
                e += 1
            out.append((p, e))
    return out


def divisors(factors):
    ds = [1]
    for p, e in factors:
        ds = [d * p ** i for d in ds for i in range(e + 1)]
    return ds


def main():
    # 2k must divide the prime powers, so k divides their product over 2.
    factors = [(p, e - 1 if p == 2 else e) for p, e in powers_up_to(B1)]
    ks = sorted(divisors(factors))
    for length, limit in LIMITS:
        n = limit
        while True:
            if is_prime(n):
                hits = [2 * k * n + 1 for k in ks
                        if pow(2, n, 2 * k * n + 1) == 2 * k * n and is_prime(2 * k * n + 1)]
                if len(hits) == 1:
                    print(length, n, hits[0])
                    break
            n -= 1


main()
