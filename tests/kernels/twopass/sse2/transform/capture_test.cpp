// The raw inverse output of the SSE2 two-pass transforms before any
// normalisation: N/2 times the exact cyclic convolution of the stored words
// (negacyclic in the all-complex table), for every block geometry of the
// Levels2-8 lengths and the three products.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_plan.h"
#include "onepass_harness.h"

using namespace sse2tp;

namespace {

struct Geometry {
    uint32_t n_len;
    bool ac;
    uint32_t sections;
};

// A number: 96 header bytes, then the data area.
struct Number {
    std::vector<double> mem;
    char* data;
    explicit Number(size_t bytes) : mem(bytes / 8 + 64, 0.0) {
        auto a = reinterpret_cast<uintptr_t>(mem.data()) + FFT_HEADER_BYTES;
        data = reinterpret_cast<char*>((a + 127) & ~uintptr_t(127));
    }
    double& word(uint32_t n_len, uint32_t i) {
        return *reinterpret_cast<double*>(data + fft_word_offset_in(LAYOUT_SSE2_TWOPASS, n_len, i, 8, 896));
    }
};

struct Setup {
    DispatchRecord rec{};
    std::vector<char> mem;
    size_t data_bytes;
    explicit Setup(const Geometry& g) {
        rec.fft_length = g.n_len;
        rec.levels2 = 8;
        rec.flags = 8;
        rec.block_count = g.n_len / 1024;
        rec.packed_group_counts = 897;
        rec.loop_count = g.ac ? rec.block_count : rec.block_count - 1;
        rec.level_loop_count2 = g.sections;
        selected_record = &rec;
        fft_length = static_cast<int32_t>(g.n_len);
        fft_c = g.ac ? 1 : -1;
        zero_padded = 0;
        mem.assign(plan_bytes() + 64, 0);
        plan_build(reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t(63)));
        data_bytes = (rec.block_count - 1) * 9216 + 8320;
    }
    ~Setup() { selected_record = nullptr; }
};

void forward1(char* src, char* dst) {
    for (uint32_t c0 = 0; c0 < plan.cols; c0 += plan.clm) pass1_forward<Prefetch::t1>(src, dst, c0);
}
void inverse1(char* d) {
    for (uint32_t c0 = 0; c0 < plan.cols; c0 += plan.clm) pass1_inverse<Prefetch::t1>(d, c0);
}

double capture_error(const Geometry& g, Op op, uint64_t seed) {
    Setup s(g);
    const uint32_t n = g.n_len;
    std::mt19937_64 rng(seed);
    const auto a = onepass_test::random_words(n, 255, rng);
    const auto b = onepass_test::random_words(n, 255, rng);
    Number x(s.data_bytes), y(s.data_bytes), z(s.data_bytes);
    for (uint32_t i = 0; i < n; ++i) {
        x.word(n, i) = static_cast<double>(a[i]);
        y.word(n, i) = static_cast<double>(b[i]);
    }
    forward1(x.data, x.data);
    if (op == Op::square) {
        pass2<Prefetch::t1>(Op::square, x.data, 0, 0);
    } else {
        // y fully forward into z; then x times z (op 3), or z times the
        // fully transformed x (op 4).
        forward1(y.data, z.data);
        pass2<Prefetch::t1>(Op::fft, z.data, 0, 0);
        if (op == Op::mul) {
            pass2<Prefetch::t1>(Op::mul, x.data, 0, z.data - x.data);
        } else {
            pass2<Prefetch::t1>(Op::fft, x.data, 0, 0);
            pass2<Prefetch::t1>(Op::mul_both, y.data, x.data - y.data, z.data - y.data);
            std::swap(x, y);
        }
    }
    inverse1(x.data);
    const auto ref = onepass_test::convolve(a, op == Op::square ? a : b, g.ac);
    double worst = 0;
    for (uint32_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(x.word(n, i) - 0.5 * n * static_cast<double>(ref[i])));
    return worst;
}

const Geometry geometries[] = {
    {10240, false, 0x4002}, {12288, false, 0xC},  {14336, false, 0x2002002}, {16384, false, 0x10},
    {20480, false, 0x8004}, {24576, false, 0x18}, {28672, false, 0x4004004}, {32768, false, 0x20},
    {12288, true, 0xC},     {16384, true, 0x10},  {24576, true, 0x18},       {32768, true, 0x20},
};

class Sse2TwoPassCapture : public ::testing::TestWithParam<Geometry> {};

TEST_P(Sse2TwoPassCapture, ProductsAreExactConvolutions) {
    const Geometry& g = GetParam();
    for (Op op : {Op::square, Op::mul, Op::mul_both}) {
        const double err = capture_error(g, op, g.n_len + static_cast<uint32_t>(op));
        // Raw values are N/2 times integers: the distance, in those units,
        // stays far below the half that rounding tolerates.
        EXPECT_LT(err / (0.5 * g.n_len), 1e-3) << "op " << static_cast<int>(op);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels2_8, Sse2TwoPassCapture, ::testing::ValuesIn(geometries),
                         [](const auto& info) {
                             return std::to_string(info.param.n_len) + (info.param.ac ? "_ac" : "");
                         });

}  // namespace
