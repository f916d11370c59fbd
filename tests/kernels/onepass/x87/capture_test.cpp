// The raw inverse output of the x87 one-pass transforms, before any
// normalisation: N/2 times the exact cyclic convolution of the stored words
// (negacyclic in the all-complex table), on every length of both tables,
// with the set-up's own sine/cosine and premultiplier tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "kernels/onepass/x87/x87_onepass_fft.h"
#include "onepass_harness.h"

using namespace x87op;

namespace {

struct Case {
    int n;
    bool ac;
};

class Capture : public ::testing::TestWithParam<Case> {
  protected:
    uint32_t saved_flags = cpu_flags;
    void SetUp() override {
        cpu_flags &= ~CPU_SSE2;
        kernels_register();
        if (fft_length) fft_done();
        const Case c = GetParam();
        // Any modulus of the table will do: only the transform tables are used.
        ASSERT_EQ(fft_setup(1.0, 2, 400, c.ac ? 1 : -1, static_cast<uint32_t>(c.n)), 0);
        ASSERT_EQ(fft_length, c.n);
        ASSERT_EQ(zero_padded, 0);
    }
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_flags = saved_flags;
    }
};

void store(double* d, int n, const std::vector<int64_t>& w) {
    for (int i = 0; i < n; ++i) d[word_index(n, i)] = static_cast<double>(w[i]);
}

// Largest distance of the raw result from N/2 times the reference.
double capture_error(const Case& c, Op op, const std::vector<int64_t>& a,
                     const std::vector<int64_t>& b) {
    const int n = c.n;
    const Plan& plan = plan_for(n, c.ac);
    FftNumber x = fft_number_alloc(), y = fft_number_alloc(), z = fft_number_alloc();
    store(x, n, a);
    store(y, n, b);
    fpu_extended();
    if (op == Op::square) {
        dest_arg = x;
        transform(plan, Op::square);
    } else {
        src_arg = y;
        dest_arg = z;
        transform(plan, Op::fft);  // z := forward of y, y unchanged
        for (int i = 0; i < n; ++i) EXPECT_EQ(y[word_index(n, i)], static_cast<double>(b[i]));
        if (op == Op::mul) {
            src_arg = z;
            dest_arg = x;
            transform(plan, Op::mul);
        } else {
            src_arg = x;
            dest_arg = x;
            transform(plan, Op::fft);  // in place
            src_arg = z;
            src2_arg = x;
            dest_arg = y;
            transform(plan, Op::mul_both);
            x = y;
        }
    }
    const auto ref = onepass_test::convolve(a, op == Op::square ? a : b, c.ac);
    double worst = 0;
    for (int i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(x[word_index(n, i)] - 0.5 * n * static_cast<double>(ref[i])));
    return worst;
}

TEST_P(Capture, RandomWordsAllOperations) {
    const Case c = GetParam();
    std::mt19937_64 rng(c.n * 7 + c.ac);
    const auto a = onepass_test::random_words(c.n, 15, rng);
    const auto b = onepass_test::random_words(c.n, 15, rng);
    for (Op op : {Op::square, Op::mul, Op::mul_both})
        EXPECT_LT(capture_error(c, op, a, b), 0.05) << "op " << static_cast<int>(op);
}

TEST_P(Capture, AllOnesAndTheSumOfInputs) {
    const Case c = GetParam();
    const int n = c.n;
    FftNumber x = fft_number_alloc();
    store(x, n, std::vector<int64_t>(n, 1));
    fpu_extended();
    dest_arg = x;
    transform(plan_for(n, c.ac), Op::square);
    for (int m = 0; m < n; ++m) {
        // Real: N^2/2 everywhere; all-complex: (N/2)(2m + 2 - N).
        const double want = c.ac ? 0.5 * n * (2.0 * m + 2 - n) : 0.5 * n * n;
        ASSERT_NEAR(x[word_index(n, m)], want, 1e-9 * n * n) << "word " << m;
    }
    if (!c.ac) {
        EXPECT_EQ(fft_header(x)->sumin, double(n) * n);
    }
}

std::vector<Case> all_cases() {
    std::vector<Case> v;
    for (int n : real_lengths) v.push_back({n, false});
    for (int n : ac_lengths) v.push_back({n, true});
    return v;
}

INSTANTIATE_TEST_SUITE_P(X87Lengths, Capture, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                             return std::to_string(info.param.n) + (info.param.ac ? "_ac" : "");
                         });

}  // namespace
