// Plan of one SSE2 one-pass length: where the words lie (stored layout and
// the working layout handed to the normalisation), how the transform is cut
// into passes, and its twiddle tables. Shared by the transform, the
// normalisation variants and the tests.
//
// The number is viewed as M = N/2 complex values. A pass-1 "closed set" of
// P = 4r values (r = 1, 3, 5, 7 the odd factor) always lies in a fixed set of
// groups, so the first pass works in place on it; what it leaves is P blocks
// of a power-of-two transform of length t = M/P, two neighbouring elements per
// 32-byte unit (re pair, im pair), all P blocks sharing the twiddles.
//
//   unit(tau, b) = W*tau + S*(b / W) + b % W      (in 32-byte units)
//
//   2^N-c (real):  z_j = word 2j + i*word 2j+1,  W = 4, S = 2t
//   all-complex:   e_j = word j + i*word j+N/2, W = 2, S = t
#pragma once

#include <cstdint>
#include <vector>

namespace sse2op {

// Byte offset of word i in the stored layout of an SSE2 one-pass number.
uint32_t stored_offset(uint32_t n_len, uint32_t i);
// Byte offset of word i in the working layout (pairs of consecutive words).
uint32_t working_offset(uint32_t n_len, uint32_t i);

// Values c, c' of a closed set that share 16-byte pairs of the stored
// layout (c' one double after c); the same for every length of a kind.
struct InPairs {
    int8_t v[14][2];
};
constexpr InPairs in_pairs(int r, bool ac) {
    if (ac) {
        if (r == 1) return {{{0, 2}, {1, 3}}};
        if (r == 2) return {{{0, 4}, {1, 5}, {2, 6}, {3, 7}}};
        if (r == 4) return {{{0, 8}, {1, 9}, {2, 10}, {3, 11}, {4, 12}, {5, 13}, {6, 14}, {7, 15}}};
        return {{{0, 6}, {1, 7}, {2, 8}, {3, 9}, {4, 10}, {5, 11}}};
    }
    if (r == 1) return {{{0, 1}, {2, 3}}};
    if (r == 2) return {{{0, 2}, {1, 3}, {4, 6}, {5, 7}}};
    if (r == 4) return {{{0, 4}, {1, 5}, {2, 6}, {3, 7}, {8, 12}, {9, 13}, {10, 14}, {11, 15}}};
    if (r == 3) return {{{0, 3}, {1, 4}, {2, 5}, {6, 9}, {7, 10}, {8, 11}}};
    if (r == 5)
        return {{{0, 1}, {2, 6}, {3, 7}, {4, 8}, {5, 9}, {10, 11}, {12, 16}, {13, 17}, {14, 18},
                 {15, 19}}};
    return {{{0, 1}, {2, 4}, {3, 5}, {6, 10}, {7, 11}, {8, 12}, {9, 13}, {14, 15}, {16, 18},
             {17, 19}, {20, 24}, {21, 25}, {22, 26}, {23, 27}}};
}

// One radix-8, 4 or 2 level of the power-of-two part (distance >= 2).
struct Stage {
    int radix;
    int dist;                 // in elements
    std::vector<double> tw;   // per element pair: radix-1 twiddles of 4 doubles
};

// Two positions of the real spectrum whose frequencies are k and M-k.
struct ScalarPair {
    int32_t a, b;   // double offsets of the re parts (im at +2)
    double c, s;    // omega_N^k of position a
    double fr, fi;  // (1 + omega_N^2k) / 4, the square's factor
};

struct Plan {
    int n = 0;        // FFT length in doubles
    bool ac = false;  // all-complex (negacyclic) transform
    int m = 0;        // complex values
    int r = 1;        // second radix of the first pass: the odd factor, or 2
    int p = 4;        // values per closed set
    int t = 0;        // power-of-two length, t = m / p
    int w = 4, s = 0; // super-unit runs
    int parts = 1;    // normalisation parts (1, 2 or 3)
    int part_groups[3] = {0, 0, 0};

    // First pass: double offsets of value c of the closed set at tau = 0.
    int32_t in_off[28];
    int32_t out_off[28];
    int in_lane, in_im, in_tau;     // stored layout steps (doubles)
    int out_lane, out_im, out_tau;  // working layout steps
    std::vector<double> first_tw;   // per tau: twiddles (and premultipliers)
    int first_tw_per_tau = 0;       // entries of 4 doubles

    std::vector<Stage> stages;      // distance >= 2, forward order
    int last_radix = 4;             // the distance-1 level

    // Real spectrum pairs: vector unit pairs (a, b lanes swapped) with the
    // twiddles of a's lanes, and the few positions handled one by one.
    std::vector<int32_t> pair_off;  // a0, b0, a1, b1, ...
    std::vector<double> pair_tw;    // per pair: c0, c1, s0, s1
    std::vector<double> pair_sq;    // per pair: (1 + w^2k) / 4 as re0, re1, im0, im1
    std::vector<ScalarPair> scalar_pairs;
    int32_t dc_off = 0;             // zero frequency (and Nyquist)
    std::vector<int32_t> rest_units;  // last level radix 2: units in no vector pair

    // The same pairs by quads (two units of one block whose last level is
    // one radix-4 butterfly), so the pointwise step can run the last level
    // too: quad a's units pair with quad b's mirrored; the few quads that
    // do not pair this way (block 0's first) take the scalar pairs.
    bool quads = false;
    std::vector<int32_t> quad_off;  // a, b per quad pair
    std::vector<double> quad_tw;    // per quad pair: 8 doubles
    std::vector<double> quad_sq;    // per quad pair: the square's factors, 8 doubles
    std::vector<int32_t> rest_quads;

    int32_t word_work[7];           // working double offsets of words 0..6
    int runs = 1;                   // runs of w contiguous units per super-unit
    int32_t run_off[28];            // double offset of each run at tau = 0
    int32_t blk_off[28];            // double offset of each block at tau = 0

    // Double offset of element pair (tau, block b).
    int32_t unit_off(int tau, int b) const { return 4 * (w * tau + s * (b / w) + b % w); }
};

// The plan of length n (2^N-c or all-complex), built on first use.
const Plan& plan_for(int n, bool ac);

// Every length of the two tables, in table order.
extern const int real_lengths[31];
extern const int ac_lengths[17];

}  // namespace sse2op
