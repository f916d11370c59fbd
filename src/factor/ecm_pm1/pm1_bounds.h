// The P-1 bounds that pay best before a primality test: a smoothness
// probability model (pm1_dickman) and the search for the B1 and B2 that
// maximise the squarings a factor would save less those P-1 costs. Pure
// computation apart from the FFT size queries and the memory setting.
#pragma once

#include <cstdint>

constexpr int32_t PM1_DICKMAN_ENTRIES = 501;

// Entry i stands for x = i/1000; the anchor rows are exact, the values in
// between follow them smoothly.
extern const double* const pm1_dickman_table;

// The probability that a number is smooth to the power x of itself, x >= 0.
double pm1_dickman(double x);

// The probability model of one pair of bounds: f is the smallest factor
// size (1.5*2^bits_done, divided by 2n for a Mersenne number).
double pm1_probability(uint32_t b1, uint32_t b2, double f, double bits_done);

// Sets all four outputs; B1 = 0 (and the rest 0) when P-1 does not pay.
void pm1_choose_bounds(double k, uint32_t b, uint32_t n, int32_t c, double bits_done,
                       double tests_saved, uint32_t* b1, uint32_t* b2, uint32_t* squarings,
                       double* probability);
