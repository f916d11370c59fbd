// Power-of-two real FFT: a complex decimation-in-frequency transform of the
// n/2 points (a[2j], a[2j+1]) done depth first in radix-4 stages, a
// bit-reversal permutation, and the real post- (pre-) processing that turns
// the half-length complex spectrum into the packed real one.
//
// Tables: w[0..nw) holds (cos, sin)(2 pi j / (2 nw)) for j < nw/2, the
// twiddles of a complex transform of 2 nw points; w[nw..nw+nc) holds
// cos(2 pi m / (4 nc)) / 2 for m < nc. A smaller transform reads them with a
// stride.
#include "bigint/bigint_dft.h"

#include <emmintrin.h>

#include <cmath>
#include <utility>

namespace {

// Sub-transforms of at most this many complex points are done breadth first
// (they fit in the level-1/level-2 cache).
constexpr int32_t DFT_BLOCK = 2048;

// Twiddles of the stages inside a cache block, by block length: for each
// j < len/4 the triple e^(2 pi i j/len), its square and its cube, computed
// directly. Independent of the transform length, built once.
struct InnerTwiddles {
  double* at[32] = {};
  InnerTwiddles() {
    for (int32_t lg = 2; (1 << lg) <= DFT_BLOCK; ++lg) {
      int32_t len = 1 << lg, q = len / 4;
      double* t = new double[6 * (size_t)q];
      for (int32_t j = 0; j < q; ++j)
        for (int32_t r = 1; r <= 3; ++r) {
          double th = 2.0 * M_PI * (double)(r * j) / len;
          t[6 * j + 2 * (r - 1)] = std::cos(th);
          t[6 * j + 2 * (r - 1) + 1] = std::sin(th);
        }
      at[lg] = t;
    }
  }
};

const double* inner_twiddles(int32_t len) {
  static const InnerTwiddles table;
  return table.at[__builtin_ctz((unsigned)len)];
}

// Complex values as (re, im) in one SSE2 register.
inline __m128d cmul(__m128d x, __m128d w) {
  const __m128d sign_lo = _mm_set_pd(0.0, -0.0);
  __m128d t1 = _mm_mul_pd(x, _mm_unpacklo_pd(w, w));                     // ac, bc
  __m128d t2 = _mm_mul_pd(_mm_shuffle_pd(x, x, 1), _mm_unpackhi_pd(w, w));  // bd, ad
  return _mm_add_pd(t1, _mm_xor_pd(t2, sign_lo));
}

inline __m128d times_i(__m128d x) {  // (-im, re)
  return _mm_xor_pd(_mm_shuffle_pd(x, x, 1), _mm_set_pd(0.0, -0.0));
}

inline __m128d conj(__m128d x) { return _mm_xor_pd(x, _mm_set_pd(-0.0, 0.0)); }

// Twiddles w, w^2, w^3 of butterfly j: from the triple table inside a cache
// block, else from the length's table (squares and cubes multiplied out).
template <bool Inverse>
inline void twiddles(const double* tw, int32_t step, const double* tri, int32_t j,
                     __m128d& w1, __m128d& w2, __m128d& w3) {
  if (tri) {
    w1 = _mm_loadu_pd(tri + 6 * j);
    w2 = _mm_loadu_pd(tri + 6 * j + 2);
    w3 = _mm_loadu_pd(tri + 6 * j + 4);
  } else {
    w1 = _mm_loadu_pd(tw + 2 * (int64_t)j * step);
    w2 = cmul(w1, w1);
    w3 = cmul(w1, w2);
  }
  if (Inverse) {
    w1 = conj(w1);
    w2 = conj(w2);
    w3 = conj(w3);
  }
}

template <bool Inverse>
inline void radix4_pass(double* z, int32_t len, int32_t m, const double* tw,
                        int32_t step, const double* tri = nullptr) {
  // Every block of len points inside z[0..m); quarter r of a block gets the
  // sub-problem of the outputs 4k + (0, 2, 1, 3)[r].
  int32_t q = len / 4;
  for (int32_t base = 0; base < m; base += len) {
    double* p0 = z + 2 * base;
    double* p1 = p0 + 2 * q;
    double* p2 = p1 + 2 * q;
    double* p3 = p2 + 2 * q;
    for (int32_t j = 0; j < q; ++j) {
      __m128d a = _mm_loadu_pd(p0 + 2 * j), b = _mm_loadu_pd(p1 + 2 * j);
      __m128d c = _mm_loadu_pd(p2 + 2 * j), d = _mm_loadu_pd(p3 + 2 * j);
      __m128d t0 = _mm_add_pd(a, c), t1 = _mm_sub_pd(a, c);
      __m128d t2 = _mm_add_pd(b, d), t3 = times_i(_mm_sub_pd(b, d));
      __m128d y0 = _mm_add_pd(t0, t2), y2 = _mm_sub_pd(t0, t2);
      __m128d y1 = Inverse ? _mm_sub_pd(t1, t3) : _mm_add_pd(t1, t3);
      __m128d y3 = Inverse ? _mm_add_pd(t1, t3) : _mm_sub_pd(t1, t3);
      _mm_storeu_pd(p0 + 2 * j, y0);
      if (j == 0) {
        _mm_storeu_pd(p1, y2);
        _mm_storeu_pd(p2, y1);
        _mm_storeu_pd(p3, y3);
        continue;
      }
      __m128d w1, w2, w3;
      twiddles<Inverse>(tw, step, tri, j, w1, w2, w3);
      _mm_storeu_pd(p1 + 2 * j, cmul(y2, w2));
      _mm_storeu_pd(p2 + 2 * j, cmul(y1, w1));
      _mm_storeu_pd(p3 + 2 * j, cmul(y3, w3));
    }
  }
}

// DIF transform of m points (natural order in, bit-reversed out); step is
// the table stride of a transform of m points.
template <bool Inverse>
void dif(double* z, int32_t m, const double* tw, int32_t step) {
  if (m > DFT_BLOCK) {
    radix4_pass<Inverse>(z, m, m, tw, step);
    int32_t q = m / 4;
    for (int32_t i = 0; i < 4; ++i) dif<Inverse>(z + 2 * i * q, q, tw, 4 * step);
    return;
  }
  int32_t len = m;
  for (; len >= 4; len /= 4) radix4_pass<Inverse>(z, len, m, tw, step, inner_twiddles(len));
  if (len == 2) {
    for (int32_t i = 0; i < m; i += 2) {
      double* p = z + 2 * i;
      double ar = p[0], ai = p[1], br = p[2], bi = p[3];
      p[0] = ar + br; p[1] = ai + bi;
      p[2] = ar - br; p[3] = ai - bi;
    }
  }
}

// Inverse of one DIF stage: quarters hold the sub-results of r = 0, 2, 1, 3;
// they are multiplied by the conjugate twiddles and recombined.
inline void radix4_inverse_pass(double* z, int32_t len, int32_t m, const double* tw,
                                int32_t step, const double* tri = nullptr) {
  int32_t q = len / 4;
  for (int32_t base = 0; base < m; base += len) {
    double* p0 = z + 2 * base;
    double* p1 = p0 + 2 * q;
    double* p2 = p1 + 2 * q;
    double* p3 = p2 + 2 * q;
    for (int32_t j = 0; j < q; ++j) {
      __m128d y0 = _mm_loadu_pd(p0 + 2 * j), y2 = _mm_loadu_pd(p1 + 2 * j);
      __m128d y1 = _mm_loadu_pd(p2 + 2 * j), y3 = _mm_loadu_pd(p3 + 2 * j);
      if (j != 0) {
        __m128d w1, w2, w3;
        twiddles<true>(tw, step, tri, j, w1, w2, w3);
        y1 = cmul(y1, w1);
        y2 = cmul(y2, w2);
        y3 = cmul(y3, w3);
      }
      __m128d s02 = _mm_add_pd(y0, y2), d02 = _mm_sub_pd(y0, y2);
      __m128d s13 = _mm_add_pd(y1, y3), d13 = times_i(_mm_sub_pd(y1, y3));
      _mm_storeu_pd(p0 + 2 * j, _mm_add_pd(s02, s13));
      _mm_storeu_pd(p1 + 2 * j, _mm_sub_pd(d02, d13));
      _mm_storeu_pd(p2 + 2 * j, _mm_sub_pd(s02, s13));
      _mm_storeu_pd(p3 + 2 * j, _mm_add_pd(d02, d13));
    }
  }
}

// Inverse transform of m points with conjugate twiddles: bit-reversed
// order in, natural order out (the stages of dif, undone in reverse).
void dit_inverse(double* z, int32_t m, const double* tw, int32_t step) {
  if (m > DFT_BLOCK) {
    int32_t q = m / 4;
    for (int32_t i = 0; i < 4; ++i) dit_inverse(z + 2 * i * q, q, tw, 4 * step);
    radix4_inverse_pass(z, m, m, tw, step);
    return;
  }
  int32_t len = m, stages = 0;
  while (len >= 4) {
    len /= 4;
    ++stages;
  }
  if (len == 2) {
    for (int32_t i = 0; i < m; i += 2) {
      double* p = z + 2 * i;
      double ar = p[0], ai = p[1], br = p[2], bi = p[3];
      p[0] = ar + br; p[1] = ai + bi;
      p[2] = ar - br; p[3] = ai - bi;
    }
  }
  // From the innermost stage (blocks of 4*len points) outwards.
  for (int32_t blk = 4 * len; stages > 0; blk *= 4, --stages)
    radix4_inverse_pass(z, blk, m, tw, step * (m / blk), inner_twiddles(blk));
}

void bit_reverse(double* z, int32_t m) {
  for (int32_t i = 0, j = 0; i < m; ++i) {
    if (i < j) {
      std::swap(z[2 * i], z[2 * j]);
      std::swap(z[2 * i + 1], z[2 * j + 1]);
    }
    int32_t bit = m >> 1;
    while (bit > 0 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

}  // namespace

// The table holds twiddles of a transform of 2*nw points.
static void dft_complex_forward(double* a, int32_t m, const double* w, int32_t nw) {
  if (m >= 2) dif<false>(a, m, w, (2 * nw) / m);
}

static void dft_complex_inverse(double* a, int32_t m, const double* w, int32_t nw) {
  if (m >= 2) dit_inverse(a, m, w, (2 * nw) / m);
}

// Real post-processing on the bit-reversed half-length spectrum. Position p
// holds Z[rev(p)]; within each block [2^j, 2^(j+1)) the frequencies k and
// N/2... pair as mirror images, the even position having k below a quarter
// of the length; c holds their half twiddles in that order.
static void dft_real_post(int32_t n, double* a, const double* c) {
  int32_t half = n / 2;
  const __m128d halves = _mm_set1_pd(0.5);
  for (int32_t base = 2; base < half; base *= 2) {
    const double* t = c + base;  // entries base/2 .. base-1
    for (int32_t u = 0; u < base / 2; ++u) {
      double* pk = a + 2 * (base + 2 * u);
      double* pj = a + 2 * (2 * base - 1 - 2 * u);
      __m128d h = _mm_loadu_pd(t + 2 * u);
      __m128d zk = _mm_loadu_pd(pk), cj = conj(_mm_loadu_pd(pj));
      // E = (Zk + conj Zj)/2; W = -i*h*(Zk - conj Zj) is the twiddled odd part.
      __m128d e = _mm_mul_pd(halves, _mm_add_pd(zk, cj));
      __m128d w = times_i(cmul(_mm_sub_pd(zk, cj), h));
      w = _mm_xor_pd(w, _mm_set1_pd(-0.0));  // -i*x = -(i*x)
      _mm_storeu_pd(pk, _mm_add_pd(e, w));
      _mm_storeu_pd(pj, conj(_mm_sub_pd(e, w)));
    }
  }
}

static void dft_real_pre(int32_t n, double* a, const double* c) {
  int32_t half = n / 2;
  const __m128d halves = _mm_set1_pd(0.5);
  for (int32_t base = 2; base < half; base *= 2) {
    const double* t = c + base;
    for (int32_t u = 0; u < base / 2; ++u) {
      double* pk = a + 2 * (base + 2 * u);
      double* pj = a + 2 * (2 * base - 1 - 2 * u);
      __m128d h = _mm_loadu_pd(t + 2 * u);
      __m128d xk = _mm_loadu_pd(pk), cj = conj(_mm_loadu_pd(pj));
      // E as above, O = conj(h)*(Xk - conj Xj); Zk = E + iO, Zj = conj(E - iO).
      __m128d e = _mm_mul_pd(halves, _mm_add_pd(xk, cj));
      __m128d io = times_i(cmul(_mm_sub_pd(xk, cj), conj(h)));
      _mm_storeu_pd(pk, _mm_add_pd(e, io));
      _mm_storeu_pd(pj, conj(_mm_sub_pd(e, io)));
    }
  }
}

void dft_make_twiddles(int32_t nw, int32_t* ip, double* w) {
  ip[0] = nw;
  ip[1] = 1;
  // nw/2 complex twiddles of a transform of 2*nw points. The angle is
  // formed as (2 pi j) / (2 nw) so that the tables of every length hold the
  // very same values at the same angles.
  for (int32_t j = 0; j < nw / 2; ++j) {
    double th = (2.0 * M_PI * j) / (2.0 * nw);
    w[2 * j] = std::cos(th);
    w[2 * j + 1] = std::sin(th);
  }
}

void dft_make_cosines(int32_t nc, int32_t* ip, double* c) {
  ip[1] = nc;
  // Entry q in [2^b, 2^(b+1)): half of (cos, sin) of pi*(1 + 2*rev_b(q - 2^b))/2^(b+2).
  c[0] = c[1] = 0;
  for (int32_t b = 0; (1 << b) < nc; ++b) {
    int32_t count = 1 << b;
    for (int32_t u = 0; u < count && count + u < nc; ++u) {
      int32_t v = 0;
      for (int32_t i = 0; i < b; ++i) v |= ((u >> i) & 1) << (b - 1 - i);
      double th = M_PI * (1.0 + 2.0 * v) / (double)(4 << b);
      c[2 * (count + u)] = 0.5 * std::cos(th);
      c[2 * (count + u) + 1] = 0.5 * std::sin(th);
    }
  }
}

void dft_real_scrambled(int32_t n, int sign, double* a, int32_t* ip, double* w) {
  if (n > 4 * ip[0]) dft_make_twiddles(n / 4, ip, w);
  int32_t nw = ip[0];
  if (n > 4 * ip[1]) dft_make_cosines(n / 4, ip, w + nw);
  int32_t half = n / 2;
  if (sign >= 0) {
    dft_complex_forward(a, half, w, nw);
    dft_real_post(n, a, w + nw);
    double x0 = a[0], x1 = a[1];
    a[0] = x0 + x1;
    a[1] = x0 - x1;
  } else {
    a[1] = 0.5 * (a[0] - a[1]);
    a[0] -= a[1];
    dft_real_pre(n, a, w + nw);
    dft_complex_inverse(a, half, w, nw);
  }
}

void dft_real(int32_t n, int sign, double* a, int32_t* ip, double* w) {
  if (sign >= 0) {
    dft_real_scrambled(n, sign, a, ip, w);
    bit_reverse(a, n / 2);
  } else {
    bit_reverse(a, n / 2);
    dft_real_scrambled(n, sign, a, ip, w);
  }
}
