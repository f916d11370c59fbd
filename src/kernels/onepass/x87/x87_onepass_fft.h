// Transform core of the x87 one-pass family: the plan of one length (first
// level radix, later levels and the sine/cosine table each reads) and the
// forward, pointwise and inverse sweeps, in long double on the x87 unit.
// Shared by the entry operations, the normalisation and the tests.
#pragma once

#include <cstdint>

#include "kernels/common/kernel_ops.h"
#include "kernels/common/x87_arith.h"

namespace x87op {

using x87::BIAS;
using x87::fpu_extended;
using x87::Ld2;
using x87::LD;

using kernels::Op;

// One level after the first: radix 2 or 4, stride in pairs, the number of
// the sine/cosine table it reads (1 = last level), and the real region it
// receives (2^N-c table): size in pairs and its form.
struct Level {
    int radix;
    int stride;
    int table;
    int real_in;
    bool real_odd;  // pair c holds coefficients c and c + real_in
};

struct Plan {
    int n = 0;       // FFT length in doubles
    bool ac = false; // all-complex (negacyclic) table
    int r = 0;       // first-level radix: 8, 6, 5, 7 (2^N-c) or 4, 3
    int s = 0;       // first-level stride: words (2^N-c) or pairs
    int nlev = 0;
    Level lv[6];
};

// The plan of length n of either table (all plans are built on first use).
const Plan& plan_for(int n, bool ac);

// Runs operation op on the parameter block's operands; the square and the
// multiplies leave the raw inverse output in DEST (no normalisation).
void transform(const Plan& p, Op op);

// Double index of word j in an x87 one-pass number of length n.
inline int word_index(int n, int j) { return j < n / 2 ? 2 * j : 2 * (j - n / 2) + 1; }

extern const int real_lengths[29];
extern const int ac_lengths[15];

}  // namespace x87op
