// The arithmetic plan of one SSE2 two-pass set-up, built with the set-up's
// tables and freed with them.
//
// The N words are M = N/2 complex values z_j, transformed as M = P * Q:
// pass 1 takes a length-P DFT across the blocks for each column unit of a
// row group, pass 2 a length-Q DFT inside each block. Two lanes of a pair
// are two independent columns of the DFT over the blocks, joined by one
// radix-2 step across the lanes at the end of pass 1.
//
//   2^N-c (real words): z_j = x_2j + i x_2j+1, the two columns of a column
//     pair; pass 1 over (half, word row, lane): P = 8n; Q = cols/2. The
//     real spectrum's pairs k, M-k meet in one block: slot k and 4n-k.
//   all-complex: z_j = (x_j + i x_j+N/2) * zeta^j, zeta^(N/2) = i; pass 1
//     over (word row, lane): P = 4n; Q = cols.
//
// Every DFT has the positive exponent and no scaling; forward and inverse
// together multiply by M, which the normalisation's weights remove.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/common/sse2_arith.h"

namespace sse2tp {

using sse2op::V2;

// One stage of the pass-1 DFT (Stockham, natural order in and out).
struct Stage {
    uint32_t radix;
    uint32_t span;        // product of the radices before this one
    const double* tw;     // (radix-1) twiddles per k < span, {c,c,s,s} each
};

struct Plan {
    // Geometry.
    uint32_t n;           // blocks
    uint32_t levels2;
    bool real;
    uint32_t cols;        // columns per block
    uint32_t stride;      // bytes between blocks
    uint32_t clm;         // columns per row group
    uint32_t R;           // pass-1 DFT length per lane (P / 2)
    uint32_t Q;           // pass-2 sequence length
    uint32_t slots;       // pair slots per block: 4 real, 2 all-complex
    uint32_t unit_cols;   // columns a pass-1 unit spans: 2 real, 1 all-complex
    uint32_t im_off;      // bytes from a point's real part to its imaginary part
    uint32_t point_bytes; // bytes between pass-2 points (before unit pads)

    // Pass 1.
    const uint32_t* in_off;   // R: byte offset (block, pair) of input point r
    const uint32_t* out_off;  // R: byte offset (block, pair) of output slot k
    const uint32_t* scratch_off;  // R (scratch records): in_off with block f at f*clm*64 + (f/8)*128
    uint32_t stage_count;
    Stage stages[16];
    // The stages pass 1 runs: up to 64K words the same DFT with radix-8
    // stages where they save one (eights, then fours or a two, then the odd
    // factor), the stages above otherwise.
    uint32_t stage8_count;
    Stage stages8[16];
    const double* lane_tw;    // R: {1, c, 0, s} of w_2R^k, the radix-2 across lanes
    const double* ac_tw;      // R (all-complex): zeta^(cols*e), lanes e = 2r, 2r+1

    // Pass 2.
    uint32_t level_count;
    uint32_t level_span[16];      // spans from Q down
    uint32_t level_radix[16];     // 4, then a 2 last
    const double* level_tw[16];   // (radix-1) twiddles {c,c,s,s} per j < span/radix
    const uint32_t* digrev;       // Q: frequency held at position pos
    const uint32_t* pos_of;       // Q: position that holds frequency k
    const double* pos_tw;         // Q: w_Q^digrev(pos), {c,c,s,s}
    uint32_t pre_lo;              // points per low premultiplier run (64 or Q)
    const double* pre;            // per block, per slot: Q/pre_lo high then pre_lo low factors, {c0,c1,s0,s1}
    uint32_t pre_per_slot;
    const double* slot_tw;        // per block, per slot: w_M^k1 of both lanes {c0,c1,s0,s1}
    double* work;                 // one block as slots x Q points (V2)
    double* work2;                // a second operand's block
    double* factors;              // the block's premultipliers as loaded (V2), reused on the way out
    V2* p1buf;                    // pass-1 buffers, 2 x R points
};

extern Plan plan;

// The radices of a length-r DFT: fours, a two, then the odd factor; their
// count. Radix 4 rounds less than radix 8.
constexpr uint32_t factor_fours(uint32_t r, uint32_t* out) {
    uint32_t count = 0;
    uint32_t odd = r;
    while (odd % 2 == 0) odd /= 2;
    uint32_t p2 = r / odd;
    while (p2 >= 4) out[count++] = 4, p2 /= 4;
    if (p2 == 2) out[count++] = 2;
    if (odd > 1) out[count++] = odd;
    return count;
}
// The same with eights where they save a stage: as
// many eights as fit, two fours in place of an eight and a two, then a four
// or a two, then the odd factor; their count.
constexpr uint32_t factor_eights(uint32_t r, uint32_t* out) {
    uint32_t count = 0;
    uint32_t odd = r;
    while (odd % 2 == 0) odd /= 2;
    uint32_t bits = 0;
    for (uint32_t p2 = r / odd; p2 > 1; p2 /= 2) ++bits;
    uint32_t eights = bits / 3, rest = bits % 3;
    if (rest == 1 && eights > 0) --eights, rest = 4;
    for (uint32_t i = 0; i < eights; ++i) out[count++] = 8;
    if (rest == 4) out[count++] = 4, out[count++] = 4;
    if (rest == 2) out[count++] = 4;
    if (rest == 1) out[count++] = 2;
    if (odd > 1) out[count++] = odd;
    return count;
}

// Byte offset of column c of a block, unit pads counted.
inline uint32_t col_off(uint32_t c) { return c * 64 + (c / 128) * 128; }

// Bytes the plan of the current set-up needs (0 when the record cannot run:
// its scratch area cannot hold a row group), and its building into mem.
size_t plan_bytes();
void plan_build(char* mem);

}  // namespace sse2tp
