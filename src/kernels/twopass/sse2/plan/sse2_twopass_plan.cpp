// Building the plan: geometry from the selected record, every twiddle from
// double-double angles, all of it in one block the set-up owns.
#include "kernels/twopass/sse2/plan/sse2_twopass_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "fft/fft_dispatch.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/common/twopass_tables.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"

namespace sse2tp {

Plan plan;

namespace {

using twopass::Arena;
using twopass::cis;

// A broadcast twiddle {c, c, s, s}.
void put_bcast(double* p, uint64_t num, uint64_t den) {
    double c, s;
    cis(num, den, &c, &s);
    p[0] = p[1] = c;
    p[2] = p[3] = s;
}
// A twiddle with its own angle per lane {c0, c1, s0, s1}.
void put_lanes(double* p, uint64_t n0, uint64_t n1, uint64_t den) {
    cis(n0, den, &p[0], &p[2]);
    cis(n1, den, &p[1], &p[3]);
}

// Block and block half of word row d under the record's sections.
void row_place(uint32_t d, uint32_t sections, uint32_t* f, uint32_t* q) {
    uint32_t b = 0;
    for (int s = 0; s < 3; ++s) {
        const uint32_t m = (sections >> (11 * s)) & 0x7FF;
        if (m == 0) break;
        if (d < 2 * b + 2 * m) {
            const uint32_t t = d - 2 * b;
            *q = t >= m ? 1 : 0;
            *f = b + t - *q * m;
            return;
        }
        b += m;
    }
    throw std::logic_error("two-pass sections do not cover the word rows");
}

// Stockham stages of the given radices with their twiddle tables.
uint32_t build_stages(Arena& a, const uint32_t* radices, uint32_t count, Stage* stages) {
    uint32_t span = 1;
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t p = radices[s];
        double* tw = a.take<double>(4ull * span * (p - 1));
        if (a.base)
            for (uint32_t k = 0; k < span; ++k)
                for (uint32_t r = 1; r < p; ++r)
                    put_bcast(tw + 4 * (k * (p - 1) + r - 1), uint64_t{r} * k, uint64_t{span} * p);
        stages[s] = {p, span, tw};
        span *= p;
    }
    return count;
}

void build(Arena& a) {
    const DispatchRecord& rec = *selected_record;
    Plan& P = plan;
    P.n = rec.block_count;
    P.levels2 = rec.levels2;
    P.real = fft_c < 0 || zero_padded;
    P.cols = 1u << (P.levels2 - 1);
    P.stride = static_cast<uint32_t>((1u << (P.levels2 - 8)) * 8320 +
                                     static_cast<int32_t>(rec.packed_group_counts) - 1);
    P.clm = rec.flags & RECORD_CLM_MASK;
    const uint32_t n = P.n;
    P.R = P.real ? 4 * n : 2 * n;
    P.Q = P.real ? P.cols / 2 : P.cols;
    P.slots = P.real ? 4 : 2;
    P.unit_cols = P.real ? 2 : 1;
    P.im_off = P.real ? 64 : 32;
    P.point_bytes = P.real ? 128 : 64;
    const uint32_t R = P.R, Q = P.Q;
    const uint64_t M = static_cast<uint64_t>(fft_length) / 2;

    // Pass-1 points.
    uint32_t* in_off = a.take<uint32_t>(R);
    uint32_t* out_off = a.take<uint32_t>(R);
    if (a.base) {
        for (uint32_t r = 0; r < R; ++r) {
            const uint32_t h = P.real ? r / (2 * n) : 0, d = P.real ? r % (2 * n) : r;
            uint32_t f, q;
            row_place(d, rec.level_loop_count2, &f, &q);
            in_off[r] = f * P.stride + 16 * (2 * h + q);
        }
        for (uint32_t k = 0; k < R; ++k) {
            uint32_t b, p;
            if (!P.real) {
                b = k % n, p = k / n;
            } else if (k == 0 || k == n || k == 2 * n || k == 3 * n) {
                b = 0, p = k == 0 ? 0 : k == 2 * n ? 1 : k == n ? 2 : 3;
            } else if (k < n) {
                b = k, p = 0;
            } else if (k > 3 * n) {
                b = 4 * n - k, p = 1;
            } else if (k < 2 * n) {
                b = k - n, p = 2;
            } else {
                b = 3 * n - k, p = 3;
            }
            out_off[k] = b * P.stride + 16 * p;
        }
    }
    P.in_off = in_off;
    P.out_off = out_off;
    P.scratch_off = nullptr;
    if (rec.scratch_bytes != 0) {
        uint32_t* so = a.take<uint32_t>(R);
        if (a.base)
            for (uint32_t r = 0; r < R; ++r) {
                const uint32_t f = in_off[r] / P.stride, rest = in_off[r] % P.stride;
                so[r] = f * P.clm * 64 + (f / 8) * 128 + rest;
            }
        P.scratch_off = so;
    }

    uint32_t radices[16], radices8[16];
    P.stage_count = build_stages(a, radices, factor_fours(R, radices), P.stages);
    const uint32_t count8 = factor_eights(R, radices8);
    // Eights only up to 64K words: there pass 1 is a large share of a
    // squaring; beyond, they cost more round-off margin (at the limit of
    // 80K, 128K and every longer length) than their speed buys. Pass 1
    // fuses its first and last stage with its memory walks: it needs two.
    const bool eights = fft_length <= 65536 && count8 >= 2;
    if (!eights || (count8 == P.stage_count && std::equal(radices, radices + count8, radices8)))
        std::copy(P.stages, P.stages + P.stage_count, P.stages8), P.stage8_count = P.stage_count;
    else
        P.stage8_count = build_stages(a, radices8, count8, P.stages8);
    double* lane_tw = a.take<double>(4ull * R);
    if (a.base)
        for (uint32_t k = 0; k < R; ++k) {
            double c, s;
            cis(k, 2ull * R, &c, &s);
            double* t = lane_tw + 4 * k;
            t[0] = 1.0, t[1] = c, t[2] = 0.0, t[3] = s;
        }
    P.lane_tw = lane_tw;
    P.ac_tw = nullptr;
    if (!P.real) {
        double* t = a.take<double>(4ull * R);
        if (a.base)
            for (uint32_t r = 0; r < R; ++r)
                put_lanes(t + 4 * r, uint64_t{P.cols} * (2 * r), uint64_t{P.cols} * (2 * r + 1),
                          2ull * static_cast<uint64_t>(fft_length));
        P.ac_tw = t;
    }

    // Pass-2 levels: radix 4 from the top, a radix 2 last when needed.
    P.level_count = 0;
    for (uint32_t sp = Q; sp >= 2;) {
        const uint32_t radix = sp >= 4 ? 4 : sp;
        const uint32_t q = sp / radix;
        double* tw = a.take<double>(4ull * (radix - 1) * q);
        if (a.base)
            for (uint32_t j = 0; j < q; ++j)
                for (uint32_t m = 1; m < radix; ++m)
                    put_bcast(tw + 4 * ((radix - 1) * j + m - 1), uint64_t{j} * m, sp);
        P.level_span[P.level_count] = sp;
        P.level_radix[P.level_count] = radix;
        P.level_tw[P.level_count] = tw;
        ++P.level_count;
        sp = q;
    }
    uint32_t* digrev = a.take<uint32_t>(Q);
    uint32_t* pos_of = a.take<uint32_t>(Q);
    double* pos_tw = a.take<double>(4ull * Q);
    if (a.base) {
        for (uint32_t pos = 0; pos < Q; ++pos) {
            // Position digits from the top level down; the frequency takes
            // them from the bottom up.
            uint32_t rest = pos, size = Q, k = 0, mul = 1;
            for (uint32_t l = 0; l < P.level_count; ++l) {
                const uint32_t r = P.level_radix[l];
                size /= r;
                const uint32_t digit = rest / size;
                rest %= size;
                k += digit * mul;
                mul *= r;
            }
            digrev[pos] = k;
            pos_of[k] = pos;
            put_bcast(pos_tw + 4 * pos, k, Q);
        }
    }
    P.digrev = digrev;
    P.pos_of = pos_of;
    P.pos_tw = pos_tw;

    // Premultipliers w^(i * e) of each block's slots, as high * low factors.
    P.pre_lo = Q < 64 ? Q : 64;
    const uint32_t hi = Q / P.pre_lo;
    P.pre_per_slot = hi + P.pre_lo;
    double* pre = a.take<double>(4ull * n * P.slots * P.pre_per_slot);
    double* slot_tw = a.take<double>(4ull * n * P.slots);
    if (a.base) {
        // The k of each slot, from the output offsets.
        std::vector<uint32_t> slot_k(static_cast<size_t>(n) * P.slots);
        for (uint32_t kk = 0; kk < R; ++kk) slot_k[out_off[kk] / P.stride * P.slots + out_off[kk] % P.stride / 16] = kk;
        for (uint32_t b = 0; b < n; ++b)
            for (uint32_t s = 0; s < P.slots; ++s) {
                const uint32_t k = slot_k[b * P.slots + s];
                const uint64_t k1[2] = {k, k + R};
                uint64_t e[2], den;
                if (P.real) {
                    e[0] = k1[0], e[1] = k1[1], den = M;
                } else {
                    e[0] = 1 + 4 * k1[0], e[1] = 1 + 4 * k1[1], den = 4 * M;
                }
                double* t = pre + 4ull * (b * P.slots + s) * P.pre_per_slot;
                for (uint32_t i = 0; i < hi; ++i)
                    put_lanes(t + 4 * i, e[0] * i * P.pre_lo % den, e[1] * i * P.pre_lo % den, den);
                for (uint32_t i = 0; i < P.pre_lo; ++i)
                    put_lanes(t + 4 * (hi + i), e[0] * i % den, e[1] * i % den, den);
                put_lanes(slot_tw + 4 * (b * P.slots + s), k1[0] % M, k1[1] % M, M);
            }
    }
    P.pre = pre;
    P.slot_tw = slot_tw;
    P.work = a.take<double>(4ull * P.slots * Q);
    P.work2 = a.take<double>(4ull * P.slots * Q);
    P.factors = a.take<double>(4ull * P.slots * Q);
    P.p1buf = a.take<V2>(2ull * R * (P.clm / P.unit_cols));
}

// Why the record's geometry cannot run on this frame, or null. Pass 1 has
// radix-3, 5 and 7 stages only (another odd factor would run as radix 7),
// and word rows reach their blocks through the sections, which follow from
// the leading factor of the block count: 5a as a, 4a; 7a as a, 2a, 4a; else
// one section.
const char* refusal(const DispatchRecord& rec) {
    const uint32_t n = rec.block_count;
    if (n == 0) return "it has no blocks";
    uint32_t odd = n;
    while (odd % 2 == 0) odd /= 2;
    if (odd != 1 && odd != 3 && odd != 5 && odd != 7) return "its block count has an odd factor other than 3, 5 or 7";
    uint32_t lead = n;
    while (lead > 8 && lead % 2 == 0) lead /= 2;
    uint32_t want[3] = {n, 0, 0};
    if (lead == 5) want[0] = n / 5, want[1] = 4 * (n / 5);
    if (lead == 7) want[0] = n / 7, want[1] = 2 * (n / 7), want[2] = 4 * (n / 7);
    const uint32_t fields = rec.level_loop_count2;
    for (int i = 0; i < 3; ++i)
        if (((fields >> (11 * i)) & 0x7FF) != want[i]) return "its sections do not follow its block count";
    return nullptr;
}

}  // namespace

size_t plan_bytes() {
    const DispatchRecord& rec = *selected_record;
    if (const char* why = refusal(rec)) {
        std::fprintf(stderr, "The SSE2 two-pass record of FFT length %u (Levels2 %u, clm %u) cannot run: %s.\n",
                     rec.fft_length, rec.levels2, (rec.flags & RECORD_CLM_MASK) / 2, why);
        return 0;
    }
    // A row group gathered in the scratch area must fit it: rows of
    // kernel_clm groups, 128 pad bytes after every eighth.
    if (rec.scratch_bytes != 0) {
        const uint64_t n = rec.block_count, row = 64ull * (rec.flags & RECORD_CLM_MASK);
        if (n * row + (n - 1) / 8 * 128 > rec.scratch_bytes) return 0;
    }
    Arena a{nullptr};
    Plan saved = plan;
    build(a);
    plan = saved;
    return a.used + 64 + sse2_twopass_split_bytes();
}

// The plan, then the normalisation's split weights.
void plan_build(char* mem) {
    Arena a{mem};
    build(a);
    a.take<char>(0);
    sse2_twopass_split_build(mem + a.used);
}

}  // namespace sse2tp
