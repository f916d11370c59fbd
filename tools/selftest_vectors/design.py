#!/usr/bin/env python3
"""Chooses the self-test vectors (exponent, iterations) of tables A and B.

Every torture size gets exponents from its natural range: above the limit of
the next smaller size and below its own limit (the smaller of the x87 and SSE2
limits), which keeps them at least 10 bits per word. Sizes of 5M and up share
their vectors between the tables. Prints "table p iterations" lines.
"""
import math

K = 1024
SIZES_K = [8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128,
           160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024, 1280,
           1536, 1792, 2048, 2560, 3072, 3584, 4096, 5120, 6144, 7168, 8192,
           10240, 12288, 14336, 16384, 20480, 24576, 28672, 32768]

# Smallest of the x87 and SSE2 maximum exponents where the dispatch tables give them.
KNOWN = {8: 172700, 10: 214400, 12: 255300, 14: 297300, 16: 340400, 20: 423300,
         24: 504600, 28: 587500, 32: 671400, 40: 835200, 48: 995500,
         56: 1158000, 64: 1325000, 80: 1648000, 96: 1966000, 112: 2287000,
         128: 2614000, 160: 3251000, 192: 3875000, 224: 4512000, 256: 5158000,
         320: 6421000, 384: 7651000, 448: 8908000, 512: 10180000,
         640: 12650000, 768: 15070000, 896: 17550000, 1024: 20050000,
         1280: 24930000, 1536: 29690000, 2048: 39500000, 2560: 49100000,
         3072: 58520000, 3584: 68130000, 4096: 77910000, 8192: 153400000,
         10240: 190700000, 16384: 302600000, 28672: 264600000 * 2,
         32768: 596000000}
KNOWN.pop(28672)


def pmax(sk):
    if sk in KNOWN:
        return KNOWN[sk]
    # Interpolate bits per word between the known neighbours, 2 % below.
    lo = max(k for k in KNOWN if k < sk)
    hi = min(k for k in KNOWN if k > sk)
    blo, bhi = KNOWN[lo] / (lo * K), KNOWN[hi] / (hi * K)
    t = (math.log(sk) - math.log(lo)) / (math.log(hi) - math.log(lo))
    return int(sk * K * (blo + t * (bhi - blo)) * 0.98)


def gmp_seconds(p):
    """Rough GMP time of one iteration (measured on the build machine)."""
    pts = [(140001, 341e-6), (1000001, 3.7e-3), (20000001, 0.15),
           (78000001, 0.65), (140000001, 1.3), (560000001, 7.0)]
    if p <= pts[0][0]:
        return pts[0][1] * p / pts[0][0]
    for (p0, t0), (p1, t1) in zip(pts, pts[1:]):
        if p <= p1:
            a = math.log(t1 / t0) / math.log(p1 / p0)
            return t0 * (p / p0) ** a
    return pts[-1][1] * (p / pts[-1][0]) ** 1.1


def nice(x):
    """Rounds an iteration count to two significant digits."""
    e = 10 ** max(0, int(math.log10(x)) - 1)
    return int(round(x / e) * e)


def spread(lo, hi, count, salt):
    """count exponents of the form m*1024+-1 spread over (lo, hi), descending."""
    out = []
    for i in range(count):
        x = hi - (hi - lo) * (0.04 + 0.92 * i / max(1, count - 1))
        m = int(x // K)
        p = m * K + (1 if (i + salt) % 2 == 0 else -1)
        p = min(max(p, lo + 1), hi - 1)
        out.append(p)
    return out


HEAD = [(560000001, 100), (420000001, 150), (280000001, 200), (210000001, 300),
        (140000001, 400)]
TAIL_A = [(100351, 1000), (102401, 1000), (104447, 1000)]
TAIL_B = [(143361, 800000), (141311, 800000), (135169, 800000)]


def ranges():
    r = {}
    for i, sk in enumerate(SIZES_K):
        lo = pmax(SIZES_K[i - 1]) if i else 10 * sk * K
        r[sk] = (lo, pmax(sk))
    return r


def build():
    r = ranges()
    big = [s for s in SIZES_K if s >= 5120]
    small = [s for s in SIZES_K if s < 5120]
    head_sizes = {}
    for p, _ in HEAD:
        for s in big:
            if r[s][0] < p <= r[s][1]:
                head_sizes[p] = s
    assert len(head_sizes) == 5, head_sizes
    shared = list(HEAD)
    for s in sorted(big, reverse=True):
        have = sum(1 for p in head_sizes if head_sizes[p] == s)
        lo, hi = r[s]
        for p in spread(lo, hi, 3 - have, s)[:3 - have]:
            shared.append((p, 100))
    rest = shared[5:]
    rest.sort(key=lambda v: -v[0])
    shared = shared[:5] + rest

    def own(tail, total, ta, itmin, itmax, salt):
        n = total - len(shared) - len(tail)
        per = [n // len(small)] * len(small)
        for i in range(n - sum(per)):
            per[i] += 1          # extra vectors for the smallest sizes
        out = []
        for s, cnt in sorted(zip(small, per), key=lambda v: -v[0]):
            lo, hi = r[s]
            if s == 8:
                lo = 105000 if itmax == 1000 else 145000
            for p in spread(lo, hi, cnt, salt + s):
                it = nice(min(max(ta / gmp_seconds(p), itmin), itmax))
                out.append((p, it))
        return shared + out + tail

    a = build_check(own(TAIL_A, 405, 15.0, 100, 1000, 0), r, 1000)
    b = build_check(own(TAIL_B, 376, 40.0, 100, 800000, 1), r, 800000)
    return a, b


def build_check(t, r, itmax):
    assert len({p for p, _ in t}) == len(t)
    for s in SIZES_K:
        lo, hi = 10 * s * K, pmax(s)
        assert any(lo <= p <= hi for p, _ in t), s
    assert all(100 <= it <= itmax for _, it in t)
    return t


if __name__ == "__main__":
    import sys
    a, b = build()
    print(len(a), len(b), file=sys.stderr)
    cost = {}
    for name, t in (("A", a), ("B", b)):
        for p, it in t:
            print(name, p, it)
            cost[(p, it)] = gmp_seconds(p) * it
    print("core-minutes %.0f, longest %.1f min" % (sum(cost.values()) / 60,
          max(cost.values()) / 60), file=sys.stderr)
