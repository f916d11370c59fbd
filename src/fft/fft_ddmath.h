// Double-double computations of the FFT tables and word model: sine/cosine
// entries, the weight state of one set-up, and per word its first bit,
// fractional weight exponent, weight and inverse weights. Every value is the
// correctly rounded double of its formula (QD's dd_real underneath).
//
// Word model: with A the average bits per word, word j holds bits
// ceil(j*A) .. ceil((j+1)*A)-1 and has weight
// w_j = 2^(ceil(j*A) - j*A) * 2^(j*log2|c|/N) (second factor only when on).
#pragma once

#include <cstdint>

#include <qd/dd_real.h>

struct WeightState {
    dd_real bpw_dd;           // A = (n + log2 k)/N; zero-padded 2n/N
    int32_t c_weights_off;    // 1: no c-dependent factor
    dd_real log2c_per_word;   // log2|c|/N
    dd_real inv_length;       // 1/N
    dd_real inverse_scale;    // 2k/N; zero-padded 2/N
    double bpw_double;
    double log2c_double;
};
extern WeightState weight_state;

// out[0] = sin(2*pi*i/n) + 1e-200 rounded; out[1] = cos(2*pi*i/n)/out[0].
void fft_dd_sincos(uint32_t i, uint32_t n, double out[2]);
// The same pair for theta, 2*theta and 3*theta.
void fft_dd_sincos_group(uint32_t i, uint32_t n, double out[6]);

void fft_weights_init(int32_t zero_padded, double k, uint32_t n, int32_t c, uint32_t n_len);

int32_t fft_word_base(uint32_t j);     // ceil(j*A)
double fft_weight_frac(uint32_t j);    // ceil(j*A) - j*A
double fft_weight(uint32_t j);         // w_j through the dd exponential
double fft_weight_for_write(uint32_t j);  // w_j through pow
double fft_weight_for_read(uint32_t j);   // 1/w_j, fast double path
// w_j, and 1/w_j and (2k/N)/w_j where the pointers are not null.
void fft_weight_pair(uint32_t j, double* weight, double* inverse, double* scaled_inverse);
// 1/w_j and (2k/N)/w_j unrounded, for tables that keep a low part.
void fft_weight_inverse_dd(uint32_t j, dd_real* inverse, dd_real* scaled_inverse);
