// The constant block of one FFT set-up: rounding and carry constants per
// word size, k split into parts, and the radix-3, -5 and -7 butterfly
// constants, each the correctly rounded double of its formula. The record
// loader copies it into the kernels' constant areas.
#pragma once

#include <cstddef>
#include <cstdint>

struct FftConstantBlock {
    double neg_c;               // -c
    float round_x87;            // 3*2^62
    float round2_x87;           // 3*2^62 * 2^(b+1)
    double round_sse2;          // 3*2^51
    double round2_sse2;         // 3*2^51 * 2^(b+1)
    double sqrt_half;
    double two_over_n;
    double half_n_over_k;       // N/2/k; N/2 zero-padded
    double k_high;
    double k_low;
    double k_top;
    double k_mid;
    // Four pairs indexed by word-flag byte / 16: both little, first big,
    // second big, both big; first word's value then second's.
    double carry_recip[8];
    double round_by_size[8];
    double neg_round_by_size[8];
    double radix5[8];
    double radix3[3];
    double radix7[9];
};
static_assert(sizeof(FftConstantBlock) == 440);
static_assert(offsetof(FftConstantBlock, round_sse2) == 16);
static_assert(offsetof(FftConstantBlock, carry_recip) == 88);
static_assert(offsetof(FftConstantBlock, radix5) == 280);
static_assert(offsetof(FftConstantBlock, radix7) == 368);

// Fills every field for modulus k*2^n+c, FFT length n_len and b bits per
// word; sse2 is cpu_flags & 0x10.
void fft_build_constants(double k, int32_t c, int32_t sse2, int32_t zero_padded,
                         uint32_t n_len, int32_t b, FftConstantBlock* block);
