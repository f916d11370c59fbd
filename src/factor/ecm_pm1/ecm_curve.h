// Montgomery curves for ECM with x-coordinates only: Suyama's curve from a
// parameter sigma, doubling and differential addition of points (X : Z) in
// normal form or in the pair form (X + Z, X - Z, both forward-transformed)
// that saves transforms inside chains, and multiplication of a point by an
// integer with PRAC chains or a binary ladder. All arithmetic is modulo the
// FFT modulus; a factor shows up as a value that cannot be inverted.
#pragma once

#include <cstdint>

#include "fft/fft_number.h"

// c = 4/(A+2) of the curve B*y^2 = x^3 + A*x^2 + x, forward-transformed.
extern FftNumber ecm_curve_const;

// The PRAC ratios in the order they are tried.
constexpr int ECM_PRAC_RATIOS = 10;
extern const double ecm_prac_ratios[ECM_PRAC_RATIOS];

// Results of ecm_curve_from_sigma.
constexpr int ECM_CURVE_STOPPED = 0;     // a stop interrupted the inversion
constexpr int ECM_CURVE_READY = 1;
constexpr int ECM_CURVE_DEGENERATE = 2;  // singular modulo every factor of N
constexpr int ECM_CURVE_FINISHED = 3;    // a factor met on the way ended the work

// Sets ecm_curve_const and the start point (u^3 : v^3), u = sigma^2 - 5,
// v = 4*sigma, both coordinates times a fixed pseudo-random factor (the
// same point, with FFT words that keep the round-off low). A factor met
// while dividing is reported, divided out of N and the same sigma tried
// again. Unless READY there is no constant and the curve must not be used.
int ecm_curve_from_sigma(double k, uint32_t b, uint32_t n, int32_t c, FftNumber X, FftNumber Z,
                         double sigma);

void ecm_point_double(FftNumber X, FftNumber Z, FftNumber X2, FftNumber Z2);
// (X : Z) = P1 + P2 with P1 - P2 = (Xd : Zd); X1, Z1, Xd, Zd transformed,
// P2 in pair form. The result is in normal form.
void ecm_point_add(FftNumber X1, FftNumber Z1, FftNumber S2, FftNumber D2, FftNumber Xd,
                   FftNumber Zd, FftNumber X, FftNumber Z);
void ecm_pair_fft(FftNumber X, FftNumber Z, FftNumber S, FftNumber D);
void ecm_point_double_fft(FftNumber S, FftNumber D, FftNumber S2, FftNumber D2);
void ecm_point_add_fft(FftNumber S1, FftNumber D1, FftNumber S2, FftNumber D2, FftNumber Sd,
                       FftNumber Dd, FftNumber S, FftNumber D);
void ecm_point_add_or_double(FftNumber S1, FftNumber D1, FftNumber S2, FftNumber D2, FftNumber Sd,
                             FftNumber Dd, FftNumber X, FftNumber Z);

uint32_t ecm_prac_cost(uint32_t n, double ratio);
// (X : Z) = n*(X : Z) for odd n (n = 1 does nothing).
void ecm_prac(FftNumber X, FftNumber Z, uint32_t n, double ratio);
// PRAC with the cheapest ratio for the odd part of n, then doublings.
void ecm_point_multiply(FftNumber X, FftNumber Z, uint32_t n);
void ecm_ladder(FftNumber X, FftNumber Z, uint32_t n);
// The ratio ecm_point_multiply picks for odd m > 1.
double ecm_best_ratio(uint32_t m);
