// The raw inverse output of the SSE2 one-pass transforms, before any
// normalisation: N/2 times the exact cyclic convolution of the stored words
// (negacyclic in the all-complex table), on every length of both tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass_fft.h"
#include "onepass_harness.h"

using namespace sse2op;

namespace {

// An aligned working area for one transform. data points into the object's own mem, so a Buffer
// must not be copied.
struct Buffer {
    std::vector<double> mem;
    double* data;
    // Starting 16 doubles in and rounding up to 128 bytes puts data 16 to 31 doubles past the
    // start. That leaves at least 128 bytes in front of it and n + 49 doubles from it on.
    explicit Buffer(int n) : mem(n + 64 + 16, 0.0) {
        auto a = reinterpret_cast<uintptr_t>(mem.data() + 16);
        data = reinterpret_cast<double*>((a + 127) & ~uintptr_t(127));
    }
};

void store(double* d, int n, const std::vector<int64_t>& w) {
    for (int i = 0; i < n; ++i) d[stored_offset(n, i) / 8] = static_cast<double>(w[i]);
}

// Largest distance of the raw result from N/2 times the reference.
double capture_error(int n, bool ac, Op op, const std::vector<int64_t>& a,
                     const std::vector<int64_t>& b) {
    const Plan& plan = plan_for(n, ac);
    Buffer x(n), y(n), z(n);
    // No fft_setup runs in this test, so these globals are set by hand.
    zero_padded = 0;
    fft_length = n;
    store(x.data, n, a);
    store(y.data, n, b);
    if (op == Op::square) {
        dest_arg = x.data;
        transform(plan, Op::square);
    } else {
        // y forward into z, then x times z.
        src_arg = y.data;
        dest_arg = z.data;
        transform(plan, Op::fft);
        if (op == Op::mul) {
            src_arg = z.data;
            dest_arg = x.data;
            transform(plan, Op::mul);
        } else {
            src_arg = x.data;
            // y may be overwritten because its transform already sits in z.
            dest_arg = y.data;
            transform(plan, Op::fft);  // y := forward of x
            src_arg = z.data;
            src2_arg = y.data;
            dest_arg = x.data;
            transform(plan, Op::mul_both);
        }
    }
    const auto ref = onepass_test::convolve(a, op == Op::square ? a : b, ac);
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        // Words go in at stored offsets, but the raw result is read at working offsets; both are
        // in bytes, hence the division by 8.
        const double got = x.data[working_offset(n, i) / 8];
        worst = std::max(worst, std::fabs(got - 0.5 * n * static_cast<double>(ref[i])));
    }
    return worst;
}

struct Case {
    int n;
    bool ac;
};

std::vector<Case> all_cases() {
    std::vector<Case> v;
    for (int n : real_lengths) v.push_back({n, false});
    for (int n : ac_lengths) v.push_back({n, true});
    return v;
}

class Capture : public ::testing::TestWithParam<Case> {};

TEST_P(Capture, RandomWordsAllOperations) {
    const Case c = GetParam();
    std::mt19937_64 rng(c.n * 7 + c.ac);
    const auto a = onepass_test::random_words(c.n, 15, rng);
    const auto b = onepass_test::random_words(c.n, 15, rng);
    for (Op op : {Op::square, Op::mul, Op::mul_both})
        EXPECT_LT(capture_error(c.n, c.ac, op, a, b), 0.05) << "op " << static_cast<int>(op);
}

// With all words 1, word m sums m + 1 direct products and N - 1 - m wrapped ones. The cyclic sum
// is N; with the wrapped terms negated it is 2m + 2 - N, so N = 32 gives 16 * -30 = -480 at word 0
// and 16 * 32 = 512 at word 31.
TEST_P(Capture, AllOnes) {
    const Case c = GetParam();
    const int n = c.n;
    std::vector<int64_t> ones(n, 1);
    const Plan& plan = plan_for(n, c.ac);
    Buffer x(n);
    zero_padded = 0;
    fft_length = n;
    store(x.data, n, ones);
    dest_arg = x.data;
    transform(plan, Op::square);
    for (int m = 0; m < n; ++m) {
        // Real: N^2/2 everywhere; all-complex: (N/2)(2m + 2 - N).
        const double want = c.ac ? 0.5 * n * (2.0 * m + 2 - n) : 0.5 * n * n;
        ASSERT_NEAR(x.data[working_offset(n, m) / 8], want, 1e-6 * n * n) << "word " << m;
    }
    if (!c.ac) {
        // The words of a cyclic square add up to the square of the input sum, here N * N. Negated
        // wrapped terms break that rule, so the all-complex case is left out.
        EXPECT_NEAR(fft_header(x.data)->sumin, double(n) * n, 1e-9 * n * n);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Capture, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                             // A length such as 32 is in both tables, and test names must be
                             // unique.
                             return std::to_string(info.param.n) + (info.param.ac ? "_ac" : "");
                         });

}  // namespace
