// Advanced/Time and the benchmark: iteration counts, the estimate text, the
// lines printed per FFT length and per trial-factoring bit level.
#include "cpu/timer.h"
#include "engine/bench.h"
#include "engine/engine_hooks.h"
#include "factor/tf/tf_bench.h"
#include "fft/fft_dispatch.h"
#include "kernels/kernels.h"
#include "torture_fixture.h"

using Bench = EngineDir;

TEST(BenchFigures, IterationsPerSize)
{
    struct Case {
        double mhz;
        uint32_t size_k;
        int32_t want;
    } cases[] = {
        {3000.0, 32768, 10},  // at least 10
        {100000.0, 512, 100}, // at most 100
        {3000.0, 512, 75},    // trunc(3000 * 17920 / 1400 / 512)
        {0.0, 4, 10},
    };
    const double saved = cpu_speed_mhz;
    for (const Case& c : cases) {
        cpu_speed_mhz = c.mhz;
        EXPECT_EQ(bench_iterations(c.size_k), c.want) << c.mhz << " " << c.size_k;
    }
    cpu_speed_mhz = saved;
}

TEST(BenchFigures, EstimateWordsAgreeWithTheirNumbers)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0 days, 0 hours, 0 minutes.\n"},
        {86400.0 + 3600.0 + 60.0, "1 day, 1 hour, 1 minute.\n"},
        {2 * 86400.0 + 7200.0 + 179.0, "2 days, 2 hours, 2 minutes.\n"},
        {59.9, "0 days, 0 hours, 0 minutes.\n"},
    };
    for (const Case& c : cases) {
        char text[80];
        bench_estimate_text(c.seconds, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(Bench, TimeExponentPrintsEveryIterationAndTheEstimate)
{
    for (int32_t type : {5, 12}) {
        SCOPED_TRACE(type);
        cpu_type = type;
        capture();
        bench_time_exponent(20011, 25);
        const std::string out = captured();
        EXPECT_NE(out.find("Using "), std::string::npos) << out;
        EXPECT_EQ(count_of(out, "p: 20011.  Time: "), 25);
        EXPECT_NE(out.find("Iterations: 25.  Total time: "), std::string::npos);
        EXPECT_NE(out.find("Estimated time to complete this exponent: 0 days, 0 hours, "),
                  std::string::npos)
            << out;
    }
}

TEST_F(Bench, BenchmarkTimesItsLengthsAndTrialFactoring)
{
    // Without FullBench: 512K to 4096K (every size, FullBench=1, is in the
    // slow suite: 10 squarings at each length up to 32M).
    engine_hooks.tf_benchmark = bench_trial_factoring;
    capture();
    bench_run();
    const std::string out = captured();
    // The CPU description may measure the speed anew.
    const std::string first = std::to_string(bench_iterations(512));
    const std::string res = results();
    EXPECT_NE(res.find("Quarrion 32-bit version 24.13, RdtscTiming="), std::string::npos) << res;
    EXPECT_NE(out.find("Timing " + first + " iterations at 512K FFT length.  Best time: "), std::string::npos)
        << out;
    EXPECT_NE(res.find("Best time for 512K FFT length: "), std::string::npos) << res;
    EXPECT_NE(res.find("Best time for 4096K FFT length: "), std::string::npos) << res;
    EXPECT_EQ(out.find("at 448K FFT length"), std::string::npos) << out;
    EXPECT_EQ(out.find("at 5120K FFT length"), std::string::npos) << out;
    // Each line holds the best time alone.
    EXPECT_EQ(res.find("avg"), std::string::npos) << res;
    EXPECT_EQ(out.find("avg"), std::string::npos) << out;
    for (int32_t b : bench_tf_bits) {
        SCOPED_TRACE(b);
        EXPECT_NE(out.find("Timing trial factoring of M35000011 with " + std::to_string(b) +
                           " bit length factors.  Best time: "),
                  std::string::npos);
        EXPECT_NE(res.find("Best time for " + std::to_string(b) + " bit trial factors: "),
                  std::string::npos);
    }
    EXPECT_NE(out.find("Benchmark complete.\n"), std::string::npos);
}

TEST_F(Bench, StopHaltsTheBenchmark)
{
    stop_requested = 1;
    capture();
    EXPECT_EQ(bench_trial_factoring(), 0);
    const std::string out = captured();
    EXPECT_NE(out.find("\nExecution halted.\n"), std::string::npos);
    EXPECT_EQ(out.find("Best time"), std::string::npos);
}

TEST_F(Bench, AllBenchEndsALengthSilentlyAtTheEndOfItsListAndReportsOtherFailures)
{
    const std::vector<const DispatchRecord*> minus = fft_dispatch_table(TABLE_SSE2_MINUS).records;
    const std::vector<const DispatchRecord*> plus = fft_dispatch_table(TABLE_SSE2_PLUS).records;
    {
        // The tables also remember which arrays were registered: copying
        // them back would keep the forged record remembered and forget the
        // kernels' arrays, and the next registration would clash. They are
        // emptied and registered again, also when an assertion ends early.
        struct Reregister {
            ~Reregister()
            {
                fft_table_clear(TABLE_SSE2_MINUS);
                fft_table_clear(TABLE_SSE2_PLUS);
                kernels_register();
            }
        } reregister;
        // One record in the tables: a 512K two-pass record whose sections
        // do not follow its block count, which the set-up refuses. Every
        // other length and form ends at its first index (no record)
        // without a line.
        const DispatchRecord* real = nullptr;
        for (const DispatchRecord* r : minus)
            if (r && r->fft_length == 524288 && r->levels2 != 0) real = r;
        ASSERT_NE(real, nullptr);
        DispatchRecord forged = *real;
        forged.level_loop_count2 = forged.block_count / 2 | (forged.block_count / 2) << 11;
        forged.flags &= RECORD_CLM_MASK;
        fft_table_clear(TABLE_SSE2_MINUS);
        fft_table_clear(TABLE_SSE2_PLUS);
        ASSERT_TRUE(fft_table_append_run(TABLE_SSE2_MINUS, &forged, 1, 0));

        settings("AllBench=1\n");
        capture();
        testing::internal::CaptureStderr();
        bench_run();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = captured();
        EXPECT_EQ(count_of(out, "Cannot initialize FFT code, errcode="), 1) << out;
        EXPECT_NE(out.find("Cannot initialize FFT code, errcode=1005\n"), std::string::npos) << out;
        EXPECT_NE(results().find("Cannot initialize FFT code, errcode=1005\n"), std::string::npos);
        EXPECT_NE(err.find("The SSE2 two-pass record of FFT length 524288"), std::string::npos) << err;
        EXPECT_EQ(out.find("Timing "), out.find("Timing trial factoring")) << out;
        EXPECT_NE(out.find("Benchmark complete.\n"), std::string::npos);
    }
    // The kernels' records are back in their places, and registering them
    // once more (as the next test's set-up does) changes nothing.
    kernels_register();
    EXPECT_EQ(fft_dispatch_table(TABLE_SSE2_MINUS).records, minus);
    EXPECT_EQ(fft_dispatch_table(TABLE_SSE2_PLUS).records, plus);
}
