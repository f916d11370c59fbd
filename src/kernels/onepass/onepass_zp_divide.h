// The division by k of the zero-padded normalisation, shared by the x87 and
// SSE2 one-pass families: one algorithm, in the family's own float type.
#pragma once

#include "fft/fft_setup.h"

// Divides the top value e[0..6] by k (balanced quotient digits, one per word
// from the top down) and returns the remainder in word-0 units. T is double
// (SSE2, bias 3*2^51) or long double (x87, bias 3*2^62); rounding is by
// adding and subtracting the bias.
template <typename T>
T onepass_divide_by_k(const T* e, T* quot, T bias) {
    const auto round = [bias](T x) { return (x + bias) - bias; };
    const double* kc = zp_k_consts;
    const double* kp = zp_k_pieces;
    const double* pw = zp_word_pow2;  // pw[5 - j] = 2^(bits of word j)
    for (int i = 0; i < 6; ++i) quot[i] = 0;
    T h;
    if (zp_k_words <= 1) {
        h = e[4];
        for (int m = 4; m >= 0; --m) {
            const T q = round(h * kc[5]);
            quot[m] = q;
            h -= q * kp[16];
            if (m > 0) h = h * pw[5 - (m - 1)] + e[m - 1];
        }
    } else if (zp_k_words == 2) {
        h = e[6];
        for (int i = 0; i < 6; ++i) {
            const T q = round(h * kc[i]);
            quot[5 - i] = q;
            h -= q * kp[i];
            h = h * pw[i] + (e[5 - i] - q * kp[11 + i]);
        }
    } else {
        // First step: the piece of k above two words spans entries 6, 5, 4.
        T q = round(e[6] * kc[0]);
        quot[4] = q;
        h = ((e[6] - q * kp[0]) * pw[0] + (e[5] - q * kp[6])) * pw[1] + (e[4] - q * kp[11]);
        for (int i = 1; i < 5; ++i) {
            q = round(h * kc[i]);
            quot[4 - i] = q;
            h -= q * (static_cast<T>(kp[i]) * pw[i] + kp[6 + i]);
            h = h * pw[i + 1] + (e[4 - i] - q * kp[11 + i]);
        }
    }
    return h;
}
