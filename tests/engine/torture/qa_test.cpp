// QA mode over qa files with GMP residues, its statistics line, malformed
// lines, and the soft-crossover record.
#include <cmath>

#include "engine/crossover.h"
#include "engine/qa.h"
#include "fft/fft_query.h"
#include "torture_fixture.h"

using QaMode = EngineDir;

namespace {

// The fields are exponent, FFT length, iterations, shift count and residue. The residue comes from
// GMP, so it does not depend on the FFT code under test.
std::string qa_line(uint32_t p, uint32_t len, uint32_t iters, uint32_t shift)
{
    return std::to_string(p) + "," + std::to_string(len) + "," + std::to_string(iters) + "," +
           std::to_string(shift) + "," + res64_text(gmp_ll_after(p, iters)) + "\n";
}

}  // namespace

TEST_F(QaMode, GmpResiduesMatchForTheResidueTypes)
{
    // Given and drawn shift counts, lower-case residues, over the three
    // types whose residue is checked.
    const uint32_t p1 = 20011, p2 = 60013;
    const uint32_t l1 = fft_length_for(1.0, 2, p1, -1), l2 = fft_length_for(1.0, 2, p2, -1);
    ASSERT_GT(l1, 0u);
    ASSERT_GT(l2, 0u);
    // The shift 60018 is not below the exponent 60013, so it is no bit position in a number of
    // that many bits. The 12345 used with 20011 is one.
    std::string lower = qa_line(p2, l2, 300, p2 + 5);
    // The cast is needed because tolower is undefined for negative char values.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The valid line after the zero line is there to show that reading stops: if it ran, the count
    // below would be 3.
    write_file("qa", qa_line(p1, l1, 300, 12345) + lower + "0,0,0,0,0\n" + qa_line(p1, l1, 10, 0));
    for (int32_t type : {QA_LL_CAREFUL, QA_LL_CHECKED, QA_MIXED_OPS}) {
        SCOPED_TRACE(type);
        // The exact count of 2 in the results file needs a fresh file for each type.
        std::remove("results.txt");
        capture();
        EXPECT_EQ(selftest_qa_run(type), 1);
        const std::string out = captured();
        EXPECT_EQ(out.find("Residue mismatch"), std::string::npos) << out;
        EXPECT_EQ(count_of(out, "Exp/iters: "), 2) << "the line of exponent 0 ends the run";
        EXPECT_NE(out.find("Units bit = "), std::string::npos);
        // The statistics line belongs to the checked type alone, one for each exponent run.
        EXPECT_EQ(count_of(out, "avg: "), type == QA_LL_CHECKED ? 2 : 0);
        EXPECT_EQ(count_of(results(), "Exp/iters: "), 2);
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    }
    // No temporary file may remain once the runs are over.
    EXPECT_FALSE(std::ifstream("ptemp").good());
}

TEST_F(QaMode, WrongResidueIsReported)
{
    const uint32_t p = 20011, len = fft_length_for(1.0, 2, p, -1);
    write_file("qa", std::to_string(p) + "," + std::to_string(len) + ",200,7,0123456789ABCDEF\n");
    capture();
    // A mismatch is only reported; the run still returns 1.
    EXPECT_EQ(selftest_qa_run(QA_LL_CHECKED), 1);
    const std::string out = captured();
    EXPECT_NE(out.find("Warning: Residue mismatch. Expected 0123456789ABCDEF\n"), std::string::npos)
        << out;
    // The printed residue has to be GMP's, which shows that the warning comes from the made-up
    // expected value and not from a wrong calculation.
    EXPECT_NE(out.find("Exp/iters: 20011/200, res: " + res64_text(gmp_ll_after(p, 200)) +
                       ", maxerr: "),
              std::string::npos)
        << out;
}

// For this type the fourth field is not a shift but an amount of work, divided by 100 and cut: 250
// gives 2 runs and 99 gives none.
TEST_F(QaMode, RandomTypeRunsOneExponentPerHundred)
{
    const uint32_t p = 20011, len = fft_length_for(1.0, 2, p, -1);
    struct Case {
        uint32_t fourth;
        int runs;
    } cases[] = {{1000, 10}, {99, 0}, {250, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourth);
        write_file("qa", std::to_string(p) + "," + std::to_string(len) + ",20," +
                             std::to_string(c.fourth) + ",0\n");
        capture();
        EXPECT_EQ(selftest_qa_run(QA_RANDOM_LL), 1);
        const std::string out = captured();
        EXPECT_EQ(count_of(out, "Exp/iters: "), c.runs);
        EXPECT_EQ(count_of(out, "avg: "), c.runs);
        // 19993 is a prime below the 20011 in the file, so its presence shows that the runs move
        // on to other exponents. Only the case of ten runs is long enough to be asked for it.
        if (c.runs == 10) {
            EXPECT_NE(out.find("Exp/iters: 19993/20,"), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Residue mismatch"), std::string::npos) << "not compared for type 4";
    }
}

TEST_F(QaMode, OtherTypesRunAndCount)
{
    const uint32_t p = 20011, len = fft_length_for(1.0, 2, p, -1);
    // The residue field is a dummy 0, so a type that compared it would print a mismatch.
    write_file("qa", std::to_string(p) + "," + std::to_string(len) + ",60,3,0\n");
    for (int32_t type : {QA_MULTIPLY, QA_CHECKS_ONLY}) {
        SCOPED_TRACE(type);
        capture();
        EXPECT_EQ(selftest_qa_run(type), 1);
        const std::string out = captured();
        EXPECT_EQ(count_of(out, "Exp/iters: 20011/60, "), 1) << out;
        EXPECT_EQ(out.find("Residue mismatch"), std::string::npos);
        if (type == QA_CHECKS_ONLY) {
            // This type leaves the largest error and all five counters after it at zero.
            EXPECT_NE(out.find("maxerr: 0.000000/60, 0/0/0/0/0"), std::string::npos) << out;
        }
    }
}

TEST_F(QaMode, MissingFileAndBadLines)
{
    capture();
    // Even a missing file gives 1, so the message is the only sign of it.
    EXPECT_EQ(selftest_qa_run(QA_LL_CHECKED), 1);
    EXPECT_EQ(captured(), "File named 'qa' could not be opened.\n");

    // A malformed line is reported and skipped; an overlong residue field
    // is cut at the buffer instead of overrunning it.
    const uint32_t p = 20011, len = fft_length_for(1.0, 2, p, -1);
    // The bad line comes first, so the one run counted below also shows that reading goes on after
    // it.
    write_file("qa", "12,abc\n" + std::to_string(p) + "," + std::to_string(len) + ",50,1," +
                         std::string(200, 'F') + "\n");
    capture();
    EXPECT_EQ(selftest_qa_run(QA_LL_CHECKED), 1);
    const std::string out = captured();
    EXPECT_NE(out.find("Skipping malformed line in qa file: 12,abc\n"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "Exp/iters: "), 1);
    // The newline right after the 23 characters pins the cut exactly: 23 plus the terminating zero
    // fill 24 bytes.
    EXPECT_NE(out.find("Expected " + std::string(23, 'F') + "\n"), std::string::npos) << out;
}

TEST(QaStats, MeanAndSpreadNeverDivideByZero)
{
    struct Case {
        std::vector<double> values;
        const char* line;
    } cases[] = {
        {{}, "avg: 0.000000, stddev: n/a, #stdev to 0.5: n/a\n"},
        {{0.25}, "avg: 0.250000, stddev: n/a, #stdev to 0.5: n/a\n"},
        {{0.2, 0.2, 0.2}, "avg: 0.200000, stddev: 0.000000, #stdev to 0.5: n/a\n"},
        {{0.1, 0.2, 0.3}, "avg: 0.200000, stddev: 0.100000, #stdev to 0.5: 3.000000\n"},
    };
    for (const Case& c : cases) {
        // A new object for each case, since the values add up in it.
        QaStats st;
        for (double v : c.values) qa_stats_add(&st, v);
        char line[120];
        qa_stats_line(&st, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

using SoftCrossover = EngineDir;

// A record holds exponent, length and an SSE2 flag. It counts only if all three fields parse, the
// exponent is the one asked for and the flag equals the CPU's present state, in both directions. A
// result of 0 means no usable record.
TEST_F(SoftCrossover, RecordedDecisionIsUsedOnlyWhenItFits)
{
    struct Case {
        const char* data;
        uint32_t flags;
        uint32_t p;
        uint32_t want;
    } cases[] = {
        {"120001,8192,1", CPU_SSE2, 120001, 8192},
        {"120001,8192,1", 0, 120001, 0},      // recorded with SSE2, CPU without
        {"120001,8192,0", 0, 120001, 8192},
        {"120001,8192,0", CPU_SSE2, 120001, 0},
        {"120001,8192", CPU_SSE2, 120001, 0},  // third field missing
        {"120003,8192,1", CPU_SSE2, 120001, 0},
        {"x,8192,1", CPU_SSE2, 120001, 0},
        {"", CPU_SSE2, 120001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        ini_set_string(local_ini_name, "SoftCrossoverData", c.data);
        // SSE and RDTSC stay on throughout, so SSE2 is the only CPU feature that differs between
        // cases.
        cpu_flags = c.flags | CPU_SSE | CPU_RDTSC;
        EXPECT_EQ(ll_soft_crossover_lookup(c.p), c.want);
    }
    cpu_flags = CPU_SSE2 | CPU_SSE | CPU_RDTSC;
    ini_set_string(local_ini_name, "SoftCrossoverData", "100003,8192,1");
    EXPECT_EQ(ll_fft_length(100003), 8192u);
    // The record is for 100003 only, so another exponent gets its length from the ordinary table.
    EXPECT_EQ(ll_fft_length(100019), fft_length_for(1.0, 2, 100019, -1));
}

TEST_F(SoftCrossover, NoTrialWhereNothingIsToDecide)
{
    // 5,000,000 is never tried; other forms and a zero percentage neither.
    settings("SoftCrossover=0\n");
    capture();
    EXPECT_EQ(ll_soft_crossover(1.0, 2, 5000000, -1), 1);
    EXPECT_EQ(ll_soft_crossover(1.0, 2, 5000001, 1), 1);
    EXPECT_EQ(ll_soft_crossover(3.0, 2, 5000001, -1), 1);
    // Mersenne form and an exponent one above the excluded 5,000,000, so only the zero percentage
    // is left to prevent a trial.
    EXPECT_EQ(ll_soft_crossover(1.0, 2, 5000001, -1), 1);
    // The result 1 does not tell whether a trial ran; the empty screen output and the missing
    // record do.
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(ini_get_string(local_ini_name, "SoftCrossoverData", ""), "");
}
