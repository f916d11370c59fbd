// Table B on the built sizes and against GMP: its small vectors run tens of
// thousands of iterations each.
#include "torture_fixture.h"

using SelfTestSlow = EngineDir;

TEST_F(SelfTestSlow, PassesOnEveryBuiltSizeWithTableB)
{
    EXPECT_GE(pass_built_sizes(2000), 1);
}

TEST(SelfTestVectorsSlow, RandomRowOfTableBAgreesWithGmp)
{
    // One of the cheapest rows (below 2e10 bit-iterations), new every run.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<int> rows = selftest_sample(selftest_table_b, SELFTEST_TABLE_B_COUNT,
                                                  20000000000ull, 1, rng);
    ASSERT_EQ(rows.size(), 1u);
    const SelfTestVector& v = selftest_table_b[rows[0]];
    SCOPED_TRACE("M" + std::to_string(v.p) + " " + std::to_string(v.iterations));
    EXPECT_EQ(gmp_bits_32_63(gmp_ll_after(v.p, v.iterations)), v.expected);
}
