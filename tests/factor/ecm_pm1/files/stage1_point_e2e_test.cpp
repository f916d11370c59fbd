// The stage-1 point of ECM through the executable: the hook line's x for
// small sigmas on k*2^n+c (k = 1 and k > 1, c = +1 and -1, short and
// zero-padded lengths) against GMP: Suyama's curve of sigma and its start
// point times every prime power up to B1, by a plain ladder. On a length
// near its limit the coordinates of a small sigma, fractions with small
// denominators, have FFT words that repeat and once overflowed the
// round-off margin of a square.
#include <gmpxx.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

const std::string QUARR_INI = "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=999999999\nGmpEcmHook=1\n";
constexpr uint32_t B1 = 120;

struct PointCase {
    const char* name;
    uint64_t k;
    uint32_t n;
    int32_t c;
    uint32_t sigma;
    uint32_t p;  // the point is compared modulo this factor of N; 0: modulo N
};
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

mpz_class mod(const mpz_class& v, const mpz_class& m)
{
    mpz_class r = v % m;
    if (r < 0) r += m;
    return r;
}

mpz_class inverse(const mpz_class& v, const mpz_class& m)
{
    mpz_class r;
    EXPECT_NE(mpz_invert(r.get_mpz_t(), mod(v, m).get_mpz_t(), m.get_mpz_t()), 0);
    return r;
}

// x of the start point of sigma's curve times the prime powers up to B1,
// modulo m; 0 for the point at infinity.
mpz_class reference_x(uint32_t sigma, const mpz_class& m)
{
    const mpz_class s(sigma), u = s * s - 5, v = 4 * s;
    const mpz_class a24 = mod((v - u) * (v - u) * (v - u) * (3 * u + v) * inverse(16 * u * u * u * v, m), m);
    mpz_class x = mod(u * u * u, m), z = mod(v * v * v, m);
    // (x : z) = e * (x : z) by a binary ladder.
    auto multiply = [&](uint32_t e) {
        const mpz_class dx = x, dz = z;
        mpz_class x0 = 1, z0 = 0, x1 = x, z1 = z;
        auto add = [&](const mpz_class& xa, const mpz_class& za, const mpz_class& xb, const mpz_class& zb,
                       mpz_class* xo, mpz_class* zo) {
            const mpz_class p = (xa - za) * (xb + zb), q = (xa + za) * (xb - zb);
            *xo = mod(dz * mod((p + q) * (p + q), m), m);
            *zo = mod(dx * mod((p - q) * (p - q), m), m);
        };
        auto dbl = [&](const mpz_class& xa, const mpz_class& za, mpz_class* xo, mpz_class* zo) {
            const mpz_class s2 = mod((xa + za) * (xa + za), m), d2 = mod((xa - za) * (xa - za), m);
            const mpz_class t = s2 - d2;
            *xo = mod(s2 * d2, m);
            *zo = mod(t * (d2 + a24 * t), m);
        };
        for (int bit = 31; bit >= 0; --bit) {
            mpz_class ax, az, bx, bz;
            add(x0, z0, x1, z1, &ax, &az);
            if ((e >> bit) & 1) {
                dbl(x1, z1, &bx, &bz);
                x0 = ax, z0 = az, x1 = bx, z1 = bz;
            } else {
                dbl(x0, z0, &bx, &bz);
                x1 = ax, z1 = az, x0 = bx, z0 = bz;
            }
        }
        x = x0, z = z0;
    };
    for (uint32_t p = 2; p <= B1; ++p) {
        if (mpz_probab_prime_p(mpz_class(p).get_mpz_t(), 30) == 0) continue;
        uint32_t e = p;
        while (e <= B1 / p) e *= p;
        multiply(e);
    }
    if (z == 0) return 0;
    return mod(x * inverse(z, m), m);
}

// The hexadecimal field after key (up to the next ';') of the hook line.
mpz_class hook_field(const std::string& results, const std::string& key)
{
    const size_t at = results.find(key);
    if (at == std::string::npos) return -1;
    const size_t from = at + key.size();
    return mpz_class(results.substr(from, results.find(';', from) - from), 16);
}

class EcmStageOnePoint : public TempFolder, public ::testing::WithParamInterface<PointCase> {};

TEST_P(EcmStageOnePoint, IsTheStartPointTimesThePrimePowersUpToB1)
{
    const PointCase& t = GetParam();
    write_file(path("quarr.ini"), QUARR_INI);
    const std::string entry = "ECM2=" + std::to_string(t.k) + ",2," + std::to_string(t.n) + "," +
                              std::to_string(t.c) + "," + std::to_string(B1) + "," + std::to_string(B1) + ",1," +
                              std::to_string(t.sigma) + "\n";
    write_file(path("worktodo.ini"), entry);
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 300), 0) << out;
    const std::string results = read_text(path("results.txt"));
    // Stage 1 finds no factor with this B1, so the hook line is written
    // (the set-up may take small factors out of N).
    EXPECT_EQ(results.find("ECM found a factor"), std::string::npos) << results;
    const mpz_class n = hook_field(results, "N=0x"), qx = hook_field(results, "QX=0x");
    ASSERT_GT(n, 1) << results;
    ASSERT_GE(qx, 0) << results;
    const mpz_class full = mpz_class(static_cast<unsigned long>(t.k)) * (mpz_class(1) << t.n) + t.c;
    ASSERT_EQ(full % n, 0);
    const mpz_class m = t.p ? mpz_class(t.p) : n;
    ASSERT_EQ(n % m, 0);
    EXPECT_EQ(mod(qx, m), reference_x(t.sigma, m)) << "sigma " << t.sigma;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, EcmStageOnePoint,
    ::testing::Values(
        // Zero-padded 80K, near its limit; its factor 100003 stands for N.
        PointCase{"k1425207_n817806_plus_s9", 1425207, 817806, 1, 9, 100003},
        PointCase{"k1425207_n817806_plus_s15", 1425207, 817806, 1, 15, 100003},
        PointCase{"k1_n1279_minus_s9", 1, 1279, -1, 9, 0},
        PointCase{"k1_n3001_plus_s9", 1, 3001, 1, 9, 0},
        PointCase{"k3_n3001_minus_s9", 3, 3001, -1, 9, 0},
        // Zero-padded 96.
        PointCase{"k2p48m1_n1000_minus_s15", 281474976710655u, 1000, -1, 15, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
