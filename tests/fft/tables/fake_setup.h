// Puts the set-up globals that the builders and the word access read into
// the state a set-up for one modulus and record would leave, and restores
// them afterwards.
#pragma once

#include <cmath>
#include <cstdint>

#include "cpu/cpu.h"
#include "fft/fft_ddmath.h"
#include "fft/fft_setup.h"

struct FakeSetup {
    uint32_t saved_flags = cpu_flags;
    int32_t saved_len = fft_length, saved_c = fft_c, saved_zp = zero_padded, saved_l2 = levels2,
            saved_clm = record_clm, saved_pad = record_pad_word, saved_bpw_i = bits_per_word,
            saved_rat = rational_fft;
    double saved_bpw = fft_bpw;

    // k*2^n+c on a record of length n_len with levels l2; sse2 picks the layout.
    FakeSetup(double k, uint32_t n, int32_t c, uint32_t n_len, int sse2, uint32_t l2 = 0,
              int32_t clm = 0, int32_t pad = 0, int32_t zp = 0) {
        cpu_flags = sse2 ? (CPU_SSE2 | CPU_PREFETCH) : CPU_PREFETCH;
        fft_length = static_cast<int32_t>(n_len);
        fft_c = c;
        zero_padded = zp;
        levels2 = static_cast<int32_t>(l2);
        record_clm = clm;
        record_pad_word = pad;
        fft_weights_init(zp, k, n, c, n_len);
        fft_bpw = zp ? 2.0 * n / n_len : (std::log(k) / std::log(2.0) + n) / n_len;
        bits_per_word = static_cast<int32_t>(std::floor(fft_bpw));
        rational_fft = (bits_per_word == fft_bpw && c == -1) ? 1 : 0;
    }
    ~FakeSetup() {
        cpu_flags = saved_flags;
        fft_length = saved_len, fft_c = saved_c, zero_padded = saved_zp, levels2 = saved_l2;
        record_clm = saved_clm, record_pad_word = saved_pad, bits_per_word = saved_bpw_i;
        rational_fft = saved_rat, fft_bpw = saved_bpw;
    }
};
