// The raw inverse output of the SSE2 two-pass transforms before any
// normalisation: N/2 times the exact cyclic convolution of the stored words
// (negacyclic in the all-complex table), for every block geometry of the
// Levels2-8 lengths, the in-place Levels2-11 lengths and the Levels2-10
// lengths with their scratch area, and the three products.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "fft/fft_tables.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"
#include "kernels/twopass/sse2/plan/sse2_twopass_plan.h"
#include "onepass_harness.h"

using namespace sse2tp;

namespace {

struct Geometry {
    uint32_t n_len;
    bool ac;
    uint32_t sections;
    uint32_t levels2 = 8;
    uint32_t clm = 4;        // row width in units of 128 bytes
    int32_t pad = 896;       // block pad
    bool scratch = false;    // pass 1 normalises in a scratch area

    uint32_t n_blocks() const { return n_len >> (levels2 + 2); }
    uint32_t stride() const { return static_cast<uint32_t>((1 << (levels2 - 8)) * 8320 + pad); }
    uint32_t scratch_bytes() const { return scratch ? n_blocks() * clm * 128 + (n_blocks() / 8 - 1) * 128 : 0; }
};

void PrintTo(const Geometry& g, std::ostream* os) {
    *os << g.n_len << (g.ac ? " all-complex" : "") << ", " << g.levels2 << " pass-2 levels, clm " << g.clm << ", pad "
        << g.pad << (g.scratch ? ", scratch area" : ", in place");
}

// A number: 96 header bytes, then the data area.
struct Number {
    std::vector<double> mem;
    char* data;
    explicit Number(size_t bytes) : mem(bytes / 8 + 64, 0.0) {
        auto a = reinterpret_cast<uintptr_t>(mem.data()) + FFT_HEADER_BYTES;
        data = reinterpret_cast<char*>((a + 127) & ~uintptr_t(127));
    }
    double& word(const Geometry& g, uint32_t i) {
        return *reinterpret_cast<double*>(
            data + fft_word_offset_in(LAYOUT_SSE2_TWOPASS, g.n_len, i, g.levels2, static_cast<uint32_t>(g.pad)));
    }
};

struct Setup {
    DispatchRecord rec{};
    std::vector<char> mem;
    size_t data_bytes;
    std::vector<char> scratch_mem;
    char* scratch = nullptr;
    explicit Setup(const Geometry& g) {
        rec.fft_length = g.n_len;
        rec.levels2 = g.levels2;
        rec.flags = 2 * g.clm;
        rec.scratch_bytes = g.scratch_bytes();
        rec.block_count = g.n_blocks();
        rec.packed_group_counts = static_cast<uint32_t>(g.pad + 1);
        rec.loop_count = g.ac ? rec.block_count : rec.block_count - 1;
        rec.level_loop_count2 = g.sections;
        selected_record = &rec;
        fft_length = static_cast<int32_t>(g.n_len);
        fft_c = g.ac ? 1 : -1;
        zero_padded = 0;
        mem.assign(plan_bytes() + 64, 0);
        plan_build(reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t(63)));
        data_bytes = static_cast<size_t>(rec.block_count) * g.stride() + 4096;
        if (g.scratch) {
            scratch_mem.assign(rec.scratch_bytes + 64, 0);
            scratch = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(scratch_mem.data()) + 63) & ~uintptr_t(63));
        }
    }
    ~Setup() { selected_record = nullptr; }
};

void forward1(char* src, char* dst) {
    for (uint32_t c0 = 0; c0 < plan.cols; c0 += plan.clm) pass1_forward<Prefetch::t1>(src, dst, c0);
}
// With a scratch area each row group's inverse lands there, row f at
// f*clm*64 + (f/8)*128, and is copied back as the module does after its
// normalisation.
void inverse1(char* d, char* scratch) {
    for (uint32_t c0 = 0; c0 < plan.cols; c0 += plan.clm) {
        pass1_inverse<Prefetch::t1>(d, c0, scratch);
        if (!scratch) continue;
        const size_t bytes = 64 * plan.clm;
        for (uint32_t f = 0; f < plan.n; ++f)
            std::memcpy(d + static_cast<size_t>(f) * plan.stride + col_off(c0), scratch + f * bytes + (f / 8) * 128,
                        bytes);
    }
}

// The same convolution through one GMP product: each word in a 40-bit slot
// (negative words in a second number), an offset in every slot of the
// product keeps each coefficient's field apart from its neighbours'.
std::vector<int64_t> convolve_gmp(const std::vector<int64_t>& a, const std::vector<int64_t>& b, bool nega) {
    constexpr int SLOT = 40;
    constexpr int64_t OFFSET = int64_t{1} << 38;
    const size_t n = a.size();
    const auto pack = [](const std::vector<int64_t>& v, int sign, int64_t add) {
        mpz_class r;
        std::vector<uint64_t> limbs((v.size() * SLOT + 63) / 64 + 1, 0);
        for (size_t i = 0; i < v.size(); ++i) {
            const int64_t x = add ? add : (sign * v[i] > 0 ? sign * v[i] : 0);
            const size_t bit = i * SLOT;
            limbs[bit / 64] |= static_cast<uint64_t>(x) << (bit % 64);
            if (bit % 64 > 64 - SLOT) limbs[bit / 64 + 1] |= static_cast<uint64_t>(x) >> (64 - bit % 64);
        }
        mpz_import(r.get_mpz_t(), limbs.size(), -1, 8, 0, 0, limbs.data());
        return r;
    };
    const mpz_class A = pack(a, 1, 0) - pack(a, -1, 0);
    const mpz_class B = &a == &b ? A : pack(b, 1, 0) - pack(b, -1, 0);
    const mpz_class C = A * B + pack(std::vector<int64_t>(2 * n), 1, OFFSET);
    std::vector<uint64_t> limbs((2 * n * SLOT + 63) / 64 + 2, 0);
    mpz_export(limbs.data(), nullptr, -1, 8, 0, 0, C.get_mpz_t());
    std::vector<int64_t> out(n, 0);
    for (size_t k = 0; k < 2 * n; ++k) {
        const size_t bit = k * SLOT;
        uint64_t x = limbs[bit / 64] >> (bit % 64);
        if (bit % 64 > 64 - SLOT) x |= limbs[bit / 64 + 1] << (64 - bit % 64);
        const int64_t c = static_cast<int64_t>(x & ((uint64_t{1} << SLOT) - 1)) - OFFSET;
        if (k < n) out[k] += c;
        else out[k - n] += nega ? -c : c;
    }
    return out;
}

double capture_error(const Geometry& g, Op op, uint64_t seed) {
    Setup s(g);
    const uint32_t n = g.n_len;
    std::mt19937_64 rng(seed);
    const auto a = onepass_test::random_words(n, 255, rng);
    const auto b = onepass_test::random_words(n, 255, rng);
    Number x(s.data_bytes), y(s.data_bytes), z(s.data_bytes);
    for (uint32_t i = 0; i < n; ++i) {
        x.word(g, i) = static_cast<double>(a[i]);
        y.word(g, i) = static_cast<double>(b[i]);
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
    inverse1(x.data, s.scratch);
    const auto& other = op == Op::square ? a : b;
    const auto ref = n <= 32768 ? onepass_test::convolve(a, other, g.ac) : convolve_gmp(a, other, g.ac);
    double worst = 0;
    for (uint32_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(x.word(g, i) - 0.5 * n * static_cast<double>(ref[i])));
    return worst;
}

const Geometry geometries[] = {
    {10240, false, 0x4002}, {12288, false, 0xC},  {14336, false, 0x2002002}, {16384, false, 0x10},
    {20480, false, 0x8004}, {24576, false, 0x18}, {28672, false, 0x4004004}, {32768, false, 0x20},
    {12288, true, 0xC},     {16384, true, 0x10},  {24576, true, 0x18},       {32768, true, 0x20},
};

// The packed product gives the direct convolution, also with words at the
// ends of their range and lengths whose slots straddle limbs unevenly.
TEST(Sse2TwoPassCaptureReference, PackedProductIsTheDirectConvolution) {
    std::mt19937_64 rng(7);
    for (const size_t n : {1, 3, 8, 1000, 1023})
        for (const bool nega : {false, true}) {
            auto a = onepass_test::random_words(n, 255, rng);
            const auto b = onepass_test::random_words(n, 255, rng);
            a[0] = -255, a[n - 1] = 255;
            EXPECT_EQ(convolve_gmp(a, b, nega), onepass_test::convolve(a, b, nega)) << n << " " << nega;
            EXPECT_EQ(convolve_gmp(a, a, nega), onepass_test::convolve(a, a, nega)) << n << " " << nega;
        }
}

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

#ifndef QUARRION_CAPTURE_LONG
INSTANTIATE_TEST_SUITE_P(Levels2_8, Sse2TwoPassCapture, ::testing::ValuesIn(geometries),
                         [](const auto& info) {
                             return std::to_string(info.param.n_len) + (info.param.ac ? "_ac" : "");
                         });
#endif

// In place, blocks of 8192 doubles, rows of 512 bytes, no block pad.
const Geometry levels2_11[] = {
    {40960, false, 0x2001, 11, 4, 0},    {49152, false, 0x6, 11, 4, 0},  {57344, false, 0x1001001, 11, 4, 0},
    {65536, false, 0x8, 11, 4, 0},       {81920, false, 0x4002, 11, 4, 0}, {98304, false, 0xC, 11, 4, 0},
    {114688, false, 0x2002002, 11, 4, 0}, {131072, false, 0x10, 11, 4, 0}, {49152, true, 0x6, 11, 4, 0},
    {65536, true, 0x8, 11, 4, 0},        {98304, true, 0xC, 11, 4, 0},   {131072, true, 0x10, 11, 4, 0},
};

#ifndef QUARRION_CAPTURE_LONG
INSTANTIATE_TEST_SUITE_P(Levels2_11, Sse2TwoPassCapture, ::testing::ValuesIn(levels2_11),
                         [](const auto& info) {
                             return std::to_string(info.param.n_len) + (info.param.ac ? "_ac" : "");
                         });
#endif

// Blocks of 4096 doubles through the scratch area: each length in one of
// its row widths with that width's block pad, 196608 in two, and 786432
// with the pad of -128 that leaves no gap after a block's last unit.
const Geometry levels2_10[] = {
    {163840, false, 0x10008, 10, 2, 0, true},    {196608, false, 0x30, 10, 4, 512, true},
    {196608, false, 0x30, 10, 1, 256, true},     {229376, false, 0x8008008, 10, 4, 512, true},
    {262144, false, 0x40, 10, 2, 0, true},       {327680, false, 0x20010, 10, 1, 256, true},
    {393216, false, 0x60, 10, 2, 0, true},       {458752, false, 0x10010010, 10, 4, 512, true},
    {524288, false, 0x80, 10, 1, 256, true},     {786432, false, 0xC0, 10, 1, -128, true},
    {196608, true, 0x30, 10, 2, 0, true},        {262144, true, 0x40, 10, 4, 512, true},
    {393216, true, 0x60, 10, 1, 256, true},      {524288, true, 0x80, 10, 2, 0, true},
};

#ifndef QUARRION_CAPTURE_LONG
INSTANTIATE_TEST_SUITE_P(Levels2_10, Sse2TwoPassCapture, ::testing::ValuesIn(levels2_10),
                         [](const auto& info) {
                             return std::to_string(info.param.n_len) + (info.param.ac ? "_ac" : "") + "_clm" +
                                    std::to_string(info.param.clm);
                         });
#endif

// The scratch-area lengths from 640K to 3.5M, 11 and 12 pass-2 levels, in
// the row widths and pads of their records: a suite of their own, too long
// for the sanitizer job.
#ifdef QUARRION_CAPTURE_LONG
const Geometry long_geometries[] = {
    {655360, false, 0x20010, 11, 4, 0, true},
    {786432, false, 0x60, 11, 2, 512, true},
    {917504, false, 0x10010010, 11, 1, -128, true},
    {1048576, false, 0x80, 11, 2, 512, true},
    {1310720, false, 0x40020, 11, 1, -128, true},
    {1572864, false, 0xC0, 11, 1, 256, true},
    {1835008, false, 0x20020020, 11, 1, -128, true},
    {2097152, false, 0x100, 11, 1, -128, true},
    {786432, true, 0x60, 11, 4, 0, true},
    {1048576, true, 0x80, 11, 1, -128, true},
    {1572864, true, 0xC0, 11, 1, 256, true},
    {2097152, true, 0x100, 11, 1, -128, true},
    {655360, false, 0x10008, 12, 2, 512, true},
    {786432, false, 0x30, 12, 2, 512, true},
    {917504, false, 0x8008008, 12, 2, 512, true},
    {1048576, false, 0x40, 12, 1, 256, true},
    {1310720, false, 0x20010, 12, 4, 1024, true},
    {1572864, false, 0x60, 12, 1, 256, true},
    {1835008, false, 0x10010010, 12, 4, 1024, true},
    {2097152, false, 0x80, 12, 2, 512, true},
    {2621440, false, 0x40020, 12, 1, 256, true},
    {3145728, false, 0xC0, 12, 4, 1024, true},
    {3670016, false, 0x20020020, 12, 2, 512, true},
    {786432, true, 0x30, 12, 2, 512, true},
    {1048576, true, 0x40, 12, 4, 1024, true},
    {1572864, true, 0x60, 12, 1, 256, true},
    {2097152, true, 0x80, 12, 4, 1024, true},
    {3145728, true, 0xC0, 12, 2, 512, true},
};
INSTANTIATE_TEST_SUITE_P(Long, Sse2TwoPassCapture, ::testing::ValuesIn(long_geometries),
                         [](const auto& info) {
                             return std::to_string(info.param.n_len) + (info.param.ac ? "_ac" : "") + "_l" +
                                    std::to_string(info.param.levels2) + "_clm" + std::to_string(info.param.clm);
                         });
#endif

// Pass 2 of 12 and 13 levels (blocks of 16384 and 32768 doubles) ahead of
// their own records: a factor-5 geometry of each, and all-complex blocks of
// 32768 with the pad of -128.
const Geometry levels2_12_13[] = {
    {655360, false, 0x10008, 12, 4, 512, true},
    {163840, false, 0x2001, 13, 4, 0, false},
    {262144, false, 0x8, 13, 4, 1024, true},
    {262144, true, 0x8, 13, 2, -128, true},
};
#ifndef QUARRION_CAPTURE_LONG
INSTANTIATE_TEST_SUITE_P(Levels2_12_13, Sse2TwoPassCapture, ::testing::ValuesIn(levels2_12_13),
                         [](const auto& info) {
                             return std::to_string(info.param.n_len) + (info.param.ac ? "_ac" : "") + "_l" +
                                    std::to_string(info.param.levels2);
                         });
#endif

}  // namespace

namespace {

// A record whose scratch area is too small for a row group of its blocks
// is refused at set-up, before a row group could run past the area.
#ifndef QUARRION_CAPTURE_LONG
TEST(Sse2TwoPassScratch, TooSmallAnAreaIsRefusedAtSetUp) {
    static const uint32_t count_list[] = {1, 0};
    static DispatchRecord rec{};
    rec.max_exponent = 3000000;
    rec.fft_length = 163840;
    rec.timing = 0.01f;
    rec.flags = 8;
    rec.levels2 = 13;
    rec.block_count = 5;
    rec.packed_group_counts = 1;
    rec.loop_count = 4;
    rec.level_loop_count1 = rec.level_loop_count3 = 1;
    rec.level_loop_count2 = 0x2001;
    rec.count_list = count_list;
    rec.family = &sse2_twopass_family_table;
    rec.fft = rec.square = rec.mul = rec.mul_both_transformed = [] {};
    register_setup_hook();
    cpu_flags |= CPU_SSE2;
    for (const uint32_t bytes : {5u * 8 * 64 - 128, 5u * 8 * 64}) {
        rec.scratch_bytes = bytes;
        rec.table_bytes = fft_table_bytes_for(rec.fft_length, rec.levels2, 4, bytes, 1, 1);
        fft_table_clear(TABLE_SSE2_MINUS);
        ASSERT_TRUE(fft_table_append_run(TABLE_SSE2_MINUS, &rec, 1, 0));
        const int32_t r = fft_setup(1.0, 2, 2000003, -1, 163840);
        EXPECT_EQ(r, bytes < 5u * 8 * 64 ? FFT_ERR_MEMORY : 0) << bytes;
        if (fft_length) fft_done();
    }
    fft_table_clear(TABLE_SSE2_MINUS);
}
#endif

}  // namespace
