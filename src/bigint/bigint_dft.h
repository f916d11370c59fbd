// In-place double-precision FFT of power-of-two length for the big-integer
// FFT multiplication: a real forward transform with a packed spectrum and
// its unscaled inverse, plus the makers of its tables.
//
// Packed spectrum of n reals: a[0] = R[0], a[1] = R[n/2], a[2k] = R[k],
// a[2k+1] = I[k] (0 < k < n/2), R[k] = sum a_j cos(2 pi jk/n),
// I[k] = sum a_j sin(2 pi jk/n). inverse(forward(a)) = (n/2) a.
//
// ip[0] = size nw of the twiddle table in w (0: not built), ip[1] = entries
// nc of the post-processing table that follows it (two doubles each).
// Tables built for a length serve every smaller length. For n the table
// array holds n/4 + n/2 doubles, ip at least 2 entries.
#pragma once

#include <cstdint>

void dft_real(int32_t n, int sign, double* a, int32_t* ip, double* w);
void dft_make_twiddles(int32_t nw, int32_t* ip, double* w);
void dft_make_cosines(int32_t nc, int32_t* ip, double* c);

// The same transform with the spectrum left in bit-reversed order of its
// complex positions (position 0 still holds R[0], R[n/2]); the inverse takes
// it in that order. For pointwise products, which do not care about order.
void dft_real_scrambled(int32_t n, int sign, double* a, int32_t* ip, double* w);
