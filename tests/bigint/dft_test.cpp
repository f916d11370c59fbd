// The power-of-two real FFT: packed layout, inverse scaling, table reuse and
// the convolution property.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "bigint/bigint_dft.h"

namespace {

// Checks the real transform against its definition, then against its own inverse, across table
// sizes and through a convolution. Tables owns the two work arrays that dft_real takes; they are
// sized for length n and passed again to later calls of that length. The transform works in place,
// so tests that need the input afterwards keep a copy.
struct Tables {
  std::vector<int32_t> ip;
  std::vector<double> w;
  explicit Tables(int32_t n) : ip(4 + (size_t)std::sqrt(n / 2.0), 0), w((size_t)n / 4 + (size_t)n / 2 + 2) {}
};

TEST(Dft, FourPointImpulse) {
  Tables t(4);
  double a[4] = {1, 0, 0, 0};
  dft_real(4, 1, a, t.ip.data(), t.w.data());
  // An impulse has the value 1 at every frequency. Slots 0 and 1 hold the real values for k = 0
  // and k = 2; slots 2 and 3 hold k = 1 as real and imaginary part.
  EXPECT_DOUBLE_EQ(a[0], 1);
  EXPECT_DOUBLE_EQ(a[1], 1);
  EXPECT_DOUBLE_EQ(a[2], 1);
  EXPECT_DOUBLE_EQ(a[3], 0);
}

// The packed spectrum equals the definition, computed directly.
TEST(Dft, ForwardMatchesDefinition) {
  std::mt19937_64 rng(3);
  for (int32_t n : {4, 8, 16, 32, 64, 128, 512}) {
    std::vector<double> a((size_t)n), x;
    for (double& v : a) v = (double)(int64_t)(rng() % 2001) - 1000;
    x = a;
    Tables t(n);
    dft_real(n, 1, x.data(), t.ip.data(), t.w.data());
    for (int32_t k = 0; k <= n / 2; ++k) {
      long double re = 0, im = 0;
      for (int32_t j = 0; j < n; ++j) {
        long double th = 2 * M_PIl * j * k / n;
        re += a[j] * cosl(th);
        im += a[j] * sinl(th);
      }
      double gre = k == 0 ? x[0] : (k == n / 2 ? x[1] : x[2 * k]);
      EXPECT_NEAR(gre, (double)re, 1e-7 * n) << n << " k " << k;
      // For real input the imaginary parts at k = 0 and n/2 are zero, so slot 1 is free to hold
      // the real value of n/2.
      if (k != 0 && k != n / 2) {
        EXPECT_NEAR(x[2 * k + 1], (double)im, 1e-7 * n) << n << " " << k;
      }
    }
  }
}

TEST(Dft, InverseOfForwardScalesByHalfLength) {
  std::mt19937_64 rng(4);
  for (int32_t n = 4; n <= (1 << 22); n *= 2) {
    std::vector<double> a((size_t)n), x;
    for (double& v : a) v = (double)(int64_t)(rng() % 65536) - 32768;
    x = a;
    Tables t(n);
    dft_real(n, 1, x.data(), t.ip.data(), t.w.data());
    dft_real(n, -1, x.data(), t.ip.data(), t.w.data());
    double worst = 0;
    // Forward and inverse together multiply by n/2: at n = 8 an input of 3 comes back as 12, and
    // 12 * 2 / 8 = 3.
    for (int32_t j = 0; j < n; ++j) worst = std::fmax(worst, std::fabs(x[j] * 2.0 / n - a[j]));
    EXPECT_LT(worst, 1e-6) << n;
  }
}

TEST(Dft, LargeTablesServeSmallerLengths) {
  std::mt19937_64 rng(5);
  std::vector<double> a(512);
  for (double& v : a) v = (double)(int64_t)(rng() % 100);
  std::vector<double> x = a, y = a;
  Tables small(512), large(4096);
  dft_real(4096, 1, std::vector<double>(4096).data(), large.ip.data(), large.w.data());
  dft_real(512, 1, x.data(), small.ip.data(), small.w.data());
  dft_real(512, 1, y.data(), large.ip.data(), large.w.data());
  // Exact equality, not a tolerance: tables built for 4096 must give the same bits as tables built
  // for 512.
  for (int i = 0; i < 512; ++i) EXPECT_EQ(x[i], y[i]) << i;
}

TEST(Dft, PointwiseProductIsCyclicConvolution) {
  std::mt19937_64 rng(6);
  const int32_t n = 1024;
  std::vector<double> a(n, 0), b(n, 0);
  // Only the lower halves are filled, so i + j is at most 1022 and no product wraps around.
  for (int32_t j = 0; j < n / 2; ++j) {
    a[j] = (double)(int64_t)(rng() % 200) - 100;
    b[j] = (double)(int64_t)(rng() % 200) - 100;
  }
  std::vector<int64_t> want(n, 0);
  for (int32_t i = 0; i < n / 2; ++i)
    for (int32_t j = 0; j < n / 2; ++j) want[(i + j) % n] += (int64_t)a[i] * (int64_t)b[j];
  Tables t(n);
  dft_real(n, 1, a.data(), t.ip.data(), t.w.data());
  dft_real(n, 1, b.data(), t.ip.data(), t.w.data());
  // Slots 0 and 1 are two separate real values, so they are multiplied singly and not as one
  // complex pair.
  a[0] *= b[0];
  a[1] *= b[1];
  for (int32_t k = 2; k < n; k += 2) {
    double re = a[k] * b[k] - a[k + 1] * b[k + 1];
    double im = a[k] * b[k + 1] + a[k + 1] * b[k];
    a[k] = re;
    a[k + 1] = im;
  }
  dft_real(n, -1, a.data(), t.ip.data(), t.w.data());
  for (int32_t j = 0; j < n; ++j) EXPECT_EQ(std::llround(a[j] * 2.0 / n), want[j]) << j;
}

}  // namespace
