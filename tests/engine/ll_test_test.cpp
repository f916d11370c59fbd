// The Lucas-Lehmer test against GMP's residues: several one-pass lengths,
// random shifts, primes, and the residue rotation.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>

#include "engine/crossover.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "worker_fixture.h"

namespace {

using LlRun = WorkerDir;

uint32_t forced_shift = 0;
uint32_t take_forced_shift(uint32_t) { return forced_shift; }

// Runs a whole test of p at the length and returns the result line.
std::string run_test(uint32_t p, uint32_t length)
{
    EXPECT_EQ(ll_setup(p, length), 0);
    EXPECT_EQ(ll_test(p, 2, 0, 0), 1);
    fft_number_free(ll_number);
    ll_number = nullptr;
    fft_done();
    return text_of("results.txt");
}

std::string expected_line(uint32_t p)
{
    const mpz_class v = gmp_ll_value(p);
    if (v == 0) return "M" + std::to_string(p) + " is prime!";
    return "M" + std::to_string(p) + " is not prime. Res64: " + res64_text(v) + ".";
}

struct ResidueCase {
    uint32_t p;
    uint32_t length;  // 0: the library's choice
};

class LlResidue : public LlRun, public ::testing::WithParamInterface<ResidueCase> {};

TEST_P(LlResidue, MatchesGmp)
{
    settings("OutputIterations=1000000\n");
    const ResidueCase c = GetParam();
    const std::string out = run_test(c.p, c.length);
    EXPECT_NE(out.find(expected_line(c.p)), std::string::npos) << out;
}

// Primes and composites on lengths from 128 to 1024, some forced above the
// library's choice.
INSTANTIATE_TEST_SUITE_P(OnePassLengths, LlResidue,
                         ::testing::Values(ResidueCase{1279, 0}, ResidueCase{2203, 0},
                                           ResidueCase{2281, 512}, ResidueCase{3217, 0},
                                           ResidueCase{4253, 0}, ResidueCase{4423, 1024},
                                           ResidueCase{5003, 0}, ResidueCase{9689, 0},
                                           ResidueCase{9941, 0}, ResidueCase{10007, 0},
                                           ResidueCase{19937, 0}, ResidueCase{20011, 0},
                                           ResidueCase{20011, 2048}, ResidueCase{4253, 2048}));

TEST_F(LlRun, ShiftDoesNotChangeTheResidue)
{
    settings("OutputIterations=1000000\n");
    const uint32_t p = 5003;
    const std::string want = expected_line(p);
    ll_test_hooks.draw_shift = take_forced_shift;
    for (uint32_t s : {0u, 1u, 2u, 17u, p / 2, p - 64, p - 40, p - 1}) {
        forced_shift = s;
        std::remove("results.txt");
        const std::string out = run_test(p, 0);
        EXPECT_NE(out.find(want), std::string::npos) << "shift " << s << ": " << out;
        EXPECT_NE(out.find("Wc7: "), std::string::npos);
        // The not-prime line carries the final shift count, s*2^(p-2) mod p.
        mpz_class final_shift;
        mpz_powm_ui(final_shift.get_mpz_t(), mpz_class(2).get_mpz_t(), p - 2, mpz_class(p).get_mpz_t());
        final_shift = final_shift * s % p;
        EXPECT_NE(out.find("," + final_shift.get_str() + ",00000000"), std::string::npos) << out;
    }
}

TEST_F(LlRun, KnownPrimeDeletesItsSaveFiles)
{
    settings("OutputIterations=1000000\n");
    write_file("p0001279", "old");
    write_file("q0001279", "older");
    run_test(1279, 0);
    EXPECT_FALSE(file_exists("p0001279"));
    EXPECT_FALSE(file_exists("q0001279"));
}

TEST_F(LlRun, ErrorCountersSaturate)
{
    LlErrorWord w = 0;
    for (int i = 0; i < 300; ++i) {
        ll_count_error(LL_ERR_SUM_MISMATCH, &w);
        ll_count_error(LL_ERR_REPRODUCIBLE, &w);
    }
    EXPECT_EQ(w, 0x7F0000FFu);
    for (int i = 0; i < 300; ++i) {
        ll_count_error(LL_ERR_ROUNDOFF, &w);
        ll_count_error(LL_ERR_HARDWARE, &w);
    }
    EXPECT_EQ(w, 0x7FFFFFFFu);
}

TEST_F(LlRun, PrepareSquareDoublesTheShiftModP)
{
    settings("");
    ASSERT_EQ(ll_setup(1279, 0), 0);
    uint32_t s = 1000;
    ll_prepare_square(&s, 1279);
    EXPECT_EQ(s, 721u);
    s = 639;
    ll_prepare_square(&s, 1279);
    EXPECT_EQ(s, 1278u);
}

TEST_F(LlRun, CarefulSquareEqualsPlainSquare)
{
    settings("");
    const uint32_t p = 4253;
    ASSERT_EQ(ll_setup(p, 0), 0);
    // A value with words all over the number.
    for (uint32_t i = 0; i < uint32_t(fft_length); ++i) fft_set_word(ll_number, i, int32_t(i * 37 % 511) - 255);
    FftNumber copy = fft_number_alloc();
    fft_number_copy(ll_number, copy);
    uint32_t s1 = 77, s2 = 77;
    norm_variant_index = 0;
    ll_prepare_square(&s1, p);
    fft_square(copy);
    ll_careful_square(ll_number, &s2, p);
    EXPECT_EQ(s1, s2);
    uint32_t h1, l1, h2, l2;
    std::swap(ll_number, copy);
    ASSERT_EQ(ll_residue64(0, &h1, &l1), 1);
    std::swap(ll_number, copy);
    ASSERT_EQ(ll_residue64(0, &h2, &l2), 1);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(l1, l2);
    fft_number_free(copy);
}

// Every prime exponent below the special form's smallest, set up as a test
// sets it up: the length passed is the special form's for p, and the
// generic reduction beneath takes one whose record holds its bits. A chain
// of squarings from random values agrees with GMP at every step, its
// round-off far from the test's error limit, on both instruction sets.
TEST_F(LlRun, GenericReductionBelowTheSpecialFormKeepsItsRoundOffLow)
{
    settings("");
    const uint32_t flags[] = {cpu_flags, CPU_CMOV | CPU_RDTSC | CPU_PREFETCH};
    for (const uint32_t f : flags) {
        cpu_flags = f;
        engine_state_reset();
        for (uint32_t p = 3; p < 350; p += 2) {
            if (!small_prime(p)) continue;
            SCOPED_TRACE("M" + std::to_string(p) + ((f & CPU_SSE2) ? " SSE2" : " x87"));
            ASSERT_EQ(ll_setup(p, ll_fft_length(p)), 0);
            ASSERT_EQ(generic_reduction, 1);
            // The plain selection allows its records 0.3 bits a word more.
            EXPECT_LT(fft_bpw, record_max_bpw + 0.3) << "on " << fft_length << " words";
            const mpz_class m = (mpz_class(1) << p) - 1;
            gmp_randclass rnd(gmp_randinit_default);
            rnd.seed(p);
            BigInt* big = big_new(int32_t(p / 16 + 8));
            double worst = 0.0;
            uint32_t wrong = 0;
            for (int start = 0; start < 4; ++start) {
                mpz_class x = rnd.get_z_range(m);
                size_t words = 0;
                mpz_export(big->words, &words, -1, 4, 0, 0, x.get_mpz_t());
                big->sign_len = int32_t(words);
                fft_from_big(big, ll_number);
                norm_variant_index = NORM_CHECK;
                for (int i = 0; i < 400; ++i) {
                    maxerr = 0.0;
                    fft_square(ll_number);
                    worst = std::max(worst, maxerr);
                    x = x * x % m;
                    ASSERT_EQ(fft_to_big(ll_number, big), 0);
                    mpz_class got;
                    mpz_import(got.get_mpz_t(), size_t(big->sign_len), -1, 4, 0, 0, big->words);
                    if (got != x) {
                        if (wrong++ == 0) ADD_FAILURE() << "first wrong square: start " << start << ", step " << i;
                        x = got;
                    }
                }
            }
            std::free(big);
            EXPECT_EQ(wrong, 0u);
            EXPECT_LT(worst, 0.3);
            EXPECT_EQ(fft_error_flags, 0);
            fft_number_free(ll_number);
            ll_number = nullptr;
            fft_done();
        }
    }
}

// An interim residue reads its 64 bits from the words: it takes no FFT
// number for a temporary (one would stay in the pool, the size of the
// whole number, for the rest of the test).
TEST_F(LlRun, ResidueTakesNoNumber)
{
    settings("");
    const uint32_t p = 86243;
    ASSERT_EQ(ll_setup(p, 0), 0);
    for (uint32_t i = 0; i < uint32_t(fft_length); ++i) fft_set_word(ll_number, i, int32_t(i * 37 % 511) - 255);
    const int32_t numbers = number_count;
    uint32_t high = 0, low = 0;
    ASSERT_EQ(ll_residue64(1234, &high, &low), 1);
    EXPECT_EQ(number_count, numbers);
    EXPECT_NE(uint64_t(high) << 32 | low, 0u);
}

TEST_F(LlRun, KnownPrimeList)
{
    for (uint32_t p : {2u, 127u, 44497u, 86243u, 110503u, 132049u, 25964951u}) EXPECT_EQ(ll_is_known_prime(p), 1) << p;
    for (uint32_t p : {11u, 4421u, 30402457u}) EXPECT_EQ(ll_is_known_prime(p), 0) << p;
}

}  // namespace

namespace {

TEST_F(LlRun, InterimResiduesAndFilesFollowTheSequence)
{
    settings("OutputIterations=1000000\nInterimResidues=1000\nInterimFiles=2000\n");
    const uint32_t p = 5003;
    ll_test_hooks.draw_shift = take_forced_shift;
    forced_shift = 1234;
    const std::string out = run_test(p, 0);
    // At counter c the value is S(c-2), with S(0) = 4.
    const mpz_class m = (mpz_class(1) << p) - 1;
    mpz_class s = 4;
    std::string want;
    for (uint32_t c = 3; c < p; ++c) {
        s = (s * s - 2) % m;
        if (c % 1000 <= 2)
            want += "M5003 interim Wc7 residue " + res64_text(s) + " at iteration " + std::to_string(c) + "\n";
    }
    std::string got;
    for (size_t at = out.find("M5003 interim"); at != std::string::npos; at = out.find("M5003 interim", at + 1))
        got += out.substr(at, out.find('\n', at) - at + 1);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(file_exists("p0005003.001"));
    EXPECT_TRUE(file_exists("p0005003.002"));
    EXPECT_FALSE(file_exists("p0005003.003"));
}

// Results-file lines fall on every multiple of their interval, wherever it
// lies against the engine's own 64- and 128-iteration steps.
TEST_F(LlRun, ResultsFileLinesFallOnEveryMultiple)
{
    settings("OutputIterations=1000000\nResultsFileIterations=1100\n");
    const uint32_t p = 5003;
    const std::string out = run_test(p, 0);
    std::string want;
    for (uint32_t c = 1100; c < p; c += 1100) want += "Iteration " + std::to_string(c) + " / 5003\n";
    std::string got;
    for (size_t at = out.find("Iteration "); at != std::string::npos; at = out.find("Iteration ", at + 1))
        got += out.substr(at, out.find('\n', at) - at + 1);
    EXPECT_EQ(got, want);
    EXPECT_NE(out.find(expected_line(p)), std::string::npos) << out;
}

}  // namespace

namespace {

int nothing_known(uint32_t) { return 0; }

TEST_F(LlRun, NewPrimeIsAnnouncedAtAPaceUntilStopped)
{
    settings("OutputIterations=1000000\n");
    write_file("q0001279", "older");
    ll_test_hooks.known_prime = nothing_known;
    verbose_output = 1;
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        stop_requested = 1;
    });
    testing::internal::CaptureStdout();
    ASSERT_EQ(ll_setup(1279, 0), 0);
    EXPECT_EQ(ll_test(1279, 2, 0, 0), 0);
    const std::string screen = testing::internal::GetCapturedStdout();
    stopper.join();
    fft_number_free(ll_number);
    ll_number = nullptr;
    fft_done();
    size_t count = 0;
    for (size_t at = screen.find("New Mersenne Prime!!!!  M1279 is prime!"); at != std::string::npos;
         at = screen.find("New Mersenne Prime!!!!", at + 1))
        ++count;
    // About one a second, not as fast as the loop can go.
    EXPECT_GE(count, 2u) << screen;
    EXPECT_LE(count, 4u) << screen;
    EXPECT_NE(screen.find('\a'), std::string::npos);
    EXPECT_TRUE(file_exists("q0001279"));
}

}  // namespace
