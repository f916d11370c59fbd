// The P-1 driver end to end on small Mersenne and 2^n+1 numbers: the B1 and
// B2 boundaries of known factors, the stage-1 residue against GMP, stops and
// resumes at every save point, deferred stage 2, extension of a finished
// run, and damaged save files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "engine/engine_hooks.h"
#include "engine/stop_check.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/pm1_plan.h"
#include "factor/ecm_pm1/pm1_save.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "pm1_fixture.h"
#include "store/settings.h"

using namespace pm1_test;

namespace {

std::string save_name(uint32_t n, int32_t c, double k = 1.0, uint32_t b = 2) {
    char name[FACTOR_SAVE_NAME_BYTES];
    pm1_save_name(k, b, n, c, name);
    return name;
}

std::string factor_line(const char* number, const char* factor) {
    return std::string(number) + " has a factor: " + factor + "\n";
}

// ---------------------------------------------------------------------------
// Stage 1 finds exactly the factors whose P-1 is B1-smooth.

struct Boundary {
    const char* number;
    uint32_t n;
    int32_t c;
    uint32_t b1;          // the smallest B1 that finds the factor
    const char* factor;
};

class Stage1Boundary : public Pm1Test, public ::testing::WithParamInterface<Boundary> {};

TEST_P(Stage1Boundary, FindsAtB1AndNotBelow) {
    const Boundary& t = GetParam();
    ASSERT_EQ(pm1_run(1.0, 2, t.n, t.c, t.b1 - 1, 0, t.b1 - 1, 0), PM1_DONE);
    // The 3 of 2^n+1 (odd n), taken out at set-up, is stated with the result.
    const int three = t.c == 1 ? 1 : 0;
    EXPECT_EQ(results_count(" has a factor: "), three);
    EXPECT_EQ(results_count(factor_line(t.number, "3")), three);
    EXPECT_EQ(results_count(std::string(t.number) + " completed P-1, B1=" +
                            std::to_string(t.b1 - 1) + ", Wc7: "),
              1);
    std::remove(save_name(t.n, t.c).c_str());

    ASSERT_EQ(pm1_run(1.0, 2, t.n, t.c, t.b1, 0, t.b1, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line(t.number, t.factor)), 1) << read_file("results.txt");
    EXPECT_EQ(results_count("P-1 found a factor in stage #1, B1=" + std::to_string(t.b1) + ".\n"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Known, Stage1Boundary,
    ::testing::Values(Boundary{"M139", 139, -1, 457, "5625767248687"},
                      Boundary{"M67", 67, -1, 2677, "193707721"},
                      // 7327657 - 1 = 2^3 3^2 7^2 31 67: 7^2 sets the bound
                      Boundary{"2^67+1", 67, 1, 49, "7327657"}),
    [](const auto& info) { return std::to_string(info.param.n) + (info.param.c < 0 ? "m" : "p"); });

// 3*2^100+1 = 7 * 37 * 12439951 * 358252591 * 3294678541291, with
// 12439951 - 1 = 2 3 5^2 239 347: the GCD holds 7 * 37 below B1 = 347 and
// takes in 12439951 from there.
TEST_F(Pm1Test, Stage1OnAnotherForm) {
    ASSERT_EQ(pm1_run(3.0, 2, 100, 1, 346, 0, 346, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("3*2^100+1", "259")), 1);
    std::remove(save_name(100, 1, 3.0).c_str());
    ASSERT_EQ(pm1_run(3.0, 2, 100, 1, 347, 0, 347, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("3*2^100+1", "3221947309")), 1);
}

// The residue kept after a finished stage 1 is 3^E mod k*2^n+c.
struct ResidueCase {
    uint32_t n;
    int32_t c;
    uint32_t b1;
};

class Stage1Residue : public Pm1Test, public ::testing::WithParamInterface<ResidueCase> {};

TEST_P(Stage1Residue, EqualsThreeToTheExponent) {
    const ResidueCase& t = GetParam();
    ASSERT_EQ(pm1_run(1.0, 2, t.n, t.c, t.b1, 0, t.b1, 0), PM1_DONE);
    ASSERT_EQ(fft_setup(1.0, 2, t.n, t.c, 0), 0);
    Pm1State st;
    uint32_t counter = 0;
    FftNumber x = nullptr, acc = nullptr;
    ASSERT_EQ(pm1_save_read(save_name(t.n, t.c).c_str(), &st, &counter, &x, &acc), PM1_READ_OK);
    BigInt* v = big_new(2 * (int32_t(t.n) / 32 + 12));
    ASSERT_EQ(fft_to_big(x, v), 0);
    const mpz_class m = modulus(1.0, t.n, t.c);
    mpz_class want;
    const mpz_class e = stage1_exponent(t.n, t.c, t.b1);
    mpz_powm(want.get_mpz_t(), mpz_class(3).get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
    EXPECT_TRUE(to_mpz(v) == want) << to_mpz(v).get_str() << " vs " << want.get_str();
    EXPECT_EQ(st.b1_done, t.b1);
    std::free(v);
    pm1_state_clear(&st);
}

INSTANTIATE_TEST_SUITE_P(Small, Stage1Residue,
                         ::testing::Values(ResidueCase{61, -1, 30}, ResidueCase{89, -1, 1000},
                                           ResidueCase{127, -1, 5000}, ResidueCase{103, 1, 300},
                                           ResidueCase{257, 1, 20000}, ResidueCase{1279, -1, 3000},
                                           // beyond the exponent part's budget of 1.5 million bits
                                           ResidueCase{61, -1, 1100000}));

// ---------------------------------------------------------------------------
// Stage 2.

class Stage2 : public Pm1Test, public ::testing::WithParamInterface<int32_t> {};

// M67 = 193707721 * 761838257287: 193707721 - 1 = 2^3 3^3 5 67 2677, one prime
// above B1 = 30. Every memory size (temporaries that fit) takes its own plan.
TEST_P(Stage2, FindsFactorWithOnePrimeAboveB1) {
    ecm_qa_plan = GetParam();
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
    EXPECT_EQ(results_count("P-1 found a factor in stage #2, B1=30, B2=3000.\n"), 1);
    EXPECT_EQ(results_count("Cofactor is a probable prime!\n"), 1);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, Stage2, ::testing::Values(4, 5, 8, 14, 20, 40, 400));

// A long range with plenty of memory takes the Brent-Suyama extension.
TEST_F(Pm1Test, Stage2WithLargeEFindsTheFactor) {
    ecm_qa_plan = 3000;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 1000000, 0), PM1_DONE);
    EXPECT_GT(stage2_e, 2u);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
}

TEST_F(Pm1Test, Stage2BoundBelowThePrimeFindsNothing) {
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 2676, 0), PM1_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    EXPECT_EQ(results_count("M67 completed P-1, B1=30, B2=2676"), 1);
}

// 2^71+1 = 3 * 56409643 * 13952598148481, 56409643 - 1 = 2 3^3 71 14713. The
// known factor 3 is divided out first (x = 3^E is 0 modulo 3).
TEST_F(Pm1Test, Stage2OnPlusOneNumber) {
    write_file("lowp.txt", "P71 71 FC 3\n");
    ASSERT_EQ(pm1_run(1.0, 2, 71, 1, 30, 0, 14712, 0), PM1_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    std::remove(save_name(71, 1).c_str());
    ASSERT_EQ(pm1_run(1.0, 2, 71, 1, 30, 0, 14713, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("2^71+1", "56409643")), 1);
    EXPECT_EQ(results_count("Cofactor is a probable prime!\n"), 1);
}

// ---------------------------------------------------------------------------
// Stops and resumes.

// Round i stops at the (i+1)*step-th stop check of its call, so the stops
// fall on ever later points of stage 1 and stage 2; every call resumes from
// the save file and the last one finds the factor.
class StopEverywhere : public Pm1Test, public ::testing::WithParamInterface<int64_t> {};

TEST_P(StopEverywhere, ResumesToTheSameFactor) {
    const int64_t every = GetParam();
    int stops = 0;
    for (int round = 0; round < 400; ++round) {
        stop_calls = 0;
        stop_at = every * (round + 1);
        const int32_t r = pm1_run(1.0, 2, 67, -1, 300, 0, 3000, 0);
        if (r == PM1_DONE) break;
        EXPECT_EQ(stop_reason, STOP_REQUESTED);
        ASSERT_EQ(r, PM1_STOP);
        ASSERT_TRUE(file_exists(save_name(67, -1)));
        ++stops;
    }
    EXPECT_GT(stops, 1);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
}

INSTANTIATE_TEST_SUITE_P(Intervals, StopEverywhere, ::testing::Values(13, 97, 301));

// QA control bits force a save and a resume at each of the six save points.
TEST_F(Pm1Test, QaControlBitsResumeAtEverySavePoint) {
    ecm_qa_mode = 1;
    // Bit 1 (the primes after the exponent part) is tested with an extension.
    ecm_qa_control = 0x3D;
    int again = 0;
    int32_t r;
    while ((r = pm1_run(1.0, 2, 67, -1, 30, 30, 3000, 0)) == PM1_QA_AGAIN) {
        ++again;
        ASSERT_LT(again, 10);
    }
    EXPECT_EQ(r, PM1_DONE);
    EXPECT_EQ(again, 5);
    EXPECT_EQ(ecm_qa_control, 0);
    ASSERT_NE(ecm_factor, nullptr);
    EXPECT_TRUE(to_mpz(ecm_factor) % 193707721 == 0);
    EXPECT_FALSE(file_exists(save_name(67, -1)));
}

// A finished run keeps its save file (bits_done 0); a larger B1 extends stage
// 1 prime by prime from it, a larger B2 adds a stage-2 segment, and the
// same bounds again are already done.
TEST_F(Pm1Test, RaisingTheBoundsExtendsASavedRun) {
    ASSERT_EQ(pm1_run(1.0, 2, 139, -1, 200, 0, 300, 0), PM1_DONE);
    EXPECT_EQ(results_count("M139 completed P-1, B1=200, B2=300, Wc7: "), 1);
    ASSERT_EQ(pm1_run(1.0, 2, 139, -1, 200, 0, 300, 0), PM1_DONE);
    EXPECT_EQ(results_count("M139 already tested to B1=200 and B2=300.\n"), 1);
    // The primes above 200 go in one by one, with a QA stop among them.
    ecm_qa_mode = 1;
    ecm_qa_control = 0x02;
    EXPECT_EQ(pm1_run(1.0, 2, 139, -1, 457, 0, 457, 0), PM1_QA_AGAIN);
    EXPECT_EQ(ecm_qa_control, 0);
    ASSERT_EQ(pm1_run(1.0, 2, 139, -1, 457, 0, 457, 0), PM1_DONE);
    ASSERT_NE(ecm_factor, nullptr);
    EXPECT_TRUE(to_mpz(ecm_factor) == mpz_class("5625767248687"));
}

// A number for stage 1 that cannot be had: the primes done so far go to
// the save file, the run stops with "Out of memory", and the next run goes
// on from there and finds the factor.
int allocs_left = 0;
FftNumber fail_when_used_up() { return allocs_left-- > 0 ? fft_number_alloc() : nullptr; }

TEST_F(Pm1Test, OutOfMemoryInStage1SavesWhatIsDone) {
    ASSERT_EQ(pm1_run(1.0, 2, 139, -1, 200, 0, 200, 0), PM1_DONE);
    factor_hooks.number_alloc = fail_when_used_up;
    allocs_left = 6;
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pm1_run(1.0, 2, 139, -1, 457, 0, 457, 0), PM1_STOP);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    verbose_output = 0;
    factor_hooks.number_alloc = fft_number_alloc;
    EXPECT_NE(screen.find("Out of memory\n"), std::string::npos) << screen;
    EXPECT_EQ(results_count("SUMOUT"), 0);

    // x = 3^E, E = 2n times the prime powers up to 457 of the primes up to
    // the counter: the primes done.
    ASSERT_EQ(fft_setup(1.0, 2, 139, -1, 0), 0);
    Pm1State st;
    uint32_t counter = 0;
    FftNumber x = nullptr, acc = nullptr;
    ASSERT_EQ(pm1_save_read(save_name(139, -1).c_str(), &st, &counter, &x, &acc), PM1_READ_OK);
    EXPECT_EQ(st.state, uint32_t(PM1_STATE_STAGE1_REST));
    EXPECT_GT(counter, 200u);
    EXPECT_LT(counter, 457u);
    mpz_class e = 2 * 139;
    for (mpz_class p = 2; p <= counter; mpz_nextprime(p.get_mpz_t(), p.get_mpz_t())) {
        mpz_class q = p;
        while (q * p <= 457) q *= p;
        e *= q;
    }
    BigInt* v = big_new(2 * (139 / 32 + 12));
    ASSERT_EQ(fft_to_big(x, v), 0);
    mpz_class want;
    mpz_powm(want.get_mpz_t(), mpz_class(3).get_mpz_t(), e.get_mpz_t(), modulus(1.0, 139, -1).get_mpz_t());
    EXPECT_TRUE(to_mpz(v) == want);
    std::free(v);
    pm1_state_clear(&st);
    fft_done();

    ASSERT_EQ(pm1_run(1.0, 2, 139, -1, 457, 0, 457, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("M139", "5625767248687")), 1);
}

TEST_F(Pm1Test, LargerB2AddsASegment) {
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 1000, 0), PM1_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
}

// Too little memory now: the run saves, says so and stops with reason 4;
// with the memory back it resumes stage 2 from the file.
TEST_F(Pm1Test, Stage2LeftForLaterWhenMemoryIsShort) {
    pm1_temps_seam = [](bool use_max) -> uint32_t { return use_max ? 400 : 3; };
    EXPECT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_STOP);
    EXPECT_EQ(stop_reason, STOP_PM1_STAGE2);
    EXPECT_TRUE(file_exists(save_name(67, -1)));
    pm1_temps_seam = nullptr;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
}

// With no plan that could ever fit, stage 2 is skipped with its message.
TEST_F(Pm1Test, NoMemoryEverSkipsStage2) {
    ecm_qa_plan = 2;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    EXPECT_EQ(results_count("M67 completed P-1, B1=30, Wc7: "), 1);
}

// A damaged save file is reported, deleted, and the number starts afresh.
TEST_F(Pm1Test, DamagedSaveFileStartsAfresh) {
    stop_at = 40;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_STOP);
    std::string bytes = read_file(save_name(67, -1));
    ASSERT_GT(bytes.size(), 60u);
    bytes[bytes.size() / 2] ^= 0x10;
    write_file(save_name(67, -1), bytes);
    stop_at = 0;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
}

// A save that cannot be written is reported as the other saves report it,
// and the file before it stays for the restart.
TEST_F(Pm1Test, AFailedSaveIsReportedAndTheOldFileResumes) {
    const std::string name = save_name(67, -1);
    stop_at = 40;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_STOP);
    const std::string before = read_file(name);
    // The temporary cannot be made: a directory has its name.
    char temp[32];
    pm1_name_with_letter(name.c_str(), 'x', temp);
    ASSERT_EQ(mkdir(temp, 0755), 0);
    stop_calls = 0;
    stop_at = 80;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_STOP);
    EXPECT_EQ(results_count("Error writing intermediate file: " + name + "\n"), 1);
    EXPECT_EQ(read_file(name), before);
    ASSERT_EQ(rmdir(temp), 0);
    stop_calls = 0;
    stop_at = 0;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
    EXPECT_EQ(results_count("Error writing intermediate file: "), 1);
}

// A save-file name that cannot be read now is kept, and the number waits.
TEST_F(Pm1Test, UnreadableSaveFileIsKept) {
    ASSERT_EQ(mkdir(save_name(67, -1).c_str(), 0755), 0);
    EXPECT_EQ(pm1_run(1.0, 2, 67, -1, 30, 0, 3000, 0), ENGINE_WORK_SKIPPED);
    EXPECT_TRUE(file_exists(save_name(67, -1)));
    EXPECT_EQ(results_count("Cannot read P-1 save file m0000067 now; it is kept for a later try.\n"), 1);
    EXPECT_EQ(results_count(" has a factor: "), 0);
}

// P-1 ahead of a test: the found factor goes to the server and the test's
// save files go away; without a factor the P-1 file goes.
TEST_F(Pm1Test, AheadOfATestCleansUp) {
    UseKestrova = 1;  // results are queued for the server
    write_file("p0000067", "x");
    write_file("q0000067", "x");
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 30, 3000, 60, WORK_TEST), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
    EXPECT_FALSE(file_exists(save_name(67, -1)));
    EXPECT_FALSE(file_exists("p0000067"));
    EXPECT_FALSE(file_exists("q0000067"));
    EXPECT_NE(read_file("quarr.spl").find("193707721"), std::string::npos);
    ASSERT_EQ(pm1_run(1.0, 2, 89, -1, 300, 300, 3000, 60, WORK_TEST), PM1_DONE);  // M89 is prime
    EXPECT_EQ(results_count("M89 completed P-1, B1=300, B2=3000"), 1);
    EXPECT_FALSE(file_exists(save_name(89, -1)));
}

// A factor longer than the result record's 31 digits: stage 1 with B1 =
// 20000 finds the product of two factors of M1009, 32 digits. No record
// then carries a cut number; the text line has it whole.
TEST_F(Pm1Test, AFactorTooLongForTheRecordGoesOnlyAsItsLine) {
    UseKestrova = 1;
    const std::string factor = "14835949467758663478240327266161";
    ASSERT_EQ(pm1_run(1.0, 2, 1009, -1, 20000, 20000, 20000, 60, WORK_TEST), PM1_DONE);
    EXPECT_EQ(results_count(factor_line("M1009", factor.c_str())), 1);
    const std::string spool = read_file("quarr.spl");
    EXPECT_EQ(count_of(spool, factor), 1) << "the text line alone";
    EXPECT_EQ(spool.find(factor.substr(0, 31) + std::string(1, '\0')), std::string::npos) << "a cut factor";
    EXPECT_EQ(spool.find(factor.substr(1) + std::string(1, '\0')), std::string::npos) << "a cut factor";
}

TEST_F(Pm1Test, BoundsAreSettled) {
    ASSERT_EQ(pm1_run(1.0, 2, 89, -1, 10, 0, 1000, 0), PM1_DONE);
    EXPECT_EQ(results_count("M89 completed P-1, B1=30, B2=1000, Wc7: "), 1);
    ASSERT_EQ(pm1_run(1.0, 2, 107, -1, 10, 0, 5, 0), PM1_DONE);
    EXPECT_EQ(results_count("M107 completed P-1, B1=10, Wc7: "), 1);
    ASSERT_EQ(pm1_run(1.0, 2, 127, -1, 50, 0, 0, 0), PM1_DONE);
    EXPECT_EQ(results_count("M127 completed P-1, B1=50, B2=5000"), 1);
}

// ---------------------------------------------------------------------------
// Arithmetic errors: a fault in one normalisation makes the run back off to
// its last save file (or the start) and still end with the factor.

int64_t norm_calls = 0;
int64_t corrupt_call = 0;
OpRoutine real_variants[8];

void corrupting_variant_at(int i) {
    if (++norm_calls == corrupt_call) *fft_word_address(dest_arg, 3) += std::ldexp(1.0, 24) * fft_length;
    real_variants[i]();
}
template <int I>
void corrupting_variant() {
    corrupting_variant_at(I);
}
constexpr OpRoutine corrupting[8] = {corrupting_variant<0>, corrupting_variant<1>, corrupting_variant<2>,
                                     corrupting_variant<3>, corrupting_variant<4>, corrupting_variant<5>,
                                     corrupting_variant<6>, corrupting_variant<7>};

// Called by the driver right after each FFT set-up: wraps the fresh
// normalisation routines.
int wrap_after_setup() {
    for (int i = 0; i < 8; ++i) {
        real_variants[i] = op_table.norm_variants[i];
        if (real_variants[i]) op_table.norm_variants[i] = corrupting[i];
    }
    return 0;
}

class ArithmeticError : public Pm1Test, public ::testing::WithParamInterface<int64_t> {};

TEST_P(ArithmeticError, BacksOffAndFindsTheFactor) {
    norm_calls = 0;
    corrupt_call = GetParam();
    factor_hooks.near_fft_limit = wrap_after_setup;
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 300, 0, 3000, 0), PM1_DONE);
    EXPECT_EQ(results_count("SUMOUT error occurred.\n"), 1);
    EXPECT_EQ(results_count(factor_line("M67", "193707721")), 1);
}

// In the exponent part and twice in stage 2.
INSTANTIATE_TEST_SUITE_P(Points, ArithmeticError, ::testing::Values(100, 500, 1500));

// ---------------------------------------------------------------------------
// worktodo.ini follows the work: P-1 done on a test entry, a finished P-1
// entry removed, a factored number's entry removed.
TEST_F(Pm1Test, WorkToDoLinesFollowTheResults) {
    write_file("worktodo.ini", "Test=89,60,0\nPminus1=107,30,1000\nTest=67,60,0\n");
    ASSERT_EQ(pm1_run(1.0, 2, 89, -1, 300, 300, 3000, 60, WORK_TEST), PM1_DONE);
    ASSERT_EQ(pm1_run(1.0, 2, 107, -1, 30, 30, 1000, 0), PM1_DONE);
    std::string text;
    for (char ch : read_file("worktodo.ini"))
        if (ch != '\r') text.push_back(ch);
    EXPECT_EQ(text, "Test=89,60,1\nTest=67,60,0\n");
    ASSERT_EQ(pm1_run(1.0, 2, 67, -1, 30, 30, 3000, 60, WORK_TEST), PM1_DONE);
    text.clear();
    for (char ch : read_file("worktodo.ini"))
        if (ch != '\r') text.push_back(ch);
    EXPECT_EQ(text, "Test=89,60,1\n");
}

// The results line names E only for a plan with E above 2.
TEST_F(Pm1Test, ResultsLineNamesALargeE) {
    for (int32_t temps : {4, 3000}) {
        ecm_qa_plan = temps;
        ASSERT_EQ(pm1_run(1.0, 2, 89, -1, 1000, 0, 1000000, 0), PM1_DONE);
        std::remove(save_name(89, -1).c_str());
        if (temps == 4) EXPECT_EQ(stage2_e, 1u);
        else EXPECT_GT(stage2_e, 2u);
    }
    EXPECT_EQ(results_count("M89 completed P-1, B1=1000, B2=1000000, Wc7: "), 1);
    EXPECT_EQ(results_count("M89 completed P-1, B1=1000, B2=1000000, E=" + std::to_string(stage2_e) +
                            ", Wc7: "),
              1);
}

}  // namespace
