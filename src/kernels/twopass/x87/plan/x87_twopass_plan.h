// The arithmetic plan of one x87 two-pass set-up, built in long double with
// the set-up's tables and freed with them; pass 1 and pass 2 both read it.
//
// An N-word number is n blocks of Q = 2^levels2 pairs; position p of a
// block is the pair at 16p + 64*floor(p/256) bytes from the block's start,
// and the column of position p is the pair at p of every block.
//
//   2^N-c (real words): word i = p + Q*t (t = 0 .. 2n-1) is word t of
//     column p. Pass 1 takes the 2n-point real DFT of each column, through
//     the n-point complex DFT of z_j = x_2j + i x_2j+1: block k (1 .. n-1)
//     keeps bin k, block 0 the sums of the even and the odd words. Pass 2
//     rotates block k by w_N^(pk) and takes its Q-point DFT (frequencies
//     k + 2n*q); block 0 is the 2Q-point real DFT of its words, its
//     spectrum packed as (X_0, X_Q) and X_1 .. X_(Q-1).
//   all-complex: z_b = (x_b + i x_b+N/2) * e^(i pi b/N), b = p + Q*j; pass
//     1 rotates by the block part e^(i pi Q j/N) and takes the n-point DFT
//     of each column, pass 2 the position part with w_(N/2)^(pk) and the
//     Q-point DFT of block k (frequencies k + n*q).
//
// Forward and inverse together multiply by N/2, which the normalisation's
// weights remove.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/common/x87_arith.h"
#include "kernels/twopass/common/twopass_dft.h"

namespace x87tp {

using C = twopass::Cx<x87::LD>;

// A long double complex value kept exactly as doubles: each part as the
// nearest double and the rest. Loading and storing one costs an add per
// part, far less on the x87 unit than its 80-bit loads and stores, and the
// value comes back bit for bit.
struct Dd {
    double hre, him, lre, lim;
    Dd() = default;
    Dd(C z) { set(z); }
    void set(C z) {
        hre = static_cast<double>(z.re), lre = static_cast<double>(z.re - hre);
        him = static_cast<double>(z.im), lim = static_cast<double>(z.im - him);
    }
    operator C() const { return {static_cast<x87::LD>(hre) + lre, static_cast<x87::LD>(him) + lim}; }
};
// A part at a time, for butterflies that keep few values live.
inline x87::LD re(const Dd* x) { return static_cast<x87::LD>(x->hre) + x->lre; }
inline x87::LD im(const Dd* x) { return static_cast<x87::LD>(x->him) + x->lim; }
inline void split_into(double& hi, double& lo, x87::LD v) {
    hi = static_cast<double>(v);
    asm("" : "+m"(hi));
    lo = static_cast<double>(v - hi);
}
inline void set_re(Dd* x, x87::LD v) { split_into(x->hre, x->lre, v); }
inline void set_im(Dd* x, x87::LD v) { split_into(x->him, x->lim, v); }

// A temporary kept in memory: left alone, the compiler holds its doubles on
// the x87 stack, where they crowd out the live values and these spill at 80
// bits.
template <typename T>
inline void in_memory(T& v) {
    asm("" : "+m"(v));
}
// The constants of pass 1's odd-radix column butterflies, read through
// x87::fresh.
struct OddRoots {
    x87::Ld2 r3;                  // sin(2 pi/3)
    x87::Ld2 r5_m, r5_s1, r5_s2;  // sqrt(5)/4, sin(2 pi/5), sin(4 pi/5)
    x87::Ld2 r7_c[3], r7_s[3];    // cos and sin of 2 pi r/7, r = 1..3
};

struct Plan {
    // Geometry.
    uint32_t n;           // blocks
    uint32_t Q;           // positions per block
    bool real;
    uint32_t stride;      // bytes between blocks
    uint32_t step;        // positions per strip

    // Pass 1: the column DFT and w_4n^m, m < 4n, both read as exact
    // two-double values: col_stage_tw[s] holds stage s's twiddles (those of
    // col.stages[s].tw) in that form.
    twopass::DftPlan<C> col;
    const Dd* col_stage_tw[twopass::MAX_STAGES];
    const Dd* col_tw;
    OddRoots col_roots;

    // Pass 2: w_2Q^k, k <= Q/2, that split the spectrum of block 0's 2Q
    // real words from the Q-point one of its pairs; the rotations w_2N^m as
    // high (m / 256) and low (m mod 256) factors. Its tables are exact
    // two-double values: the hot loops read them with 64-bit loads.
    const Dd* blk0_tw;
    const Dd* rot_hi;
    const Dd* rot_lo;
    // The radix-4 levels of the complex blocks, span Q down to 16: per level
    // and j < span/4 the twiddles w_span^(j m), m = 1, 2, 3, in the order a
    // level reads them; level l starts at level_tw + level_off[l]. Then the
    // rotations of the block being transformed, one per position.
    uint32_t level_count;
    uint32_t level_off[8];
    const Dd* level_tw;
    Dd* block_rot;

    // Work areas: a column and its twin; a block.
    Dd* colbuf;
    Dd* colwork;
    Dd* work;
};

extern Plan plan;

// Byte offset of position p in a block.
inline uint32_t pos_off(uint32_t p) { return 16 * p + 64 * (p / 256); }

// w_2N^m for m < 2N (pass 2's rotations all are: 2pb < N, p(4b+1) < 2N).
inline C rotation(uint32_t m) { return C(plan.rot_hi[m / 256]) * C(plan.rot_lo[m % 256]); }

// Bytes the plan of the current set-up needs (0 when the record cannot run),
// and its building into mem.
size_t plan_bytes();
void plan_build(char* mem);

}  // namespace x87tp
