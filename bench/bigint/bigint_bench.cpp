// Multiplication, squaring, division and GCD at 1K to 1M words, each next
// to GMP's mpz on the same operands, so one run gives the ratios.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"

namespace {

// A random number of exactly n words, as a BigInt of the given room and as
// an mpz.
struct Operand {
  BigInt* big;
  mpz_t z;
  Operand(int32_t n, int32_t room, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint32_t> w((size_t)n);
    for (auto& x : w) x = (uint32_t)rng();
    w.back() |= 0x80000000u;
    big = big_new(2 * room);
    for (int32_t i = 0; i < n; ++i) big->words[i] = w[(size_t)i];
    big->sign_len = n;
    mpz_init(z);
    mpz_import(z, w.size(), -1, 4, 0, 0, w.data());
  }
  ~Operand() {
    std::free(big);
    mpz_clear(z);
  }
  void restore(BigInt* d) const {
    big_copy(big, d);
  }
};

void BM_mul(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand a(n, n, 1), b(n, 2 * n, 2);
  BigInt* d = big_new(4 * n + 4);
  for (auto _ : st) {
    b.restore(d);
    big_mul(a.big, d);
    benchmark::DoNotOptimize(d->words);
  }
  std::free(d);
}

void BM_gmp_mul(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand a(n, n, 1), b(n, n, 2);
  mpz_t r;
  mpz_init(r);
  for (auto _ : st) {
    mpz_mul(r, a.z, b.z);
    benchmark::DoNotOptimize(r);
  }
  mpz_clear(r);
}

void BM_square(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand a(n, n, 3);
  BigInt* d = big_new(4 * n + 4);
  for (auto _ : st) {
    a.restore(d);
    big_square(d);
    benchmark::DoNotOptimize(d->words);
  }
  std::free(d);
}

void BM_gmp_square(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand a(n, n, 3);
  mpz_t r;
  mpz_init(r);
  for (auto _ : st) {
    mpz_mul(r, a.z, a.z);
    benchmark::DoNotOptimize(r);
  }
  mpz_clear(r);
}

// 2n words by n words. The first division builds the cached reciprocal; the
// loop measures divisions by the cached divisor.
void BM_div(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand num(2 * n, 2 * n, 4), den(n, n, 5);
  BigInt* d = big_new(4 * n + 8);
  num.restore(d);
  big_div(den.big, d);
  for (auto _ : st) {
    num.restore(d);
    big_div(den.big, d);
    benchmark::DoNotOptimize(d->words);
  }
  std::free(d);
  big_release_caches();
}

// The same with the reciprocal built anew each time (the FFT tables stay).
void BM_div_first(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand num(2 * n, 2 * n, 4), den(n, n, 5);
  BigInt* d = big_new(4 * n + 8);
  for (auto _ : st) {
    big_div_release_cache();
    num.restore(d);
    big_div(den.big, d);
    benchmark::DoNotOptimize(d->words);
  }
  std::free(d);
  big_release_caches();
}

void BM_gmp_div(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand num(2 * n, 2 * n, 4), den(n, n, 5);
  mpz_t q;
  mpz_init(q);
  for (auto _ : st) {
    mpz_tdiv_q(q, num.z, den.z);
    benchmark::DoNotOptimize(q);
  }
  mpz_clear(q);
}

void BM_gcd(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand a(n, n, 6), b(n, n + 2, 7);
  BigInt* d = big_new(2 * n + 8);
  for (auto _ : st) {
    b.restore(d);
    big_gcd(a.big, d);
    benchmark::DoNotOptimize(d->words);
  }
  std::free(d);
}

void BM_gmp_gcd(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand a(n, n, 6), b(n, n, 7);
  mpz_t g;
  mpz_init(g);
  for (auto _ : st) {
    mpz_gcd(g, a.z, b.z);
    benchmark::DoNotOptimize(g);
  }
  mpz_clear(g);
}

// Modular inverse, the inner step of ECM's batched inversions.
void BM_invert(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand m(n, n, 8), a(n, n + 2, 9);
  m.big->words[0] |= 1;
  BigInt* d = big_new(2 * n + 8);
  for (auto _ : st) {
    a.restore(d);
    big_invert(m.big, d);
    benchmark::DoNotOptimize(d->words);
  }
  std::free(d);
}

void BM_gmp_invert(benchmark::State& st) {
  int32_t n = (int32_t)st.range(0);
  Operand m(n, n, 8), a(n, n, 9);
  mpz_setbit(m.z, 0);
  mpz_t r;
  mpz_init(r);
  for (auto _ : st) {
    mpz_invert(r, a.z, m.z);
    benchmark::DoNotOptimize(r);
  }
  mpz_clear(r);
}

#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_mul) SIZES;
BENCHMARK(BM_gmp_mul) SIZES;
BENCHMARK(BM_square) SIZES;
BENCHMARK(BM_gmp_square) SIZES;
BENCHMARK(BM_div) SIZES;
BENCHMARK(BM_div_first) SIZES;
BENCHMARK(BM_gmp_div) SIZES;
BENCHMARK(BM_gcd) SIZES;
BENCHMARK(BM_gmp_gcd) SIZES;
BENCHMARK(BM_invert)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gmp_invert)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
