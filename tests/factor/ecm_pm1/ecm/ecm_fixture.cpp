/*
 * Converts between FFT numbers and GMP integers and recomputes curve arithmetic in plain GMP or
 * 64-bit code, so the tests have answers that owe nothing to the FFT routines. ref_curve supplies
 * the constant and start point that both ref_multiply and group_order build on. The fixture
 * brackets each test with a temporary directory and a reset of the factoring globals, and
 * setup_number must run before numbers are converted, since fft_value sizes its buffer from fft_n.
 */
#include "ecm_fixture.h"

#include "bigint/bigint_temp.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/ecm_stage2.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/factor_number.h"
#include "fft/fft_convert.h"
#include "fft/fft_setup.h"
#include "store/results.h"

namespace ecm_test {

namespace {
uint64_t mulmod(uint64_t a, uint64_t b, uint64_t p) {
    return uint64_t((unsigned __int128)a * b % p);
}
uint64_t powmod(uint64_t a, uint64_t e, uint64_t p) {
    uint64_t r = 1;
    for (a %= p; e; e >>= 1, a = mulmod(a, a, p))
        if (e & 1) r = mulmod(r, a, p);
    return r;
}
// Euler's criterion: for an odd prime p the power is 1 for a square and p-1 for a non-square.
int legendre(uint64_t a, uint64_t p) {
    a %= p;
    if (a == 0) return 0;
    return powmod(a, (p - 1) / 2, p) == 1 ? 1 : -1;
}
}  // namespace

mpz_class fft_value(FftNumber x) {
    BigInt* t = big_temp_get(fft_n / 32 + 16);
    EXPECT_EQ(fft_to_big(x, t), 0);
    mpz_class v = to_mpz(t);
    big_temp_release(1);
    return v;
}

void set_fft(FftNumber x, const mpz_class& v) {
    const size_t words = mpz_sizeinbase(v.get_mpz_t(), 2) / 32 + 2;
    BigInt* t = big_temp_get(int32_t(words) + 2);
    size_t count = 0;
    // mpz_export drops the sign, so v must not be negative; zero exports no words and leaves
    // sign_len 0.
    mpz_export(t->words, &count, -1, 4, 0, 0, v.get_mpz_t());
    t->sign_len = int32_t(count);
    fft_from_big(t, x);
    big_temp_release(1);
}

RefCurve ref_curve(double sigma, const mpz_class& m) {
    const mpz_class s(sigma);
    const mpz_class u = s * s - 5, v = 4 * s;
    mpz_class num = (v - u) * (v - u) * (v - u) * (3 * u + v);
    mpz_class den = 16 * u * u * u * v;
    // GMP's % takes the sign of the dividend, hence the corrections here and below. Sigma 6 gives
    // u = 31, v = 24 and a negative num, -343 * 117. The denominator must be coprime to m.
    den %= m;
    if (den < 0) den += m;
    mpz_class inv;
    mpz_invert(inv.get_mpz_t(), den.get_mpz_t(), m.get_mpz_t());
    RefCurve c;
    c.a24 = num * inv % m;
    if (c.a24 < 0) c.a24 += m;
    c.x = u * u * u % m;
    c.z = v * v * v % m;
    if (c.x < 0) c.x += m;
    return c;
}

void ref_multiply(const RefCurve& c, uint64_t n, const mpz_class& m, mpz_class* X, mpz_class* Z) {
    mpz_class x0 = 1, z0 = 0, x1 = c.x, z1 = c.z;
    // Differential addition: valid only when the two points differ by the start point, whose z and
    // x scale the results.
    auto add = [&](const mpz_class& xa, const mpz_class& za, const mpz_class& xb,
                   const mpz_class& zb, mpz_class* xo, mpz_class* zo) {
        const mpz_class u = (xa - za) * (xb + zb), v = (xa + za) * (xb - zb);
        mpz_class s = (u + v) % m, d = (u - v) % m;
        *xo = c.z * s * s % m;
        *zo = c.x * d * d % m;
    };
    auto dbl = [&](const mpz_class& xa, const mpz_class& za, mpz_class* xo, mpz_class* zo) {
        const mpz_class s = (xa + za) * (xa + za) % m, d = (xa - za) * (xa - za) % m;
        const mpz_class t = s - d;
        *xo = s * d % m;
        *zo = t * (d + c.a24 * t) % m;
    };
    // (x1 : z1) stays one start point ahead of (x0 : z0). For n = 5 the multiples run (0,1),
    // (1,2), (2,3), (5,6); leading zero bits keep (0,1) up to scale.
    for (int bit = 63; bit >= 0; --bit) {
        mpz_class ax, az, bx, bz;
        if ((n >> bit) & 1) {
            add(x0, z0, x1, z1, &ax, &az);
            dbl(x1, z1, &bx, &bz);
            x0 = ax, z0 = az, x1 = bx, z1 = bz;
        } else {
            add(x0, z0, x1, z1, &ax, &az);
            dbl(x0, z0, &bx, &bz);
            x1 = ax, z1 = az, x0 = bx, z0 = bz;
        }
    }
    *X = (x0 % m + m) % m;
    *Z = (z0 % m + m) % m;
}

uint64_t group_order(double sigma, uint64_t p) {
    const RefCurve c = ref_curve(sigma, mpz_class(static_cast<unsigned long>(p)));
    // A = 4*a24 - 2; x0 = X/Z.
    const uint64_t a24 = c.a24.get_ui();
    const uint64_t A = (4 * a24 % p + p - 2) % p;
    // Divides by z through Fermat's little theorem, so p must be prime and not divide z.
    const uint64_t x0 = mulmod(c.x.get_ui(), powmod(c.z.get_ui(), p - 2, p), p);
    int64_t sum = 0;
    for (uint64_t x = 0; x < p; ++x) {
        const uint64_t f = (mulmod(mulmod(x, x, p), x, p) + mulmod(A, mulmod(x, x, p), p) + x) % p;
        // Each x carries 1 + legendre(f) points; with the point at infinity the curve has p + 1 +
        // sum.
        sum += legendre(f, p);
    }
    const uint64_t f0 =
        (mulmod(mulmod(x0, x0, p), x0, p) + mulmod(A, mulmod(x0, x0, p), p) + x0) % p;
    // A non-square f0 puts the start point on the twist, whose order has the opposite sign of sum.
    return legendre(f0, p) == 1 ? uint64_t(int64_t(p) + 1 + sum) : uint64_t(int64_t(p) + 1 - sum);
}

std::map<uint64_t, int> factorize(uint64_t n) {
    std::map<uint64_t, int> f;
    for (uint64_t d = 2; d * d <= n; ++d)
        while (n % d == 0) {
            ++f[d];
            n /= d;
        }
    // What remains above 1 has no divisor up to its root, so it is prime.
    if (n > 1) ++f[n];
    return f;
}

// 360 = 2^3 * 3^2 * 5 gives 9; 1 has no primes and gives 1.
uint64_t largest_prime_power(uint64_t n) {
    uint64_t best = 1;
    for (auto [q, e] : factorize(n)) {
        uint64_t pe = 1;
        for (int i = 0; i < e; ++i) pe *= q;
        if (pe > best) best = pe;
    }
    return best;
}

}  // namespace ecm_test

void EcmTest::SetUp() {
    ASSERT_NO_FATAL_FAILURE(factor_test::enter_temp_dir("/tmp/quarrion_ecm_XXXXXX", &dir_, &old_cwd_));
    ASSERT_NO_FATAL_FAILURE(factor_test::reset_factoring_state());
    log_header_time = 0;
}

void EcmTest::TearDown() {
    ecm_stage2_free();
    factor_test::restore_factoring_state();
    factor_test::leave_temp_dir(dir_, old_cwd_);
}

// A failed ASSERT returns from this helper only, not from the calling test.
void EcmTest::setup_number(double k, uint32_t n, int32_t c) {
    ASSERT_EQ(ecm_fft_setup(k, 2, n, c), 0);
    ASSERT_EQ(ecm_setup_number(k, 2, n, c), 1);
}
