// Word-splitting helpers shared by the x87 one-pass normalisation variants
// and family operations.
#pragma once

#include <cmath>
#include <cstdint>

#include "fft/fft_setup.h"
#include "kernels/onepass/x87/x87_onepass_fft.h"

namespace x87op {

using x87::rnd;
using x87::split;

// The 16-byte entries (first word, second word) a word-flag byte selects.
inline const double* round_entry(uint8_t f) { return kernel_consts.round_table + f / 8; }
inline const double* round2_entry(uint8_t f) { return kernel_consts.round_table2 + f / 8; }
inline const double* recip_entry(uint8_t f) { return kernel_consts.carry_recip_table + f / 8; }

// Raises m to the round-off of x (its distance to the nearest integer).
// Inline compare and move: std::fmax on long double is a library call,
// which sends every live value of the loop through memory.
inline void raise_roundoff(LD& m, LD x) {
    const LD e = std::fabs(rnd(x) - x);
    m = e > m ? e : m;
}

// The split of the top carry c (unbiased) when k > 1: the part that k does
// not divide goes into words N-1..N-3; returns the carry that wraps.
LD k_split(double* d, LD c);

}  // namespace x87op
