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

#include <cmath>
#include <utility>

namespace {

// Sub-transforms of at most this many complex points are done breadth first
// (they fit in the level-1/level-2 cache).
constexpr int32_t DFT_BLOCK = 2048;

template <bool Inverse>
inline void radix4_pass(double* z, int32_t len, int32_t m, const double* tw,
                        int32_t step) {
  // Every block of len points inside z[0..m); twiddle j of this stage is
  // tw[j*step].
  int32_t q = len / 4;
  for (int32_t base = 0; base < m; base += len) {
    double* p0 = z + 2 * base;
    double* p1 = p0 + 2 * q;
    double* p2 = p1 + 2 * q;
    double* p3 = p2 + 2 * q;
    for (int32_t j = 0; j < q; ++j) {
      double ar = p0[2 * j], ai = p0[2 * j + 1];
      double br = p1[2 * j], bi = p1[2 * j + 1];
      double cr = p2[2 * j], ci = p2[2 * j + 1];
      double dr = p3[2 * j], di = p3[2 * j + 1];
      double t0r = ar + cr, t0i = ai + ci;
      double t1r = ar - cr, t1i = ai - ci;
      double t2r = br + dr, t2i = bi + di;
      double t3r = br - dr, t3i = bi - di;
      // i*t3 = (-t3i, t3r)
      double y0r = t0r + t2r, y0i = t0i + t2i;
      double y2r = t0r - t2r, y2i = t0i - t2i;
      double y1r, y1i, y3r, y3i;
      if (!Inverse) {
        y1r = t1r - t3i; y1i = t1i + t3r;
        y3r = t1r + t3i; y3i = t1i - t3r;
      } else {
        y1r = t1r + t3i; y1i = t1i - t3r;
        y3r = t1r - t3i; y3i = t1i + t3r;
      }
      p0[2 * j] = y0r;
      p0[2 * j + 1] = y0i;
      if (j == 0) {
        p1[0] = y2r; p1[1] = y2i;
        p2[0] = y1r; p2[1] = y1i;
        p3[0] = y3r; p3[1] = y3i;
        continue;
      }
      const double* t = tw + 2 * (int64_t)j * step;
      double w1r = t[0], w1i = Inverse ? -t[1] : t[1];
      double w2r = w1r * w1r - w1i * w1i, w2i = 2.0 * w1r * w1i;
      double w3r = w1r * w2r - w1i * w2i, w3i = w1r * w2i + w1i * w2r;
      p1[2 * j] = y2r * w2r - y2i * w2i;
      p1[2 * j + 1] = y2r * w2i + y2i * w2r;
      p2[2 * j] = y1r * w1r - y1i * w1i;
      p2[2 * j + 1] = y1r * w1i + y1i * w1r;
      p3[2 * j] = y3r * w3r - y3i * w3i;
      p3[2 * j + 1] = y3r * w3i + y3i * w3r;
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
  for (; len >= 4; len /= 4) {
    radix4_pass<Inverse>(z, len, m, tw, step);
    step *= 4;
  }
  if (len == 2) {
    for (int32_t i = 0; i < m; i += 2) {
      double* p = z + 2 * i;
      double ar = p[0], ai = p[1], br = p[2], bi = p[3];
      p[0] = ar + br; p[1] = ai + bi;
      p[2] = ar - br; p[3] = ai - bi;
    }
  }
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

template <bool Inverse>
void complex_transform(double* a, int32_t m, const double* tw, int32_t nw) {
  if (m < 2) return;
  // The table holds twiddles of a transform of 2*nw points.
  int32_t step = (2 * nw) / m;
  dif<Inverse>(a, m, tw, step);
  bit_reverse(a, m);
}

}  // namespace

static void dft_complex_forward(double* a, int32_t m, const double* w, int32_t nw) {
  complex_transform<false>(a, m, w, nw);
}

static void dft_complex_inverse(double* a, int32_t m, const double* w, int32_t nw) {
  complex_transform<true>(a, m, w, nw);
}

// Real post-processing: half-length complex spectrum to packed real spectrum
// (a[0], a[1] are done by the caller).
static void dft_real_post(int32_t n, double* a, const double* c, int32_t nc) {
  int32_t half = n / 2;
  int32_t cs = (4 * nc) / n;
  for (int32_t k = 1; k < half / 2; ++k) {
    int32_t j = half - k;
    double hr = c[k * cs], hi = c[nc - k * cs];
    double ar = a[2 * k], ai = a[2 * k + 1];
    double br = a[2 * j], bi = a[2 * j + 1];
    double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    double p = ai + bi, q = ar - br;
    double wr = hr * p + hi * q, wi = hi * p - hr * q;
    a[2 * k] = er + wr;
    a[2 * k + 1] = ei + wi;
    a[2 * j] = er - wr;
    a[2 * j + 1] = wi - ei;
  }
}

static void dft_real_pre(int32_t n, double* a, const double* c, int32_t nc) {
  int32_t half = n / 2;
  int32_t cs = (4 * nc) / n;
  for (int32_t k = 1; k < half / 2; ++k) {
    int32_t j = half - k;
    double hr = c[k * cs], hi = c[nc - k * cs];
    double ar = a[2 * k], ai = a[2 * k + 1];
    double br = a[2 * j], bi = a[2 * j + 1];
    double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    double u = ar - br, v = ai + bi;
    double or_ = hr * u + hi * v, oi = hr * v - hi * u;
    a[2 * k] = er - oi;
    a[2 * k + 1] = ei + or_;
    a[2 * j] = er + oi;
    a[2 * j + 1] = or_ - ei;
  }
}

void dft_make_twiddles(int32_t nw, int32_t* ip, double* w) {
  ip[0] = nw;
  ip[1] = 1;
  // nw/2 complex twiddles of a transform of 2*nw points.
  const double delta = 2.0 * M_PI / (2.0 * nw);
  for (int32_t j = 0; j < nw / 2; ++j) {
    w[2 * j] = std::cos(delta * j);
    w[2 * j + 1] = std::sin(delta * j);
  }
}

void dft_make_cosines(int32_t nc, int32_t* ip, double* c) {
  ip[1] = nc;
  const double delta = 2.0 * M_PI / (4.0 * nc);
  for (int32_t m = 0; m < nc; ++m) c[m] = 0.5 * std::cos(delta * m);
}

void dft_real(int32_t n, int sign, double* a, int32_t* ip, double* w) {
  if (n > 4 * ip[0]) dft_make_twiddles(n / 4, ip, w);
  int32_t nw = ip[0];
  if (n > 4 * ip[1]) dft_make_cosines(n / 4, ip, w + nw);
  int32_t nc = ip[1];
  int32_t half = n / 2;
  if (sign >= 0) {
    dft_complex_forward(a, half, w, nw);
    if (n > 4) dft_real_post(n, a, w + nw, nc);
    double x0 = a[0], x1 = a[1];
    a[0] = x0 + x1;
    a[1] = x0 - x1;
  } else {
    a[1] = 0.5 * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) dft_real_pre(n, a, w + nw, nc);
    dft_complex_inverse(a, half, w, nw);
  }
}
