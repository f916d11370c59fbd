// The careful square against GMP for several forms of modulus, the add-in
// placed between its products, and the caller's fallback when the two
// halves cannot be had.
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "fft/fft_careful.h"
#include "fft_test_util.h"

namespace {

struct CarefulCase {
    const char* name;
    double k;
    uint32_t n;
    int32_t c;
    bool addin;  // the add-in of the normalisation applies (not zero-padded)
};

void PrintTo(const CarefulCase& c, std::ostream* os) { *os << c.name; }

const CarefulCase kCases[] = {
    {"M607", 1, 607, -1, true},
    {"P607", 1, 607, 1, true},
    {"k3_plus", 3, 600, 1, true},
    {"zero_padded", 562949953421311.0, 1000, -1, false},
    {"generic", 1, 349, -1, true},
};

void fallback_not_expected(FftNumber) { ADD_FAILURE() << "fallback ran"; }
void add_minus_two(void*) { fft_set_addin(-2); }

class FftCareful : public FftRefFamily, public ::testing::WithParamInterface<CarefulCase> {
protected:
    void SetUp() override
    {
        FftRefFamily::SetUp();
        const CarefulCase& c = GetParam();
        ASSERT_EQ(fft_setup(c.k, 2, c.n, c.c, 0), 0);
        m_ = modulus_of(c.k, 2, c.n, c.c);
        room_ = int32_t(mpz_sizeinbase(m_.get_mpz_t(), 2) / 32 + 8);
    }
    FftNumber make(const mpz_class& v)
    {
        FftNumber x = fft_number_alloc();
        BigInt* b = big_of(v);
        fft_from_big(b, x);
        std::free(b);
        return x;
    }
    mpz_class m_;
    int32_t room_ = 0;
};

// Random values and the largest residue, with and without the add-in that
// the Lucas-Lehmer step places between the products.
TEST_P(FftCareful, AgreesWithGmp)
{
    gmp_randclass rnd(gmp_randinit_default);
    rnd.seed(GetParam().n);
    const std::vector<mpz_class> values = {rnd.get_z_range(m_), rnd.get_z_range(m_), m_ - 1};
    for (const mpz_class& a : values) {
        for (bool with_addin : {false, true}) {
            if (with_addin && !GetParam().addin) continue;
            SCOPED_TRACE(with_addin ? "with add-in" : "plain");
            FftNumber x = make(a);
            fft_error_flags = FFT_ILLEGAL_SUMOUT;  // cleared by the square
            fft_careful_square(x, fallback_not_expected, with_addin ? add_minus_two : nullptr, nullptr);
            EXPECT_EQ(fft_error_flags, 0);
            EXPECT_EQ(to_mpz(x, room_), mod_pos(a * a - (with_addin ? 2 : 0), m_));
            fft_number_free(x);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moduli, FftCareful, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CarefulCase>& i) {
                             return std::string(i.param.name);
                         });

// The sanitizers' own reservations do not fit under an address-space cap.
#if !defined(__SANITIZE_ADDRESS__)
int fallbacks = 0;
void count_fallback(FftNumber) { ++fallbacks; }

// In a child: caps the address space, takes every number but one, then
// squares with one half to be had. 0 when the fallback ran once and that
// number is free again afterwards.
int square_without_room(FftNumber x)
{
    std::vector<FftNumber> held;
    held.reserve(1 << 20);  // before the cap
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (8u << 20);
    const rlimit limit{cap, cap};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    while (FftNumber y = fft_number_alloc()) held.push_back(y);
    if (held.empty()) return 3;
    fft_number_free(held.back());
    fallbacks = 0;
    fft_careful_square(x, count_fallback, nullptr, nullptr);
    FftNumber again = fft_number_alloc();
    return fallbacks == 1 && again != nullptr && fft_number_alloc() == nullptr ? 0 : 4;
}

using FftCarefulNoRoom = FftRefFamily;

TEST_F(FftCarefulNoRoom, FallbackRunsWhenTheHalvesCannotBeHad)
{
    ASSERT_EQ(fft_setup(1, 2, 607, -1, 0), 0);
    FftNumber x = fft_number_alloc();
    EXPECT_EXIT(_exit(square_without_room(x)), ::testing::ExitedWithCode(0), "");
    fft_number_free(x);
}
#endif

}  // namespace
