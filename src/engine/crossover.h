// The FFT length of a Lucas-Lehmer test near a length boundary: a trial of
// 1000 squarings at the smaller length measures the round-off on this
// number, and the decision is kept in local.ini SoftCrossoverData.
#pragma once

#include <cstdint>

// Exponents up to this never get a trial.
constexpr uint32_t CROSSOVER_MIN_EXPONENT = 5000000;
constexpr int CROSSOVER_ITERATIONS = 1000;

// The length for a test of 2^p-1: the recorded one, else the library's.
uint32_t ll_fft_length(uint32_t p);
// The recorded length for p on this kind of CPU, or 0.
uint32_t ll_soft_crossover_lookup(uint32_t p);
// 1 go on (also when nothing had to be done), 0 stopped or set-up failed.
int32_t ll_soft_crossover(double k, uint32_t b, uint32_t n, int32_t c);
// Seeds rand() with the time and fills ll_number with rand() & 0xFF words.
void selftest_random_data();
