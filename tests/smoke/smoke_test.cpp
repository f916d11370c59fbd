// The build links and GMP, the test oracle, answers.
#include <gmpxx.h>
#include <gtest/gtest.h>

TEST(Smoke, OracleKnowsM127IsPrime)
{
    mpz_class m = (mpz_class(1) << 127) - 1;
    EXPECT_NE(mpz_probab_prime_p(m.get_mpz_t(), 25), 0);
}
