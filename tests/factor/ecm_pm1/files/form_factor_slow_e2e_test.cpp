// P-1 of 2^300163+1 = 3 * ... to B1 = 50000, B2 = 400000 through the
// executable: stage 2 reports its true factor, not the factor times the
// 3 that every product of the base 3 holds. A quarter of a minute.
#include <gmpxx.h>

#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

using FormFactorSlow = TempFolder;

TEST_F(FormFactorSlow, StageTwoReportsTheTrueFactorWithoutThe3)
{
    const mpz_class n = (mpz_class(1) << 300163) + 1, q("490674655123");
    ASSERT_EQ(n % 3, 0);
    ASSERT_NE(mpz_probab_prime_p(q.get_mpz_t(), 30), 0);
    ASSERT_EQ(n % q, 0);
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=100000\n");
    write_file(path("worktodo.ini"), "Pminus1=1,2,300163,1,50000,400000\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 1200), 0);
    const std::string results = read_text(path("results.txt"));
    // The factor found, then the 3 that set-up took out, stated on its own.
    EXPECT_EQ(count_of(results, " has a factor: "), 2) << results;
    EXPECT_EQ(count_of(results, "2^300163+1 has a factor: 490674655123\n2^300163+1 has a factor: 3\n"), 1)
        << results;
    EXPECT_EQ(count_of(results, "P-1 found a factor in stage #2, B1=50000, B2=400000.\n"), 1) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

}  // namespace
