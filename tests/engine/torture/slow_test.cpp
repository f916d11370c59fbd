// Table B on the built sizes and against GMP: its small vectors run tens of
// thousands of iterations each. The benchmark of every size, 4K to 32M.
#include "engine/bench.h"
#include "torture_fixture.h"

using SelfTestSlow = EngineDir;

TEST_F(SelfTestSlow, PassesOnEveryBuiltSizeWithTableB)
{
    EXPECT_GE(pass_built_sizes(2000, 3670016), 1);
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

using BenchSlow = EngineDir;

TEST_F(BenchSlow, FullBenchTimesEverySizeTo32768K)
{
    settings("FullBench=1\n");
    capture();
    bench_run();
    const std::string out = captured();
    const std::string res = results();
    for (const uint32_t k : bench_sizes_k) {
        SCOPED_TRACE(k);
        const std::string it = std::to_string(bench_iterations(k));
        EXPECT_NE(out.find("Timing " + it + " iterations at " + std::to_string(k) + "K FFT length.  Best time: "),
                  std::string::npos)
            << out;
        EXPECT_NE(res.find("Best time for " + std::to_string(k) + "K FFT length: "), std::string::npos);
    }
    EXPECT_EQ(out.find("Cannot initialize"), std::string::npos) << out;
    EXPECT_NE(out.find("Benchmark complete.\n"), std::string::npos);
}
