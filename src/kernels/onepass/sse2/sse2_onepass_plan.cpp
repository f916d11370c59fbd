// Layouts and plans of the SSE2 one-pass lengths.
#include "kernels/onepass/sse2/sse2_onepass_plan.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace sse2op {

// Each length is a power of two times 1, 3, 5 or 7 and a multiple of 16, so build() can take out a
// closed set of 4r values and still have t >= 2.
const int real_lengths[31] = {32,   48,   64,   80,   96,   112,  128,  160,  192,  224,  256,
                              320,  384,  448,  512,  640,  768,  896,  1024, 1280, 1536, 1792,
                              2048, 2560, 3072, 3584, 4096, 5120, 6144, 7168, 8192};
// The all-complex lengths carry no factor 5 or 7: in_pairs() has all-complex tables for r = 1, 2
// and 4 and uses the r = 3 table for any other r.
const int ac_lengths[17] = {32,  48,   64,   96,   128,  192,  256,  384, 512,
                            768, 1024, 1536, 2048, 3072, 4096, 6144, 8192};

namespace {

// Group g and half q of index jp for m groups (the split of the layout).
void split_groups(uint32_t m, uint32_t jp, uint32_t& g, uint32_t& q) {
    // Halving leaves 5 or 7 for lengths with that odd factor and 4, 6 or 8 for the other listed
    // ones, so a factor 3 shares the undivided layout with the powers of two.
    uint32_t e = m;
    while (e > 8) e /= 2;
    if (e == 5) {
        const uint32_t t = m / 5;
        // The groups form two parts of t and 4t groups, and each part takes its q = 0 half in full
        // before its q = 1 half. With m = 10, t = 2: jp = 13 is past the 4 indices of the first
        // part, so g = 2 + 9 % 8 = 3 and q = 9 / 8 = 1.
        if (jp < 2 * t) {
            g = jp % t;
            q = jp / t;
        } else {
            g = t + (jp - 2 * t) % (4 * t);
            q = (jp - 2 * t) / (4 * t);
        }
    } else if (e == 7) {
        const uint32_t t = m / 7;
        // Here the parts are t, 2t and 4t groups, starting at groups 0, t and 3t and at indices 0,
        // 2t and 6t. The counts in part_groups must follow the same split.
        if (jp < 2 * t) {
            g = jp % t;
            q = jp / t;
        } else if (jp < 6 * t) {
            g = t + (jp - 2 * t) % (2 * t);
            q = (jp - 2 * t) / (2 * t);
        } else {
            g = 3 * t + (jp - 6 * t) % (4 * t);
            q = (jp - 6 * t) / (4 * t);
        }
    } else {
        g = jp % m;
        q = jp / m;
    }
}

void word_place(uint32_t n_len, uint32_t i, uint32_t& g, uint32_t& hi, uint32_t& b0,
                uint32_t& q) {
    // Word i is taken apart into half of the number (hi), parity (b0) and index of its word pair,
    // which then gives group and q. Both offset functions build on these four values and differ
    // just in how they order b0 and q.
    const uint32_t h = n_len / 2;
    hi = i >= h ? 1 : 0;
    const uint32_t j = i - hi * h;
    b0 = j % 2;
    split_groups(n_len / 8, j / 2, g, q);
}

// e^(2 pi i x / len), exact where the angle is a multiple of an eighth turn.
void root(long x, long len, double& c, double& s) {
    // The remainder of a negative x is negative, so it is lifted into 0..len-1 before it selects a
    // table entry. Callers may therefore pass exponents beyond len.
    x %= len;
    if (x < 0) x += len;
    if ((8 * x) % len == 0) {
        static const double h = std::sqrt(0.5);
        static const double cs[8][2] = {{1, 0}, {h, h},   {0, 1},  {-h, h},
                                        {-1, 0}, {-h, -h}, {0, -1}, {h, -h}};
        const long o = 8 * x / len;
        c = cs[o][0];
        s = cs[o][1];
        return;
    }
    const long double a = 2.0L * 3.14159265358979323846264338327950288L *
                          static_cast<long double>(x) / static_cast<long double>(len);
    c = static_cast<double>(cosl(a));
    s = static_cast<double>(sinl(a));
}

// (1 + w^2k) / 4 = cos(a) (cos(a) + i sin(a)) / 2 with w^k = e^(i a): the
// factor of the square's shortcut for frequency k.
void square_factor(long k, long len, double& re, double& im) {
    const long double a = 2.0L * 3.14159265358979323846264338327950288L *
                          static_cast<long double>(k % len) / static_cast<long double>(len);
    const long double c = cosl(a), s = sinl(a);
    re = static_cast<double>(c * c * 0.5L);
    im = static_cast<double>(c * s * 0.5L);
}

// The same for frequencies k0 and k1 of a pair, as {re0, re1, im0, im1}.
void push_square_factor(std::vector<double>& v, long k0, long k1, long len) {
    // Real parts of both lanes come first, then the imaginary parts, the same order as
    // push_root(), so one 16-byte load yields the same part for two neighbouring elements.
    double re0, im0, re1, im1;
    square_factor(k0, len, re0, im0);
    square_factor(k1, len, re1, im1);
    v.insert(v.end(), {re0, re1, im0, im1});
}

void push_root(std::vector<double>& v, long x0, long x1, long len) {
    double c0, s0, c1, s1;
    root(x0, len, c0, s0);
    root(x1, len, c1, s1);
    v.insert(v.end(), {c0, c1, s0, s1});
}

std::unique_ptr<Plan> build(int n, bool ac) {
    auto pl = std::make_unique<Plan>();
    Plan& P = *pl;
    P.n = n;
    P.ac = ac;
    P.m = n / 2;
    // Dividing out the twos leaves the odd factor 1, 3, 5 or 7; a result of 1 may still be raised
    // to 2 or 4 below.
    P.r = P.m;
    while (P.r % 2 == 0) P.r /= 2;
    // A power of two with an odd number of bits after the first radix 4
    // takes its radix-2 level into the first pass too.
    // (with an even number, a second radix 4 joins when levels remain).
    if (P.r == 1) {
        // b is log2(m / 4). For n = 64, m / 4 = 8 gives b = 3, so r = 2, p = 8, t = 4; for n =
        // 128, b = 4 and m = 64, so r = 4, p = 16, t = 4; n = 32 keeps r = 1. What remains for t
        // is thus a power of four.
        int b = 0;
        while ((1 << b) < P.m / 4) ++b;
        if (b % 2) P.r = 2;
        else if (P.m >= 64) P.r = 4;
    }
    P.p = 4 * P.r;
    P.t = P.m / P.p;
    // A unit holds two neighbouring elements and tau runs to t / 2, so t = 1 would leave no unit
    // at all.
    assert(P.t >= 2);
    P.w = ac ? 2 : 4;
    // A run of w blocks spans w * t / 2 units over all tau, which is 2t or t. With this step
    // consecutive runs follow each other without gap or overlap.
    P.s = ac ? P.t : 2 * P.t;

    // Normalisation parts.
    uint32_t e = n / 8;
    while (e > 8) e /= 2;
    // These counts repeat the split of split_groups(), with n / 40 being m / 5 and n / 56 being m
    // / 7 for its m = n / 8 groups. Changing one without the other would misplace words.
    if (e == 5) {
        P.parts = 2;
        P.part_groups[0] = n / 40;
        P.part_groups[1] = 4 * (n / 40);
    } else if (e == 7) {
        P.parts = 3;
        P.part_groups[0] = n / 56;
        P.part_groups[1] = 2 * (n / 56);
        P.part_groups[2] = 4 * (n / 56);
    } else {
        P.parts = 1;
        P.part_groups[0] = n / 8;
    }

    const int t = P.t;
    P.runs = P.p / P.w;
    for (int k = 0; k < P.runs; ++k) P.run_off[k] = 4 * P.s * k;
    for (int b = 0; b < P.p; ++b) P.blk_off[b] = P.unit_off(0, b);
    for (int c = 0; c < P.p; ++c) {
        // Value c of the closed set at tau = 0 is element t * c. That element starts at word t * c
        // in the all-complex view but at word 2 * t * c in the real view, where an element uses
        // two consecutive words.
        const uint32_t word = ac ? static_cast<uint32_t>(t * c) : static_cast<uint32_t>(2 * t * c);
        P.in_off[c] = static_cast<int32_t>(stored_offset(n, word) / 8);
        P.out_off[c] = static_cast<int32_t>(working_offset(n, word) / 8);
    }
    const InPairs pairs = in_pairs(P.r, ac);
    for (int i = 0; i < P.p / 2; ++i) {
        // The in_pairs() table is fixed per r, while the offsets come from the layout; this ties
        // the two together, with c on an even double and its partner right after it.
        assert(P.in_off[pairs.v[i][1]] == P.in_off[pairs.v[i][0]] + 1);
        assert(P.in_off[pairs.v[i][0]] % 2 == 0);
    }
    (void)pairs;
    if (ac) {
        // The steps follow from stored_offset() and working_offset(). In the all-complex view the
        // next element is the next word, the imaginary part lies in the upper half (+4), and the
        // next tau is the next group (+8).
        P.in_lane = 2, P.in_im = 4, P.in_tau = 8;
        P.out_lane = 1, P.out_im = 4, P.out_tau = 8;
    } else {
        // In the real view the next element is the next word pair, hence the next group (+8), and
        // a tau step of two elements is 16. The imaginary part is the odd word, +2 when stored and
        // +1 in the working layout.
        P.in_lane = 8, P.in_im = 2, P.in_tau = 16;
        P.out_lane = 8, P.out_im = 1, P.out_tau = 16;
    }
    for (int i = 0; i < 7; ++i) P.word_work[i] = static_cast<int32_t>(working_offset(n, i) / 8);

    // First pass twiddles per tau: premultipliers (all-complex), then for an
    // odd second radix, or 2, the outputs' twiddles w^(g k), k = 1..p-1 (the
    // p-point DFT itself is prime-factor or radix 8, without table twiddles);
    // otherwise the radix-4 level on distance m/4 and the second level on
    // distance t.
    const int r = P.r, m = P.m;
    const bool pfa = (r % 2 == 1 && r > 1) || r == 2;
    for (int tau = 0; tau < t / 2; ++tau) {
        const long g0 = 2 * tau, g1 = 2 * tau + 1;
        // Element j is turned by e^(2 pi i j / 2n), which changes the negacyclic product of n
        // words into a cyclic one of m complex values. These p entries precede the other twiddles
        // of the same tau.
        if (ac)
            for (int c = 0; c < P.p; ++c) push_root(P.first_tw, g0 + t * c, g1 + t * c, 2L * n);
        if (pfa) {
            for (int k = 1; k < P.p; ++k) push_root(P.first_tw, g0 * k, g1 * k, m);
            continue;
        }
        for (int cr = 0; cr < r; ++cr)
            for (int s4 = 1; s4 < 4; ++s4)
                push_root(P.first_tw, (g0 + t * cr) * s4, (g1 + t * cr) * s4, m);
        for (int sr = 1; sr < r; ++sr) push_root(P.first_tw, g0 * sr, g1 * sr, m / 4);
    }
    // This must equal the number of push_root() calls per tau above. For r = 4 the radix-4 level
    // gives 12 and the second level 3; for r = 1 the second level adds nothing.
    P.first_tw_per_tau = (ac ? P.p : 0) + (pfa ? P.p - 1 : 3 * r + (r - 1));

    // Power-of-two levels: the last one (distance 1) radix 4, or 2 when one
    // bit is all there is; before it as many radix-8 levels as the bits
    // allow (fewer sweeps, fewer twiddles), filled up with radix 4 or 2.
    int bits = 0;
    while ((1 << bits) < t) ++bits;
    std::vector<int> radices;
    if (bits == 1) {
        radices = {2};
    } else {
        // The closing radix 4 takes two bits. t = 256 leaves 6 bits and gives 8, 8, 4; t = 128
        // leaves 5 and gives 8, 4, 4; t = 64 leaves 4, where 8 * 2 is replaced by 4 * 4, giving 4,
        // 4, 4; t = 8 gives 2, 4.
        const int rest = bits - 2, eights = rest / 3;
        if (rest % 3 == 0) radices.assign(eights, 8);
        else if (rest % 3 == 2) radices.assign(eights, 8), radices.push_back(4);
        else if (eights > 0) radices.assign(eights - 1, 8), radices.push_back(4), radices.push_back(4);
        else radices.push_back(2);
        radices.push_back(4);
    }
    int len = t;
    for (size_t i = 0; i + 1 < radices.size(); ++i) {
        Stage st;
        st.radix = radices[i];
        st.dist = len / st.radix;
        // Elements go in pairs, which works because a radix 4 still follows, so dist is a multiple
        // of 4.
        for (int j = 0; j < st.dist; j += 2)
            for (int s = 1; s < st.radix; ++s) push_root(st.tw, long(j) * s, long(j + 1) * s, len);
        P.stages.push_back(std::move(st));
        len /= radices[i];
    }
    P.last_radix = radices.back();
    assert(len == P.last_radix);

    // Real input makes frequencies k and m - k depend on each other in the pointwise step, so
    // their places must be matched up. The all-complex plan leaves these tables empty.
    if (!ac) {
        // Frequency of every position: k = b + p * k2(position in t).
        auto k2_of = [&](int pos) {
            int l = t, k2 = 0, mult = 1;
            for (int rad : radices) {
                const int d = l / rad;
                // The levels leave their output in digit-reversed order, so the leading digit of
                // the position is the lowest digit of the frequency. With radices 2, 4 and
                // position 5: digit 1 adds 1, then digit 1 adds 2, giving 3.
                k2 += (pos / d) * mult;
                pos %= d;
                mult *= rad;
                l = d;
            }
            return k2;
        };
        std::vector<int> pos_b(m), pos_p(m);
        auto freq = [&](int b, int pos) { return b + P.p * k2_of(pos); };
        for (int b = 0; b < P.p; ++b)
            for (int pos = 0; pos < t; ++pos) {
                const int k = freq(b, pos);
                pos_b[k] = b;
                pos_p[k] = pos;
            }
        auto off_of = [&](int b, int pos) { return P.unit_off(pos / 2, b) + pos % 2; };
        for (int b = 0; b < P.p; ++b)
            for (int tau = 0; tau < t / 2; ++tau) {
                const int k0 = freq(b, 2 * tau), k1 = freq(b, 2 * tau + 1);
                // The outer remainder sends frequency 0 to itself instead of to m, which would lie
                // outside the inverse tables.
                const int q0 = (m - k0) % m, q1 = (m - k1) % m;
                const int b0 = pos_b[q0], p0 = pos_p[q0], b1 = pos_b[q1], p1 = pos_p[q1];
                const int offa = P.unit_off(tau, b);
                // Both mirror frequencies must share one unit with the lanes swapped, so that a
                // single shuffle lines them up; otherwise each lane is handled as a scalar pair.
                if (b0 == b1 && p1 % 2 == 0 && p0 == p1 + 1) {
                    const int offb = P.unit_off(p1 / 2, b0);
                    // The pair turns up again from its other unit, so just the lower offset
                    // records it. Equality keeps a unit that mirrors onto itself.
                    if (offa <= offb) {
                        P.pair_off.push_back(offa);
                        P.pair_off.push_back(offb);
                        push_root(P.pair_tw, k0, k1, n);
                        push_square_factor(P.pair_sq, k0, k1, n);
                    }
                    continue;
                }
                for (int lane = 0; lane < 2; ++lane) {
                    const int k = lane ? k1 : k0;
                    const int q = lane ? q1 : q0;
                    const int oa = offa + lane, ob = off_of(pos_b[q], pos_p[q]);
                    // Frequency 0 is left to dc_off. The frequency m / 2 is its own mirror and
                    // stays in, with a equal to b.
                    if (k == 0 || oa > ob) continue;
                    ScalarPair sp;
                    sp.a = oa;
                    sp.b = ob;
                    root(k, n, sp.c, sp.s);
                    square_factor(k, n, sp.fr, sp.fi);
                    P.scalar_pairs.push_back(sp);
                }
            }
        P.dc_off = off_of(pos_b[0], pos_p[0]);
        if (P.last_radix == 2)
            for (int tau = 0; tau < t / 2; ++tau)
                for (int b = 0; b < P.p; ++b) {
                    const int o = P.unit_off(tau, b);
                    if (std::find(P.pair_off.begin(), P.pair_off.end(), o) == P.pair_off.end())
                        P.rest_units.push_back(o);
                }

        if (P.last_radix == 4) {
            P.quads = true;
            std::vector<int> rest_pos;
            for (int b = 0; b < P.p; ++b)
                for (int v = 0; v < t / 4; ++v) {
                    int bb = -1, vv = -1;
                    bool ok = true;
                    for (int i = 0; i < 4; ++i) {
                        // A quad holds frequencies K + i * m / 4 with K < m / 4, and for K > 0
                        // their mirrors are (m / 4 - K) + (3 - i) * m / 4: another quad read
                        // backwards. With m = 16, K = 1 has 1, 5, 9, 13 and mirrors 15, 11, 7, 3.
                        // K = 0 does not fit and goes to rest_quads.
                        const int q = (m - freq(b, 4 * v + i)) % m;
                        const int pb = pos_b[q], pp = pos_p[q];
                        if (i == 0) {
                            bb = pb;
                            vv = (pp - 3) / 4;
                            if (pp < 3) ok = false;
                        }
                        if (pb != bb || pp != 4 * vv + 3 - i) ok = false;
                    }
                    const int oa = P.unit_off(2 * v, b);
                    if (!ok) {
                        P.rest_quads.push_back(oa);
                        for (int i = 0; i < 4; ++i) rest_pos.push_back(off_of(b, 4 * v + i));
                        continue;
                    }
                    const int ob = P.unit_off(2 * vv, bb);
                    if (oa > ob) continue;
                    P.quad_off.push_back(oa);
                    P.quad_off.push_back(ob);
                    push_root(P.quad_tw, freq(b, 4 * v), freq(b, 4 * v + 1), n);
                    push_root(P.quad_tw, freq(b, 4 * v + 2), freq(b, 4 * v + 3), n);
                    push_square_factor(P.quad_sq, freq(b, 4 * v), freq(b, 4 * v + 1), n);
                    push_square_factor(P.quad_sq, freq(b, 4 * v + 2), freq(b, 4 * v + 3), n);
                }
            // Every scalar pair must lie in the rest quads, and no vector pair.
            auto in_rest = [&](int off) {
                for (int o : rest_pos)
                    if (o == off) return true;
                return false;
            };
            // The quad path is offered just when the leftover quads are covered by the scalar
            // pairs and the zero frequency alone. A vector pair reaching into them, or a scalar
            // pair outside, switches it off.
            for (const ScalarPair& sp : P.scalar_pairs)
                if (!in_rest(sp.a) || !in_rest(sp.b)) P.quads = false;
            for (size_t i = 0; i < P.pair_off.size(); ++i)
                if (in_rest(P.pair_off[i])) P.quads = false;
            if (!in_rest(P.dc_off)) P.quads = false;
        }
    }
    return pl;
}

}  // namespace

// Within a group, q picks the lane, so a 16-byte pair joins words far apart: for n = 32, words 0
// and 8 are at bytes 0 and 8.
uint32_t stored_offset(uint32_t n_len, uint32_t i) {
    uint32_t g, hi, b0, q;
    word_place(n_len, i, g, hi, b0, q);
    return 8 * (8 * g + 4 * hi + 2 * b0 + q);
}

// With b0 as the lane, consecutive words become neighbours: for n = 32, word 1 is at byte 8 and
// word 8 at byte 16.
uint32_t working_offset(uint32_t n_len, uint32_t i) {
    uint32_t g, hi, b0, q;
    word_place(n_len, i, g, hi, b0, q);
    return 8 * (8 * g + 4 * hi + 2 * q + b0);
}

const Plan& plan_for(int n, bool ac) {
    // Built once per length; the kernels look their plan up only here.
    static std::mutex mu;
    // Plans are held by pointer and not erased here, so a returned reference stays valid while
    // other lengths are added.
    static std::map<int, std::unique_ptr<Plan>> plans[2];
    // The lock is held through build(), so threads asking for the same new length at once get one
    // plan, and the later ones wait for it.
    std::lock_guard<std::mutex> lock(mu);
    auto& slot = plans[ac ? 1 : 0][n];
    if (!slot) slot = build(n, ac);
    return *slot;
}

}  // namespace sse2op
