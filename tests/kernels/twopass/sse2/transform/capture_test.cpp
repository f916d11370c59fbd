// The raw inverse output of the SSE2 two-pass transforms before any
// normalisation: N/2 times the exact cyclic convolution of the stored words
// (negacyclic in the all-complex table), for every block geometry of the
// Levels2-8 lengths and of the Levels2-11 and 12 lengths from 640K, and the
// three products. The long lengths take their reference from a GMP product
// of the words packed into 40-bit slots; their inverse leaves each row group
// in a scratch area, copied back as the module does.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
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
    uint32_t levels2 = 8;
    uint32_t clm_field = 8;  // flags bits 0-15: 2 x clm
    int32_t pad = 896;
    uint32_t scratch_bytes = 0;
};

// A number: 96 header bytes, then the data area.
struct Number {
    std::vector<double> mem;
    char* data;
    const Geometry* g;
    Number(size_t bytes, const Geometry& geo) : mem(bytes / 8 + 64, 0.0), g(&geo) {
        auto a = reinterpret_cast<uintptr_t>(mem.data()) + FFT_HEADER_BYTES;
        data = reinterpret_cast<char*>((a + 127) & ~uintptr_t(127));
    }
    double& word(uint32_t i) {
        return *reinterpret_cast<double*>(
            data + fft_word_offset_in(LAYOUT_SSE2_TWOPASS, g->n_len, i, g->levels2, static_cast<uint32_t>(g->pad)));
    }
};

struct Setup {
    DispatchRecord rec{};
    std::vector<char> mem;
    std::vector<char> scratch_mem;
    char* scratch = nullptr;
    size_t data_bytes;
    explicit Setup(const Geometry& g) {
        rec.fft_length = g.n_len;
        rec.levels2 = g.levels2;
        rec.flags = g.clm_field;
        rec.scratch_bytes = g.scratch_bytes;
        rec.block_count = g.n_len >> (g.levels2 + 2);
        rec.packed_group_counts = static_cast<uint32_t>(1 + g.pad);
        rec.loop_count = g.ac ? rec.block_count : rec.block_count - 1;
        rec.level_loop_count2 = g.sections;
        selected_record = &rec;
        fft_length = static_cast<int32_t>(g.n_len);
        fft_c = g.ac ? 1 : -1;
        zero_padded = 0;
        mem.assign(plan_bytes() + 64, 0);
        plan_build(reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t(63)));
        const size_t unit_bytes = size_t{8320} << (g.levels2 - 8);
        data_bytes = (rec.block_count - 1) * (unit_bytes + g.pad) + unit_bytes;
        if (g.scratch_bytes) {
            scratch_mem.assign(g.scratch_bytes + 64, 0);
            scratch = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(scratch_mem.data()) + 63) & ~uintptr_t(63));
        }
    }
    ~Setup() { selected_record = nullptr; }
};

void forward1(char* src, char* dst) {
    for (uint32_t c0 = 0; c0 < plan.cols; c0 += plan.clm) pass1_forward<Prefetch::t1>(src, dst, c0);
}
// With a scratch area each row group's rows go there, then back into d.
void inverse1(char* d, char* scratch) {
    const size_t bytes = 64 * plan.clm;
    for (uint32_t c0 = 0; c0 < plan.cols; c0 += plan.clm) {
        pass1_inverse<Prefetch::t1>(d, c0, scratch);
        if (!scratch) continue;
        for (uint32_t f = 0; f < plan.n; ++f)
            std::memcpy(d + static_cast<size_t>(f) * plan.stride + col_off(c0), scratch + f * bytes + (f / 8) * 128, bytes);
    }
}

// The words as one integer: word i (signed) times 2^(40 i). Every term of
// a product of two such lists (N times 255^2 at most) is below 2^39.
constexpr size_t SLOT_BYTES = 5;
constexpr int SLOT_BITS = 8 * SLOT_BYTES;

mpz_class packed(const std::vector<int64_t>& a) {
    std::vector<uint8_t> pos(a.size() * SLOT_BYTES), neg(a.size() * SLOT_BYTES);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t v = static_cast<uint64_t>(a[i] >= 0 ? a[i] : -a[i]);
        uint8_t* to = (a[i] >= 0 ? pos.data() : neg.data()) + i * SLOT_BYTES;
        for (size_t j = 0; j < SLOT_BYTES; ++j, v >>= 8) to[j] = static_cast<uint8_t>(v);
    }
    mpz_class p, q;
    mpz_import(p.get_mpz_t(), pos.size(), -1, 1, 0, 0, pos.data());
    mpz_import(q.get_mpz_t(), neg.size(), -1, 1, 0, 0, neg.data());
    return p - q;
}

// Cyclic (negacyclic) convolution through one GMP product: its slots are the
// linear convolution's terms, read back as balanced digits.
std::vector<int64_t> convolve_gmp(const std::vector<int64_t>& a, const std::vector<int64_t>& b, bool nega) {
    const size_t n = a.size();
    const mpz_class pa = packed(a);
    mpz_class c = &a == &b ? mpz_class(pa * pa) : mpz_class(pa * packed(b));  // a square when it is one
    const int sign = sgn(c);
    c = abs(c);
    std::vector<uint8_t> bytes((2 * n + 1) * SLOT_BYTES, 0);
    size_t count = 0;
    mpz_export(bytes.data(), &count, -1, 1, 0, 0, c.get_mpz_t());
    std::vector<int64_t> out(n, 0);
    int64_t carry = 0;
    for (size_t k = 0; k < 2 * n; ++k) {
        int64_t v = carry;
        for (size_t j = 0; j < SLOT_BYTES; ++j) v += static_cast<int64_t>(bytes[k * SLOT_BYTES + j]) << (8 * j);
        carry = 0;
        if (v >= int64_t{1} << (SLOT_BITS - 1)) {
            v -= int64_t{1} << SLOT_BITS;
            carry = 1;
        }
        const int64_t d = sign * v;
        if (k < n) out[k] += d;
        else out[k - n] += nega ? -d : d;
    }
    return out;
}

// The words of the two operands from one seed, and the reference products:
// the long lengths make the square and the product once for all three ops.
struct Operands {
    std::vector<int64_t> a, b, square, product;
    Operands(const Geometry& g, uint64_t seed, Op op) {
        std::mt19937_64 rng(seed);
        a = onepass_test::random_words(g.n_len, 255, rng);
        b = onepass_test::random_words(g.n_len, 255, rng);
        const bool both = g.n_len > 32768;
        if (op == Op::square || both)
            square = both ? convolve_gmp(a, a, g.ac) : onepass_test::convolve(a, a, g.ac);
        if (op != Op::square || both)
            product = both ? convolve_gmp(a, b, g.ac) : onepass_test::convolve(a, b, g.ac);
    }
};

double capture_error(const Geometry& g, Op op, const Operands& o) {
    Setup s(g);
    const uint32_t n = g.n_len;
    const auto& a = o.a;
    const auto& b = o.b;
    Number x(s.data_bytes, g), y(s.data_bytes, g), z(s.data_bytes, g);
    for (uint32_t i = 0; i < n; ++i) {
        x.word(i) = static_cast<double>(a[i]);
        y.word(i) = static_cast<double>(b[i]);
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
    const auto& ref = op == Op::square ? o.square : o.product;
    double worst = 0;
    for (uint32_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(x.word(i) - 0.5 * n * static_cast<double>(ref[i])));
    return worst;
}

const Geometry geometries[] = {
    {10240, false, 0x4002}, {12288, false, 0xC},  {14336, false, 0x2002002}, {16384, false, 0x10},
    {20480, false, 0x8004}, {24576, false, 0x18}, {28672, false, 0x4004004}, {32768, false, 0x20},
    {12288, true, 0xC},     {16384, true, 0x10},  {24576, true, 0x18},       {32768, true, 0x20},
};

// One geometry per length, table and Levels2 from 640K, with clm, block
// pad and scratch area of one of its records (every clm and pad is among
// them).
const Geometry long_geometries[] = {
    {655360, false, 0x20010, 11, 8, 0, 42112},          {786432, false, 0x60, 11, 4, 512, 25984},
    {917504, false, 0x10010010, 11, 2, -128, 16000},    {1048576, false, 0x80, 11, 4, 512, 34688},
    {1310720, false, 0x40020, 11, 2, -128, 22912},      {1572864, false, 0xC0, 11, 2, 256, 27520},
    {1835008, false, 0x20020020, 11, 2, -128, 32128},   {2097152, false, 0x100, 11, 2, -128, 36736},
    {786432, true, 0x60, 11, 8, 0, 50560},              {1048576, true, 0x80, 11, 2, -128, 18304},
    {1572864, true, 0xC0, 11, 2, 256, 27520},           {2097152, true, 0x100, 11, 2, -128, 36736},
    {655360, false, 0x10008, 12, 4, 512, 10752},        {786432, false, 0x30, 12, 4, 512, 12928},
    {917504, false, 0x8008008, 12, 4, 512, 15104},      {1048576, false, 0x40, 12, 2, 256, 9088},
    {1310720, false, 0x20010, 12, 8, 1024, 42112},      {1572864, false, 0x60, 12, 2, 256, 13696},
    {1835008, false, 0x10010010, 12, 8, 1024, 59008},   {2097152, false, 0x80, 12, 4, 512, 34688},
    {2621440, false, 0x40020, 12, 2, 256, 22912},       {3145728, false, 0xC0, 12, 8, 1024, 101248},
    {3670016, false, 0x20020020, 12, 4, 512, 60800},    {786432, true, 0x30, 12, 4, 512, 12928},
    {1048576, true, 0x40, 12, 8, 1024, 33664},          {1572864, true, 0x60, 12, 2, 256, 15232},
    {2097152, true, 0x80, 12, 8, 1024, 67456},          {3145728, true, 0xC0, 12, 4, 512, 52096},
};

class Sse2TwoPassCapture : public ::testing::TestWithParam<Geometry> {};

TEST_P(Sse2TwoPassCapture, ProductsAreExactConvolutions) {
    const Geometry& g = GetParam();
    std::unique_ptr<Operands> shared;
    if (g.n_len > 32768) shared = std::make_unique<Operands>(g, g.n_len, Op::square);
    for (Op op : {Op::square, Op::mul, Op::mul_both}) {
        std::unique_ptr<Operands> own;
        if (!shared) own = std::make_unique<Operands>(g, g.n_len + static_cast<uint32_t>(op), op);
        const double err = capture_error(g, op, shared ? *shared : *own);
        // Raw values are N/2 times integers: the distance, in those units,
        // stays far below the half that rounding tolerates.
        EXPECT_LT(err / (0.5 * g.n_len), 1e-3) << "op " << static_cast<int>(op);
    }
}

const auto geometry_name = [](const auto& info) {
    return std::to_string(info.param.n_len) + (info.param.ac ? "_ac" : "");
};
INSTANTIATE_TEST_SUITE_P(Levels2_8, Sse2TwoPassCapture, ::testing::ValuesIn(geometries), geometry_name);
INSTANTIATE_TEST_SUITE_P(Long, Sse2TwoPassCapture, ::testing::ValuesIn(long_geometries), [](const auto& info) {
    return std::to_string(info.param.n_len) + (info.param.ac ? "_ac" : "") + "_l" + std::to_string(info.param.levels2);
});

}  // namespace
