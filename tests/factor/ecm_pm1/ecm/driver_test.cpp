// The ECM driver end to end on small Mersenne numbers (and on a k*2^n+1
// and a 10^n+c) with a fixed sigma: a factor is found exactly when the
// group order of the curve modulo the factor (counted point by point) is
// B1-smooth, or B1-smooth but for one prime up to B2; every plan finds the same; stops and QA save points in
// both stages resume to the same result; damaged save files are rejected,
// a sigma changed outside the sum only wastes the curve; the stage-1 point of the
// hook line matches GMP; results lines (the curves of a save file told at
// the B2 it says they reached) and the work-to-do update.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "bigint/bigint_gcd.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/ecm_save.h"
#include "factor/ecm_pm1/factor_common.h"
#include "platform/console_output.h"
#include "store/ini.h"
#include "store/settings.h"
#include "ecm_fixture.h"

using namespace ecm_test;

namespace {

std::string save_name(uint32_t n, int32_t c) {
    char name[FACTOR_SAVE_NAME_BYTES];
    ecm_save_name(1.0, 2, n, c, name);
    return name;
}

std::string factor_line(uint32_t n, uint64_t p) {
    return "M" + std::to_string(n) + " has a factor: " + std::to_string(p) + "\n";
}

int32_t run(uint32_t n, uint32_t b1, uint32_t b2, double sigma) {
    return ecm_run(1.0, 2, n, -1, b1, 0, b2, 1, sigma);
}

// Runs again while a QA control bit asks for a resume.
int32_t run_to_end(uint32_t n, uint32_t b1, uint32_t b2, double sigma, int* resumes) {
    int32_t r;
    while ((r = run(n, b1, b2, sigma)) == ECM_QA_AGAIN) ++*resumes;
    return r;
}

struct Case {
    uint32_t n;      // the number 2^n - 1
    uint64_t p;      // its factor the curve finds
    double sigma;
    uint32_t b1;     // stage 2: the B1 of the run (at least 120)
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return "M" + std::to_string(info.param.n) + "_s" + std::to_string(int(info.param.sigma));
}

// ---------------------------------------------------------------------------
// Stage 1: found with B1 = the largest prime power of the group order, not
// with one less. The cases are curves whose start point has that prime
// power in its own order too, and where no chain passes through a multiple
// that is already the identity modulo the factor (which finds it early).

class Stage1Boundary : public EcmTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Stage1Boundary, FoundExactlyWhenTheOrderIsSmooth) {
    const Case& t = GetParam();
    const uint64_t order = group_order(t.sigma, t.p);
    ASSERT_EQ(order % 12, 0u);  // Suyama's curves have 12 dividing the order
    const uint32_t bound = uint32_t(largest_prime_power(order));

    ASSERT_EQ(run(t.n, bound - 1, bound - 1, t.sigma), ECM_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    EXPECT_EQ(results_count("M" + std::to_string(t.n) + " completed 1 ECM curves, B1=" +
                            std::to_string(bound - 1)),
              1);

    ASSERT_EQ(run(t.n, bound, bound, t.sigma), ECM_DONE);
    EXPECT_EQ(results_count(factor_line(t.n, t.p)), 1);
    EXPECT_EQ(results_count("ECM found a factor in curve #1, stage #1\n"), 1);
    EXPECT_FALSE(file_exists(save_name(t.n, -1)));
}

INSTANTIATE_TEST_SUITE_P(Curves, Stage1Boundary,
                         ::testing::Values(Case{97, 11447, 14, 0}, Case{97, 11447, 33, 0},
                                           Case{59, 179951, 16, 0},
                                           Case{59, 179951, 11, 0}),
                         case_name);

// The same on other forms: k > 1, and b = 10 (generic reduction).
struct FormCase {
    double k;
    uint32_t b, n;
    int32_t c;
    uint64_t p;
    double sigma;
};

class OtherForms : public EcmTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(OtherForms, FoundExactlyWhenTheOrderIsSmooth) {
    const FormCase& t = GetParam();
    const uint32_t bound = uint32_t(largest_prime_power(group_order(t.sigma, t.p)));
    const std::string line = " has a factor: " + std::to_string(t.p) + "\n";
    ASSERT_EQ(ecm_run(t.k, t.b, t.n, t.c, bound - 1, 0, bound - 1, 1, t.sigma), ECM_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    ASSERT_EQ(ecm_run(t.k, t.b, t.n, t.c, bound, 0, bound, 1, t.sigma), ECM_DONE);
    EXPECT_EQ(results_count(line), 1);
}

INSTANTIATE_TEST_SUITE_P(Numbers, OtherForms,
                         ::testing::Values(FormCase{3.0, 2, 80, 1, 2521, 17},
                                           FormCase{1.0, 10, 19, -9, 5441, 7}),
                         [](const auto& info) { return "b" + std::to_string(info.param.b); });

// ---------------------------------------------------------------------------
// Stage 2: the order is s*q with s B1-smooth and q prime; found for B2 = q,
// not when the last row ends below q (rows reach at most 2D <= B1/2 past B2).

class Stage2Boundary : public EcmTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        EcmTest::SetUp();
        const Case& t = GetParam();
        const uint64_t order = group_order(t.sigma, t.p);
        const auto f = factorize(order);
        q_ = f.rbegin()->first;
        ASSERT_EQ(f.rbegin()->second, 1);
        ASSERT_LE(largest_prime_power(order / q_), t.b1);
        ASSERT_GT(q_, t.b1);
        below_ = uint32_t(q_) - 2 * (t.b1 / 4) - 2;
        ASSERT_GT(below_, t.b1);
    }
    uint64_t q_ = 0;
    uint32_t below_ = 0;
};

TEST_P(Stage2Boundary, FoundExactlyWhenOnePrimeIsLeftUpToB2) {
    const Case& t = GetParam();
    ASSERT_EQ(run(t.n, t.b1, below_, t.sigma), ECM_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    ASSERT_EQ(run(t.n, t.b1, uint32_t(q_), t.sigma), ECM_DONE);
    EXPECT_EQ(results_count(factor_line(t.n, t.p)), 1);
    EXPECT_EQ(results_count("ECM found a factor in curve #1, stage #2\n"), 1);
}

TEST_P(Stage2Boundary, EveryPlanFindsTheFactor) {
    const Case& t = GetParam();
    for (int32_t plan = 1; plan <= 4; ++plan) {
        ecm_qa_plan = plan;
        ASSERT_EQ(run(t.n, t.b1, uint32_t(q_), t.sigma), ECM_DONE) << plan;
        EXPECT_EQ(results_count(factor_line(t.n, t.p)), plan) << "plan " << plan;
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, Stage2Boundary,
                         ::testing::Values(Case{97, 11447, 14, 120}, Case{97, 11447, 16, 120},
                                           Case{59, 179951, 9, 1000},
                                           Case{59, 179951, 15, 1000}),
                         case_name);

// ---------------------------------------------------------------------------
// Stops and QA save points.

class ResumeTest : public EcmTest {
protected:
    // M59, sigma 9: order 4*9*5011.
    static constexpr uint32_t N = 59, B1 = 1000, B2 = 5011;
    static constexpr double SIGMA = 9;
};

TEST_F(ResumeTest, StopAnywhereResumesToTheSameFactor) {
    ASSERT_EQ(run(N, B1, B2, SIGMA), ECM_DONE);
    const int64_t checks = stop_calls;
    ASSERT_GT(checks, 200);
    ASSERT_EQ(results_count(factor_line(N, 179951)), 1);
    // Stage 1, the table of multiples, the rows.
    int found = 1;
    for (int64_t at : {int64_t(3), int64_t(150), int64_t(180), checks - 4, checks - 1}) {
        stop_calls = 0;
        stop_at = at;
        ASSERT_EQ(run(N, B1, B2, SIGMA), ECM_STOP) << at;
        EXPECT_TRUE(file_exists(save_name(N, -1))) << at;
        stop_at = 0;
        stop_calls = 0;
        verbose_output = 1;
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(run(N, B1, B2, SIGMA), ECM_DONE) << at;
        const std::string out = ::testing::internal::GetCapturedStdout();
        verbose_output = 0;
        // The file was taken and the work before the stop not done again
        // (a resumed stage 2 redoes only its table).
        EXPECT_EQ(out.find("Error reading ECM save file."), std::string::npos) << at;
        EXPECT_LT(stop_calls, checks - at + int64_t(stage2_d)) << at;
        EXPECT_EQ(results_count(factor_line(N, 179951)), ++found) << "stop at " << at;
        EXPECT_EQ(results_count("ECM found a factor in curve #1, stage #2\n"), found);
    }
}

// A save that cannot be written is reported as the other saves report it,
// and the file before it stays for the restart.
TEST_F(ResumeTest, AFailedSaveIsReportedAndTheOldFileResumes) {
    const std::string name = save_name(N, -1);
    stop_at = 40;
    ASSERT_EQ(run(N, B1, B2, SIGMA), ECM_STOP);
    const std::string before = read_file(name);
    // The temporary cannot be made: a directory has its name.
    const std::string temp = "y" + name.substr(1);
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    for (int64_t at : {int64_t(30), int64_t(180)}) {  // stage 1, stage 2
        stop_calls = 0;
        stop_at = at;
        ASSERT_EQ(run(N, B1, B2, SIGMA), ECM_STOP) << at;
        EXPECT_EQ(read_file(name), before) << at;
    }
    EXPECT_EQ(results_count("Error writing intermediate file: " + name + "\n"), 2);
    ASSERT_EQ(rmdir(temp.c_str()), 0);
    stop_calls = 0;
    stop_at = 0;
    ASSERT_EQ(run(N, B1, B2, SIGMA), ECM_DONE);
    EXPECT_EQ(results_count(factor_line(N, 179951)), 1);
    EXPECT_EQ(results_count("Error writing intermediate file: "), 2);
}

TEST_F(ResumeTest, EveryQaSavePointResumes) {
    int found = 0;
    for (int bit : {ECM_QA_STAGE1_SAVE, ECM_QA_TABLE, ECM_QA_NORMALISE, ECM_QA_STEP_POINT,
                    ECM_QA_ROW_END, ECM_QA_STAGE2_GCD}) {
        ecm_qa_control = 1 << bit;
        int resumes = 0;
        ASSERT_EQ(run_to_end(N, B1, B2, SIGMA, &resumes), ECM_DONE) << bit;
        EXPECT_EQ(resumes, 1) << bit;
        EXPECT_EQ(results_count(factor_line(N, 179951)), ++found) << "bit " << bit;
    }
    // The stage-1 GCD of a run without stage 2 (sigma 16: order 32*3*1879).
    ecm_qa_control = 1 << ECM_QA_STAGE1_GCD;
    int resumes = 0;
    ASSERT_EQ(run_to_end(N, 1879, 1879, 16, &resumes), ECM_DONE);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(results_count(factor_line(N, 179951)), found + 1);
}

// ---------------------------------------------------------------------------
// Damaged save files.

class SaveFileTest : public ResumeTest {
protected:
    // A stage-1 save file of M59 from a stopped run.
    void SetUp() override {
        ResumeTest::SetUp();
        stop_at = 40;
        ASSERT_EQ(run(N, B1, B2, SIGMA), ECM_STOP);
        stop_at = 0;
        stop_calls = 0;
        bytes_ = read_file(save_name(N, -1));
        ASSERT_GE(bytes_.size(), 56u);
    }
    // Runs on the file given and tells whether it was rejected.
    bool rejected(const std::string& file) {
        write_file(save_name(N, -1), file);
        verbose_output = 1;
        ::testing::internal::CaptureStdout();
        const int32_t r = run(N, B1, B2, SIGMA);
        const std::string out = ::testing::internal::GetCapturedStdout();
        verbose_output = 0;
        EXPECT_EQ(r, ECM_DONE);
        return out.find("Error reading ECM save file.\n") != std::string::npos;
    }
    std::string bytes_;
};

TEST_F(SaveFileTest, AnIntactFileIsTaken) { EXPECT_FALSE(rejected(bytes_)); }

TEST_F(SaveFileTest, ChangedSummedBytesVersionOrMagicAreRejected) {
    const size_t at[] = {8, 12, 24, 28, 32, 36, 40, 44, bytes_.size() - 5, bytes_.size() - 1};
    for (size_t i : at) {
        std::string b = bytes_;
        b[i] = char(b[i] ^ 0x10);
        EXPECT_TRUE(rejected(b)) << "byte " << i;
        EXPECT_EQ(results_count(factor_line(N, 179951)) > 0, true);
    }
    std::string v3 = bytes_;
    v3[4] = 3;
    EXPECT_TRUE(rejected(v3));
    // Version 1 has no done B2: these bytes read so are one word short.
    std::string v1 = bytes_;
    v1[4] = 1;
    EXPECT_TRUE(rejected(v1));
    std::string pm1_magic = bytes_;
    pm1_magic[0] = 0x4D;  // 0x1A2B3C4D
    EXPECT_TRUE(rejected(pm1_magic));
    EXPECT_TRUE(rejected(bytes_.substr(0, bytes_.size() - 3)));
}

// Every file a run writes resumes, in stage 1 and in stage 2, whatever its
// sigma: among them sigmas whose u*v is no square modulo N (by GMP), which
// the point is a double of nothing to tell against. A sigma changed
// outside the sum is taken as well: it only wastes the curve.
TEST_F(SaveFileTest, EverySigmaResumesAndAChangedOneOnlyWastesTheCurve) {
    const mpz_class m = (mpz_class(1) << N) - 1;
    int non_squares = 0;
    for (double s = 6; s < 40; ++s) {
        const mpz_class sg(s), uv = (sg * sg - 5) * 4 * sg;
        if (mpz_jacobi(uv.get_mpz_t(), m.get_mpz_t()) == -1) ++non_squares;
        for (int64_t at : {int64_t(30), int64_t(180)}) {
            stop_calls = 0;
            stop_at = at;
            ASSERT_EQ(run(N, B1, B2, s), ECM_STOP) << s;
            stop_at = 0;
            verbose_output = 1;
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(run(N, B1, B2, s), ECM_DONE) << s;
            const std::string out = ::testing::internal::GetCapturedStdout();
            verbose_output = 0;
            EXPECT_EQ(out.find("Error reading ECM save file."), std::string::npos) << s << " " << at;
            EXPECT_FALSE(file_exists(save_name(N, -1)));
        }
    }
    EXPECT_GE(non_squares, 4);
    for (double s : {10.0, 11.0, 12.0, 13.0}) {
        std::string b = bytes_;
        std::memcpy(b.data() + 16, &s, 8);
        EXPECT_FALSE(rejected(b)) << s;
    }
}

// ---------------------------------------------------------------------------
// Lines and the work-to-do file.

TEST_F(EcmTest, RandomCurvesCompleteAndFinishTheEntry) {
    write_file("worktodo.ini", "ECM=127,200,2000,2\n");
    ASSERT_EQ(ecm_run(1.0, 2, 127, -1, 200, 0, 2000, 2, 0.0), ECM_DONE);
    EXPECT_EQ(results_count("M127 completed 2 ECM curves, B1=200, B2=2000\n"), 1);
    EXPECT_EQ(read_file("worktodo.ini").find("ECM=127"), std::string::npos);
    EXPECT_FALSE(file_exists(save_name(127, -1)));
}

// A run stopped in curve 2 of 3 (B1 = 200, B2 = 2000) resumed with another
// B2: the curve before the file's is told at the B2 the file says it
// reached when that is below the run's, with the rest apart; a version-1
// file, which does not say, has it at its B1 alone.
struct ClaimCase {
    const char* name;
    uint32_t b2;         // of the resumed run
    bool version_1;      // the file rewritten to version 1
    uint32_t before_b2;  // the curve before the file's told at it (0: with the rest)
};

TEST_F(EcmTest, CurvesOfASaveFileAreToldAtTheBoundTheyReached) {
    const std::string name = save_name(127, -1);
    // The stop checks of one curve.
    ASSERT_EQ(ecm_run(1.0, 2, 127, -1, 200, 0, 2000, 1, 0.0), ECM_DONE);
    const int64_t per_curve = stop_calls;
    ASSERT_GT(per_curve, 20);
    const ClaimCase cases[] = {
        {"raised", 5000, false, 2000},
        {"unchanged", 2000, false, 0},
        {"lowered", 1000, false, 0},
        {"version_1", 2000, true, 200},
        {"version_1_stage_1_alone", 200, true, 0},
    };
    for (const ClaimCase& c : cases) {
        std::remove("results.txt");
        stop_calls = 0;
        stop_at = per_curve + per_curve / 2;
        ASSERT_EQ(ecm_run(1.0, 2, 127, -1, 200, 0, 2000, 3, 0.0), ECM_STOP) << c.name;
        std::string bytes = read_file(name);
        ASSERT_GE(bytes.size(), 60u) << c.name;
        uint32_t curve, done_b2, sum;
        std::memcpy(&curve, bytes.data() + 12, 4);
        std::memcpy(&done_b2, bytes.data() + 36, 4);
        ASSERT_EQ(curve, 2u) << c.name;
        EXPECT_EQ(done_b2, 2000u) << c.name;
        if (c.version_1) {
            std::memcpy(&sum, bytes.data() + bytes.size() - 4, 4);
            sum -= done_b2;
            bytes.erase(36, 4);
            bytes[4] = 1;
            std::memcpy(bytes.data() + bytes.size() - 4, &sum, 4);
            write_file(name, bytes);
        }
        stop_at = 0;
        ASSERT_EQ(ecm_run(1.0, 2, 127, -1, 200, 0, c.b2, 3, 0.0), ECM_DONE) << c.name;
        const std::string b2 = std::to_string(c.b2);
        if (c.before_b2) {
            EXPECT_EQ(results_count("M127 completed 1 ECM curves, B1=200, B2=" + std::to_string(c.before_b2) + "\n"),
                      1) << c.name;
            EXPECT_EQ(results_count("M127 completed 2 ECM curves, B1=200, B2=" + b2 + "\n"), 1) << c.name;
        } else {
            EXPECT_EQ(results_count("M127 completed 3 ECM curves, B1=200, B2=" + b2 + "\n"), 1) << c.name;
        }
        EXPECT_EQ(results_count(" ECM curves, "), c.before_b2 ? 2 : 1) << c.name;
        EXPECT_FALSE(file_exists(name)) << c.name;
    }
}

TEST_F(EcmTest, SmallBoundsAreRaisedOrMerged) {
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ecm_run(1.0, 2, 127, -1, 50, 0, 5000, 1, 77.0), ECM_DONE);
    ASSERT_EQ(ecm_run(1.0, 2, 127, -1, 50, 0, 10, 1, 77.0), ECM_DONE);
    const std::string out = ::testing::internal::GetCapturedStdout();
    verbose_output = 0;
    EXPECT_NE(out.find("Using minimum bound #1 of 120\n"), std::string::npos);
    EXPECT_NE(out.find("ECM on M127: curve #1 with s=77, B1=120, B2=5000\n"), std::string::npos);
    EXPECT_EQ(results_count("M127 completed 1 ECM curves, B1=120, B2=5000\n"), 1);
    EXPECT_EQ(results_count("M127 completed 1 ECM curves, B1=50, B2=50\n"), 1);
}

TEST_F(EcmTest, HookLineCarriesTheStageOnePoint) {
    ini_set_int(quarr_ini_name, "GmpEcmHook", 1);
    const double sigma = 4242;
    const uint32_t b1 = 300;
    ASSERT_EQ(ecm_run(1.0, 2, 127, -1, b1, 0, b1, 1, sigma), ECM_DONE);
    const mpz_class m = (mpz_class(1) << 127) - 1;
    RefCurve c = ref_curve(sigma, m);
    for (uint32_t p = 2; p <= b1; ++p) {
        if (!mpz_probab_prime_p(mpz_class(p).get_mpz_t(), 25)) continue;
        uint64_t q = p;
        while (q * p <= b1) q *= p;
        mpz_class X, Z;
        ref_multiply(c, q, m, &X, &Z);
        c.x = X;
        c.z = Z;
    }
    mpz_class inv;
    mpz_invert(inv.get_mpz_t(), c.z.get_mpz_t(), m.get_mpz_t());
    mpz_class qx = c.x * inv % m;
    std::string hex = qx.get_str(16);
    for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(results_count("N=0x7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF; QX=0x" + hex + "; SIGMA=4242\n"),
              1);
}

TEST_F(EcmTest, PlusOneNumbersUseTheirOwnSaveFile) {
    // 2^67+1 = 3 * 7327657 * 6713103182899: the 3, which every curve finds,
    // is out of N from the start.
    stop_at = 5;
    ASSERT_EQ(ecm_run(1.0, 2, 67, 1, 500, 0, 500, 1, 100.0), ECM_STOP);
    EXPECT_TRUE(file_exists(save_name(67, 1)));
    EXPECT_EQ(save_name(67, 1)[0], 'd');
    stop_at = 0;
    ASSERT_EQ(ecm_run(1.0, 2, 67, 1, 500, 0, 500, 1, 100.0), ECM_DONE);
    // It is stated with the result, once.
    EXPECT_EQ(results_count(" has a factor: 3\n"), 1);
    EXPECT_EQ(results_count("2^67+1 has a factor: 3\n2^67+1 completed 1 ECM curves, B1=500, B2=500\n"), 1);
    EXPECT_FALSE(file_exists(save_name(67, 1)));
}

// ---------------------------------------------------------------------------
// The curve set-up's inversion.

int stop_always() { return 1; }

TEST_F(EcmTest, AStopInsideTheSetUpInversionEndsTheRunAtOnce) {
    bigint_stop_callback = stop_always;
    const int32_t r = ecm_run(1.0, 2, 127, -1, 200, 0, 2000, 3, 0.0);
    bigint_stop_callback = nullptr;
    EXPECT_EQ(r, ECM_STOP);
    EXPECT_EQ(stop_calls, 0);  // no stage-1 step ran on the undivided constant
    // What stays is the curve's start (its sigma, written before the set-up),
    // no point of the undivided constant: state 0, curve 1, stage-1 prime 1.
    uint32_t head[8] = {};
    FILE* f = std::fopen(save_name(127, -1).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(head, 4, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(head[2], 0u);
    EXPECT_EQ(head[3], 1u);
    EXPECT_EQ(head[7], 1u);
    EXPECT_EQ(results_count("completed"), 0);
}

// sigma = p + 5 makes v - u = 0 modulo p: the set-up reports p and goes on
// with the same sigma on the rest of N.
struct SingularCase {
    uint32_t n;
    uint64_t p;
    bool cofactor_prime;
};

class SingularCurve : public EcmTest, public ::testing::WithParamInterface<SingularCase> {};

TEST_P(SingularCurve, SetUpReportsTheFactorAndRetriesOnTheRest) {
    const SingularCase& t = GetParam();
    ASSERT_EQ(run(t.n, 200, 200, double(t.p + 5)), ECM_DONE);
    EXPECT_EQ(results_count(factor_line(t.n, t.p)), 1);
    EXPECT_EQ(results_count("Cofactor is a probable prime!\n"), t.cofactor_prime ? 1 : 0);
    EXPECT_EQ(results_count("completed 1 ECM curves"), t.cofactor_prime ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Numbers, SingularCurve,
                         ::testing::Values(SingularCase{59, 179951, true},
                                           SingularCase{71, 228479, false}),
                         [](const auto& info) { return "M" + std::to_string(info.param.n); });

// A factor with a composite cofactor: ContinueECM (default 1 below n =
// 5825) divides it out and goes on; 0 finishes the entry at once.
TEST_F(EcmTest, ContinueEcmDecidesWhetherTheCurvesGoOn) {
    // M71 = 228479 * 48544121 * 212885833; sigma 6: order 8*3*11*863.
    write_file("worktodo.ini", "ECM=71,863,863,5\n");
    ASSERT_EQ(run(71, 863, 863, 6), ECM_DONE);
    EXPECT_EQ(results_count(factor_line(71, 228479)), 1);
    EXPECT_EQ(results_count("M71 completed 1 ECM curves, B1=863, B2=863\n"), 1);
    EXPECT_EQ(read_file("worktodo.ini").find("ECM=71"), std::string::npos);

    ini_set_int(quarr_ini_name, "ContinueECM", 0);
    write_file("worktodo.ini", "ECM=71,863,863,5\n");
    ini_reset();
    ini_set_int(quarr_ini_name, "ContinueECM", 0);
    ASSERT_EQ(ecm_run(1.0, 2, 71, -1, 863, 0, 863, 5, 6), ECM_DONE);
    EXPECT_EQ(results_count(factor_line(71, 228479)), 2);
    EXPECT_EQ(results_count("M71 completed"), 1);
    EXPECT_EQ(read_file("worktodo.ini").find("ECM=71"), std::string::npos);
}

// With the known factor listed, N = 179951 is prime: the set-up says so and
// ends the entry, so no curve (which would meet the identity modulo all of
// N and have no proper factor to report) runs.
TEST_F(EcmTest, AllOfNAtOnceIsNoFactor) {
    write_file("lowm.txt", "M 59 FC 3203431780337\n");
    ASSERT_EQ(run(59, 1879, 5000, 16), ECM_DONE);
    ASSERT_EQ(run(59, 1879, 1879, 16), ECM_DONE);
    ASSERT_EQ(run(59, 200, 200, 179956), ECM_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    EXPECT_EQ(results_count("M59 has no factor left to find.\nCofactor is a probable prime!\n"), 3);
    EXPECT_EQ(results_count("M59 completed"), 0);
}

// M61 is prime and nothing is divided out of it, so its curves run: sigmas
// 2011 and 2044 meet the identity modulo all of N in stage 1 (B1 = 5000),
// and a GCD of N itself is no factor.
TEST_F(EcmTest, AllOfAPrimeNAtOnceIsNoFactor) {
    for (double sigma : {2011.0, 2044.0}) ASSERT_EQ(run(61, 5000, 5000, sigma), ECM_DONE);
    EXPECT_EQ(results_count(" has a factor: "), 0);
    EXPECT_EQ(results_count("M61 completed 1 ECM curves, B1=5000, B2=5000\n"), 2);
}

// ErrorCheck runs every product through the round-off checking variant.
TEST_F(EcmTest, ErrorCheckFindsTheSameFactor) {
    ErrorCheck = 1;
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(run(97, 120, 953, 14), ECM_DONE);
    const std::string out = ::testing::internal::GetCapturedStdout();
    verbose_output = 0;
    ErrorCheck = 0;
    EXPECT_EQ(results_count(factor_line(97, 11447)), 1);
    EXPECT_NE(out.find("Round off: "), std::string::npos);
}

// QA mode keeps the factor of stage 2 for the check; a factor already in
// the stage-1 point is reported by the GCD before stage 2 and divided out,
// and stage 2 goes on with the rest of N (here a prime: nothing is left).
TEST_F(EcmTest, QaModeKeepsTheFactorAndPrintsThePlan) {
    ecm_qa_mode = 1;
    ASSERT_EQ(run(59, 1000, 5011, 9), ECM_DONE);
    ASSERT_NE(ecm_factor, nullptr);
    EXPECT_EQ(to_mpz(ecm_factor), 179951);
    ecm_factor_clear();
    EXPECT_EQ(results_count("ECM found a factor in curve #1, stage #2\n"), 1);
    EXPECT_EQ(results_count("M59 has a factor: 179951\n"), 1);

    ASSERT_EQ(run(59, 1879, 5000, 16), ECM_DONE);
    EXPECT_EQ(ecm_factor, nullptr);
    EXPECT_EQ(results_count("M59 has a factor: 179951\n"), 2);
    EXPECT_EQ(results_count("ECM found a factor"), 1);
    EXPECT_EQ(results_count("M59 completed 1 ECM curves, B1=1879, B2=5000\n"), 1);
    EXPECT_EQ(results_count("num temps = "), 2);
    EXPECT_EQ(results_count("Stage 2 FFTs = "), 2);
}

// With no allowed sum difference every product fails its check: the run
// reports it and, when the wait is cut short, stops.
int wait_stopped() { return 0; }

TEST_F(EcmTest, ArithmeticErrorsAreReportedAndWaitedFor) {
    ini_set_int(quarr_ini_name, "MaxDiffMultiplier", 0);
    factor_hooks.wait_five_minutes = wait_stopped;
    EXPECT_EQ(run(127, 200, 2000, 99), ECM_STOP);
    EXPECT_EQ(results_count("SUMOUT error occurred.\n"), 1);
}

// A number the curve arithmetic cannot have is memory, not round-off: no
// SUMOUT line and no five-minute wait. The memory settings are lowered and
// the curve runs again; when nothing is left to lower, the run stops.
int waits = 0;
int count_wait() { return ++waits < 3; }  // then stopped: a retry cannot hang
int allocs = 0, fail_from = 0, fail_to = 0;
FftNumber failing_alloc() {
    ++allocs;
    return allocs >= fail_from && allocs <= fail_to ? nullptr : fft_number_alloc();
}

TEST_F(EcmTest, AFailedAllocationIsReportedAsMemory) {
    factor_hooks.wait_five_minutes = count_wait;
    factor_hooks.number_alloc = failing_alloc;
    const char* lowered = "Memory allocation error.  Day and night memory settings changed to 51MB and 51MB.\n";
    // Once, in the curve arithmetic.
    allocs = 0, fail_from = fail_to = 200;
    ASSERT_EQ(run(97, 120, 953, 14), ECM_DONE);
    EXPECT_EQ(results_count(lowered), 1);
    EXPECT_EQ(results_count(factor_line(97, 11447)), 1);
    // From there on: the settings are already as low as they go.
    allocs = 0, fail_from = 200, fail_to = 1 << 30;
    EXPECT_EQ(run(97, 120, 953, 14), ECM_STOP);
    EXPECT_EQ(results_count(lowered), 2);
    EXPECT_EQ(results_count("SUMOUT"), 0);
    EXPECT_EQ(waits, 0);
}

}  // namespace
