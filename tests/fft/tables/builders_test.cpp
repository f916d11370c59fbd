// Table builders: sizes against the records, the layouts of the worked
// examples, and sampled values against quad-double.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <qd/qd_real.h>

#include "fake_setup.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "fft/fft_tables.h"
#include "onepass_rows.h"

namespace {

// A normalised quad-double keeps its nearest double as the leading component, so an expected value
// is rounded once, here. That lets the tests below compare with EXPECT_EQ instead of a tolerance.
double qd_round(const qd_real& x) { return to_double(x); }

// s and c/s of angle 2*pi*g/n, recomputed in quad-double.
void qd_entry(uint64_t g, uint64_t n, double out[2]) {
    const qd_real t = qd_real::_2pi * static_cast<double>(g) / static_cast<double>(n);
    // Adding 1e-200 keeps a zero sine from dividing the cosine: g = 0 gives 1e-200 and then
    // 1/1e-200 = 1e200. For a sine that is not zero the term lies far below quad-double precision
    // and changes nothing.
    out[0] = qd_round(sin(t) + 1e-200);
    // The cosine is divided by the sine already rounded to double, not by the quad-double one, so
    // the quotient belongs to the sine that is stored beside it.
    out[1] = qd_round(cos(t) / qd_real(out[0]));
}

// Copies through memcpy because the tables are built in char buffers. A byte count that is no
// multiple of 8 loses its tail, and the buffer must hold at least that many bytes. The empty check
// avoids handing memcpy a null pointer when there is nothing to copy.
std::vector<double> doubles(const std::vector<char>& b, size_t bytes) {
    std::vector<double> d(bytes / 8);
    if (!d.empty()) std::memcpy(d.data(), b.data(), d.size() * sizeof(double));
    return d;
}

TEST(FftTableBytes, EverySse2OnePassRecord) {
    // Zeros for the second to fourth arguments describe a one-pass table without scratch; the last
    // argument is 1 for the minus rows and 0 for the plus rows, which also need all-complex data.
    for (const Sse2Row& r : sse2_minus_rows)
        EXPECT_EQ(fft_table_bytes_for(r.fft_length, 0, 0, 0, 1, 1), r.table_bytes) << r.fft_length;
    for (const Sse2Row& r : sse2_plus_rows)
        EXPECT_EQ(fft_table_bytes_for(r.fft_length, 0, 0, 0, 1, 0), r.table_bytes) << r.fft_length;
}

// The x87 rows carry no size: the builders define it. Sizes follow from the
// table shapes: weights 16N, flags N/2, one 48-byte group per table entry.
TEST(FftTableBytes, X87OnePassRecords) {
    // The byte counts spell out the shapes. Length 32 real is 512 + 16 + 144 = 672; the
    // all-complex one has four groups and 16*16 more bytes, 976 in total. Length 40 gives 640 + 20
    // + 192 + 96 = 948, which is no multiple of 8, so the count includes no padding after the 20
    // flag bytes.
    struct Case {
        uint32_t len;
        int real;
        uint32_t bytes;
    } cases[] = {
        {32, 1, 16 * 32 + 16 + 3 * 48},
        {32, 0, 16 * 32 + 16 + 4 * 48 + 16 * 16},
        {40, 1, 16 * 40 + 20 + 4 * 48 + 2 * 48},  // groups over 40, then 20
    };
    for (const Case& c : cases)
        EXPECT_EQ(fft_table_bytes_for(c.len, 0, 0, 0, 0, c.real), c.bytes) << c.len;
    for (const X87Row& r : x87_minus_rows) {
        const uint32_t b = fft_table_bytes_for(r.fft_length, 0, 0, 0, 0, 1);
        // Weights and flags alone take 16N + N/2 bytes, so a size equal to that would mean the
        // sine/cosine groups were left out. The comparison is therefore strict.
        EXPECT_GT(b, 16 * r.fft_length + r.fft_length / 2);
        RecordProperty("x87_minus_" + std::to_string(r.fft_length), static_cast<int>(b));
    }
    for (const X87Row& r : x87_plus_rows) {
        const uint32_t b = fft_table_bytes_for(r.fft_length, 0, 0, 0, 0, 0);
        EXPECT_GT(b, 16 * r.fft_length + r.fft_length / 2);
        RecordProperty("x87_plus_" + std::to_string(r.fft_length), static_cast<int>(b));
    }
}

// Every builder's size function is what the builder writes.
TEST(FftTableBytes, SizeOfEachBuilderIsWhatItWrites) {
    // The builders are given a start pointer but no capacity, so this buffer has to exceed the
    // largest table built below. Each one starts again at its beginning and overwrites the
    // previous table.
    std::vector<char> buf(4 << 20);
    char* b = buf.data();
    std::vector<uint32_t> ns;
    for (uint32_t n = 1; n <= 16; ++n) ns.push_back(n);
    // Adds 5, 6, 7 and 8 times each power of two from 4 to 4096, that is 20 up to 32768, so the
    // odd factors 5, 3, 7 and 1 are all met at many sizes.
    for (uint32_t m : {5u, 6u, 7u, 8u})
        for (uint32_t t = 4; t <= 4096; t *= 2) ns.push_back(m * t);
    FakeSetup s(1.0, 1000, -1, 64, 1);
    for (uint32_t n : ns)
        for (int real = 0; real <= 1; ++real) {
            SCOPED_TRACE(std::to_string(n) + (real ? " real" : ""));
            // A builder returns the address just past its last byte, so end minus start is the
            // size written and must equal what the size function predicts without building.
            EXPECT_EQ(static_cast<size_t>(fft_x87_sincos_table(b, n, real) - b), fft_x87_sincos_bytes(n, real));
            for (int kind = 0; kind <= 3; ++kind)
                EXPECT_EQ(static_cast<size_t>(fft_sse2_sincos_table(b, n, real, kind) - b),
                          fft_sse2_sincos_bytes(n, real, kind)) << "kind " << kind;
        }
    const struct {
        uint32_t n_len, l2;
    } twopass[] = {{5120, 8}, {10240, 8}, {12288, 8}, {14336, 8}, {32768, 8}, {40960, 11}, {49152, 10}, {57344, 11}, {98304, 12}};
    for (const auto& g : twopass)
        for (const int32_t c : {-1, 1}) {
            SCOPED_TRACE(std::to_string(g.n_len) + " c " + std::to_string(c));
            const uint32_t p = 1u << g.l2;
            // The two-pass builders receive just a buffer and a block size, while their size
            // functions take the length as an argument. The length therefore has to come from the
            // set-up this object puts in place, which must stay alive during the calls.
            FakeSetup t(1.0, 18 * g.n_len, c, g.n_len, 1, g.l2, 8);
            const int real = c < 0;
            EXPECT_EQ(static_cast<size_t>(fft_sse2_pass2_table(b, p) - b), fft_sse2_pass2_bytes(g.n_len, p, real));
            EXPECT_EQ(static_cast<size_t>(fft_x87_pass2_table(b, p) - b), fft_x87_pass2_bytes(g.n_len, p, real));
            // A block size of 1 asks for the one-pass premultipliers and p for the two-pass ones;
            // both forms must agree with their size function.
            for (const uint32_t q : {1u, p}) {
                EXPECT_EQ(static_cast<size_t>(fft_sse2_premult_table(b, q) - b), fft_sse2_premult_bytes(g.n_len, q));
                EXPECT_EQ(static_cast<size_t>(fft_x87_premult_table(b, q) - b), fft_x87_premult_bytes(g.n_len, q));
            }
        }
}

// One layout to try: l2 = 0 means one pass, otherwise blocks have 2^l2 words. The sign of c picks
// real data (negative) or all-complex data (positive).
struct LayoutCase {
    int sse2;
    uint32_t n_len, l2, clm, scratch;
    int32_t c;
};

// The whole layout built into a block of exactly its counted size: nothing
// is written past it and every table starts inside it.
TEST(FftTableBytes, LayoutStaysInsideItsCount) {
    const LayoutCase cases[] = {
        {1, 32, 0, 0, 0, -1},         {1, 48, 0, 0, 0, 1},         {1, 8192, 0, 0, 0, -1},
        {1, 10240, 8, 8, 0, -1},      {1, 12288, 8, 8, 0, 1},      {1, 14336, 8, 8, 0, -1},
        {1, 32768, 8, 8, 0, 1},       {1, 81920, 10, 4, 5248, -1}, {1, 81920, 10, 4, 5248, 1},
        {1, 57344, 11, 8, 0, -1},     {0, 40, 0, 0, 0, -1},        {0, 96, 0, 0, 0, 1},
        {0, 5120, 8, 4, 0, -1},       {0, 98304, 10, 4, 65536, 1},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.n_len) + (c.sse2 ? " sse2" : " x87") + " c " + std::to_string(c.c));
        // 18N + 7 is not a multiple of N, so the words come in two sizes: 7 of them have 19 bits
        // and the rest 18. This keeps weights and flags from being trivial.
        FakeSetup s(1.0, 18 * c.n_len + 7, c.c, c.n_len, c.sse2, c.l2, static_cast<int32_t>(c.clm));
        const int real = c.c < 0;
        // With a null block the layout function counts without writing. The same function then
        // fills the real block, and both calls must return the same total.
        const size_t count = fft_lay_out_tables(nullptr, c.n_len, c.l2, c.scratch, c.sse2, real, nullptr);
        // The table byte count leaves the scratch area out even though it is told its size,
        // whereas the layout total includes it; hence the added term.
        EXPECT_EQ(count, fft_table_bytes_for(c.n_len, c.l2, c.clm, c.scratch, c.sse2, real) + size_t{c.scratch});
        const size_t tail = 4096;
        char* block = static_cast<char*>(mem_alloc_aligned(count + tail, 4096));
        // The block and 4096 bytes beyond it are filled with 0x5A. After the build, a byte of the
        // tail that differs from the pattern shows a write past the counted size.
        std::memset(block, 0x5A, count + tail);
        void* slots[20] = {};
        EXPECT_EQ(fft_lay_out_tables(block, c.n_len, c.l2, c.scratch, c.sse2, real, slots), count);
        size_t touched = 0;
        for (size_t i = count; i < count + tail; ++i) touched += block[i] != 0x5A;
        EXPECT_EQ(touched, 0u);
        for (int i = 0; i < 20; ++i) {
            const char* at = static_cast<const char*>(slots[i]);
            if (at) {
                // The upper bound is inclusive, so a slot that points exactly at the end of the
                // block passes.
                EXPECT_TRUE(at >= block && at <= block + count) << "slot " << i;
            }
        }
        EXPECT_NE(slots[SLOT_WEIGHTS], nullptr);
        EXPECT_NE(slots[SLOT_WORD_FLAGS], nullptr);
        mem_free_aligned(block);
    }
}

TEST(FftSincosTable, WorkedExamples) {
    FakeSetup s(1.0, 1000, -1, 64, 0);
    std::vector<char> buf(4096);
    // Each case lists the angles of the groups in table order, as numerators over the given
    // denominator of a full turn. A group takes 48 bytes: sine and cosine/sine for once, twice and
    // three times its angle. For n = 20 the angles 1/20 and 2/20 make two groups, 96 bytes; n = 8
    // makes an empty table.
    struct Case {
        uint32_t n;
        int real;
        uint32_t over;
        std::vector<uint32_t> angles;
    } cases[] = {
        {8, 1, 0, {}},
        {20, 1, 20, {1, 2}},
        {64, 1, 64, {4, 2, 10, 1, 9, 5, 13}},
        {64, 0, 32, {0, 4, 2, 6, 1, 5, 3, 7}},
        {12, 1, 24, {1, 4}},  // 9..16 doubles first
    };
    for (const Case& c : cases) {
        std::fill(buf.begin(), buf.end(), 0);
        char* end = fft_x87_sincos_table(buf.data(), c.n, c.real);
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), 48 * c.angles.size()) << c.n;
        const std::vector<double> d = doubles(buf, 48 * c.angles.size());
        for (size_t g = 0; g < c.angles.size(); ++g)
            for (uint32_t m = 1; m <= 3; ++m) {
                double e[2];
                qd_entry(uint64_t{m} * c.angles[g], c.over, e);
                // Multiples of a quarter turn come from theta + 2*theta,
                // whose last bits stand where the exact value is 0.
                if (uint64_t{4} * m * c.angles[g] % c.over == 0) continue;
                // Group g starts at double 6g, with multiple m at offsets 2m - 2 and 2m - 1. In
                // the all-complex 64 case group 1 has angle 4/32: its double is 8/32, a quarter
                // turn, and is passed over, while 4/32 and 12/32 are compared exactly.
                EXPECT_EQ(d[6 * g + 2 * m - 2], e[0]) << c.n << " group " << g;
                EXPECT_EQ(d[6 * g + 2 * m - 1], e[1]) << c.n << " group " << g;
            }
    }
    // The entry of angle 0.
    fft_x87_sincos_table(buf.data(), 64, 0);
    // The loop above passes over all three multiples of angle 0, so its stored pair is checked
    // here by value.
    const std::vector<double> d = doubles(buf, 16);
    EXPECT_EQ(d[0], 1e-200);
    EXPECT_EQ(d[1], 1e200);
}

TEST(FftSincosTable, Sse2KindsLayOutPairs) {
    FakeSetup s(1.0, 1000, -1, 64, 1);
    std::vector<char> a(4096), b(4096), c(4096);
    char* ea = fft_x87_sincos_table(a.data(), 64, 1);  // plain groups
    const size_t groups = (ea - a.data()) / 48;
    ASSERT_EQ(groups, 7u);
    // These groups have to be copied out now, because the same buffer is reused for the table of
    // 32 a few lines down and they are still needed for kind 2.
    const std::vector<double> g = doubles(a, 48 * groups);

    // Kind 1: every double twice. 64 with real and kind 1 doubles to 128.
    char* eb = fft_sse2_sincos_table(b.data(), 32, 1, 1);
    ASSERT_EQ(static_cast<size_t>(eb - b.data()), 96u * 3);
    char* x = fft_x87_sincos_table(a.data(), 32, 1);
    const std::vector<double> g32 = doubles(a, x - a.data());
    const std::vector<double> pairs = doubles(b, 96 * 3);
    for (size_t i = 0; i < g32.size(); ++i) {
        EXPECT_EQ(pairs[2 * i], g32[i]);
        EXPECT_EQ(pairs[2 * i + 1], g32[i]);
    }

    // Kind 2, real: starts in the high halves; consecutive groups share pairs.
    char* ec = fft_sse2_sincos_table(c.data(), 64, 1, 2);
    // Seven groups plus the unused low half at the start fill eight lanes, which makes four blocks
    // of 96 bytes.
    ASSERT_EQ(static_cast<size_t>(ec - c.data()), 96u * 4);
    const std::vector<double> k2 = doubles(c, 96 * 4);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(k2[2 * i], 0.0);
        EXPECT_EQ(k2[2 * i + 1], g[i]);
    }
    for (size_t grp = 1; grp < groups; ++grp) {
        // Group 0 already sits in the high lane of block 0, so the others are shifted by one lane:
        // group 1 goes to block 1 low, group 2 to block 1 high, and group 6 to block 3 high, the
        // last lane.
        const size_t block = (grp + 1) / 2, lane = (grp + 1) % 2;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(k2[12 * block + 2 * i + lane], g[6 * grp + i]);
    }
}

TEST(FftNextPow2, SmallestPowerAtLeastN) {
    // The function leaves its latest argument and result in two globals, checked after the loop,
    // so 1000 has to stay last. The value 5 comes again after 9, where a leftover 16 would show as
    // a wrong answer.
    const int32_t cases[][2] = {{1, 1}, {5, 8}, {8, 8}, {9, 16}, {5, 8}, {1000, 1024}};
    for (const auto& c : cases) EXPECT_EQ(fft_next_pow2(c[0]), c[1]) << c[0];
    EXPECT_EQ(nextpow2_arg, 1000);
    EXPECT_EQ(nextpow2_result, 1024);
}

TEST(FftTableIndex, PermutedIndexAndRealSkips) {
    // For a power of two the index is the bit reversal: 8 is 001000 and gives 000100 = 4, 44 is
    // 101100 and gives 001101 = 13. These are the first and last angles of the real 64 table in
    // the worked examples.
    EXPECT_EQ(fft_table_index(8, 64), 4u);
    EXPECT_EQ(fft_table_index(44, 64), 13u);
    EXPECT_EQ(fft_table_index(8, 20), 2u);
    EXPECT_EQ(fft_table_index(6, 24), 9u);  // n = 3*8: i' 0, r = rev3(110) = 3
    EXPECT_TRUE(fft_table_skip_real(12, 64));
    EXPECT_TRUE(fft_table_skip_real(3, 64));
    EXPECT_FALSE(fft_table_skip_real(2, 64));
    EXPECT_TRUE(fft_table_skip_real(12, 20));  // i' = 3 above 5/2
    EXPECT_FALSE(fft_table_skip_real(8, 20));
}

// Premultiplier of element m is e^(i*pi*m/N); the SSE2 table holds one
// entry per element pair in the order of the first level's steps.
TEST(FftPremultTable, Sse2OnePassElementsInStepOrder) {
    for (uint32_t n_len : {32u, 48u, 128u}) {
        FakeSetup s(1.0, 20 * n_len, 1, n_len, 1);
        std::vector<char> buf(64 * n_len);
        char* end = fft_sse2_premult_table(buf.data(), 1);
        const bool f3 = n_len % 3 == 0;
        const uint32_t radix = f3 ? 3 : 4;
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), 32u * n_len / 2 / 2) << n_len;
        const std::vector<double> d = doubles(buf, end - buf.data());
        size_t at = 0;
        // For N = 32 this is 2, so the loops below run 1 * 2 * 4 * 2 = 16 times, one visit per
        // complex element. For N = 48 it is 4 and they run 2 * 2 * 3 * 2 = 24 times.
        const uint32_t steps = n_len / 2 / (f3 ? 6 : 8);  // element pairs per residue run
        for (uint32_t i = 0; i < steps / 2; ++i)
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t k = 0; k < radix; ++k, at += 4)
                    for (uint32_t lane = 0; lane < 2; ++lane) {
                        // For N = 32 the pairs come as 0,1 then 4,5 then 8,9 then 12,13, and with
                        // j = 1 as 2,3 then 6,7 and so on: the four inputs of a radix-4 step are
                        // N/8 apart. With a factor 3 the three inputs are N/6 apart.
                        const uint32_t m = f3 ? 2 * i + lane + j * n_len / 12 + k * n_len / 6
                                              : 4 * i + 2 * j + lane + k * n_len / 8;
                        double e[2];
                        qd_entry(m, 2 * n_len, e);
                        EXPECT_EQ(d[at + lane], e[0]) << n_len << " element " << m;
                        EXPECT_EQ(d[at + 2 + lane], e[1]) << n_len << " element " << m;
                    }
        EXPECT_EQ(at, d.size());
    }
}

// Per-word weights follow the data layout at twice its size.
TEST(FftWeightTable, OnePassEntriesSitBesideTheirWords) {
    struct Case {
        int sse2;
        uint32_t n_len, p;
        int32_t c;
    } cases[] = {{0, 40, 1003, -1}, {1, 80, 1700, -1}, {1, 64, 1100, -3}, {0, 96, 2000, 1}};
    for (const Case& c : cases) {
        FakeSetup s(1.0, c.p, c.c, c.n_len, c.sse2);
        std::vector<char> buf(16 * c.n_len);
        char* end = c.sse2 ? fft_sse2_weight_table(buf.data(), 1, 1)
                           : fft_x87_weight_table(buf.data(), 1, 1);
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), 16u * c.n_len);
        // With the last argument 0 the builder is asked for row weights. A one-pass layout has
        // none, so the pointer must come back unmoved and the table just built stays as it is.
        EXPECT_EQ(c.sse2 ? fft_sse2_weight_table(buf.data(), 1, 0)
                         : fft_x87_weight_table(buf.data(), 1, 0),
                  buf.data());
        const std::vector<double> d = doubles(buf, 16 * c.n_len);
        std::vector<bool> seen(d.size());
        const qd_real a = qd_real(static_cast<double>(c.p)) / static_cast<double>(c.n_len);
        const qd_real lc = log(qd_real(std::abs(static_cast<double>(c.c)))) / qd_real::_log2 /
                           static_cast<double>(c.n_len);
        for (uint32_t j = 0; j < c.n_len; ++j) {
            const uint32_t o = fft_word_offset(c.n_len, j);
            // Converts a word's byte offset into table positions. On SSE2 two neighbouring words
            // share four doubles, both scaled inverses first and then both weights: offset 24 is
            // pair 1, lane 1, so entries 5 and 7. On x87 each word has its own two doubles, and
            // offset 24 gives 6 and 7.
            const size_t sv_at = c.sse2 ? 4 * (o / 16) + (o / 8) % 2 : 2 * (o / 8);
            const size_t w_at = sv_at + (c.sse2 ? 2 : 1);
            const qd_real x = a * static_cast<double>(j);
            // The base-2 logarithm of the weight is the distance from j*p/N up to the next
            // integer. For N = 40 and p = 1003 word 1 starts at 25.075, so its exponent is 0.925.
            qd_real e = ceil(x) - x;
            if (std::abs(c.c) != 1) e += lc * static_cast<double>(j);
            const qd_real w = exp(e * qd_real::_log2);
            EXPECT_EQ(d[w_at], qd_round(w)) << c.n_len << " word " << j;
            EXPECT_EQ(d[sv_at], qd_round(qd_real(2.0) / static_cast<double>(c.n_len) / w)) << c.n_len << " word " << j;
            // N words claim two entries each in a table of 2N doubles, so if no entry is claimed
            // twice the whole table is covered.
            EXPECT_FALSE(seen[sv_at] || seen[w_at]);
            seen[sv_at] = seen[w_at] = true;
        }
    }
}

TEST(FftWordFlags, OnePassMarksBigWords) {
    struct Case {
        int sse2;
        uint32_t n_len, p;
    } cases[] = {{0, 64, 1280}, {1, 64, 1280}, {0, 40, 1003}, {1, 80, 1801}, {1, 112, 2539}};
    for (const Case& c : cases) {
        FakeSetup s(1.0, c.p, -1, c.n_len, c.sse2);
        // The non-zero fill makes stale bits visible: the builder has to write each byte outright,
        // as the check with 0xCF below expects the other six bits to be clear.
        std::vector<char> buf(c.n_len, 0x55);
        char* end = c.sse2 ? fft_sse2_word_flags(buf.data(), 1) : fft_x87_word_flags(buf.data(), 1);
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), c.n_len / 2);
        const uint32_t bpw = c.p / c.n_len;
        int bigs = 0;
        for (uint32_t j = 0; j < c.n_len; ++j) {
            const uint32_t o = fft_word_offset(c.n_len, j);
            // A word's size is the difference of two rounded-up bit positions. With N = 40 and p =
            // 1003 word 0 runs from 0 to 26, one bit more than the base size 25, and word 1 from
            // 26 to 51, so it is not big.
            const bool big = (uint64_t{j + 1} * c.p + c.n_len - 1) / c.n_len -
                                 (uint64_t{j} * c.p + c.n_len - 1) / c.n_len > bpw;
            bigs += big;
            // One flag byte serves 16 bytes of data, two words: bit 4 belongs to the word in the
            // lower 8 bytes and bit 5 to the one in the upper 8.
            const uint8_t bit = o % 16 < 8 ? 0x10 : 0x20;
            EXPECT_EQ((static_cast<uint8_t>(buf[o / 16]) & bit) != 0, big) << c.n_len << " " << j;
        }
        for (uint32_t i = 0; i < c.n_len / 2; ++i)
            EXPECT_EQ(static_cast<uint8_t>(buf[i]) & 0xCF, 0) << i;
        // The sizes must add up to p, so the number of big words is the remainder of p by N, for
        // example 1003 mod 40 = 3, and none when N divides p as with 1280 and 64.
        EXPECT_EQ(bigs, static_cast<int>(c.p % c.n_len)) << c.n_len;
        EXPECT_EQ(flags_index_word2, static_cast<int32_t>(fft_word_offset(c.n_len, 2) / 16));
        EXPECT_EQ(flags_index_word4, static_cast<int32_t>(fft_word_offset(c.n_len, 4) / 16));
    }
}

// Two-pass tables: row counts per block and block pairing.
TEST(FftPass2Table, BlockRowsAndLanes) {
    {
        // x87, P = 256, N = 5120 real: blocks from 2P below N, one row per
        // 4 of P/4 plus four rows.
        FakeSetup s(1.0, 110000, -1, 5120, 0, 8, 4);
        std::vector<char> buf(1 << 20);
        char* end = fft_x87_pass2_table(buf.data(), 256);
        uint32_t blocks = 0;
        // Blocks that real data does not need get no rows, so the expected count has to use the
        // same skip test as the table. Each counted block then has 16 + 4 = 20 rows of four sine
        // and quotient pairs.
        for (uint32_t b = 512; b < 5120; b += 256) blocks += !fft_table_skip_real(b, 5120);
        EXPECT_EQ(static_cast<size_t>(end - buf.data()), blocks * (256 / 16 + 4) * 64u);
        // First row of the first block: u = e*P/4, angle u*x mod N.
        const uint32_t x = fft_table_index(512, 5120);
        const std::vector<double> d = doubles(buf, 64);
        for (uint32_t e = 0; e < 4; ++e) {
            double want[2];
            qd_entry(uint64_t{e} * 64 * x % 5120, 5120, want);
            EXPECT_EQ(d[2 * e], want[0]) << e;
        }
    }
    {
        // SSE2, P = 256, N = 16384 all-complex: blocks pair up into lanes.
        FakeSetup s(1.0, 300000, 1, 16384, 1, 8, 8);
        std::vector<char> buf(1 << 21);
        char* end = fft_sse2_pass2_table(buf.data(), 256);
        // All-complex data has N/2 = 8192 elements, so 32 blocks, two to a set of rows. With 32
        // rows of 128 bytes the table takes 16 * 32 * 128 = 65536 bytes.
        const uint32_t blocks = 8192 / 256;
        const uint32_t rows = 256 / 4 / 4 + 4 * 4;
        EXPECT_EQ(static_cast<size_t>(end - buf.data()), blocks / 2 * rows * 128u);
        const std::vector<double> d = doubles(buf, 128);
        // Row 0, entry 1: u = P/4; blocks 0 and 1 (x = 0 and 1) in lanes 0 and 1.
        for (uint32_t lane = 0; lane < 2; ++lane) {
            const uint64_t x = fft_table_index(lane * 256, 8192), u = 64;
            double want[2];
            // The entry joins two rotations over the common denominator 2N = 32768: the twiddle
            // x*u/8192, written 4xu, and the premultiplier u/32768. For u = 64 lane 0 expects
            // 64/32768 and lane 1 expects 320/32768.
            qd_entry((4 * x * u + u) % 32768, 32768, want);
            EXPECT_EQ(d[4 + lane], want[0]) << lane;
            EXPECT_EQ(d[6 + lane], want[1]) << lane;
        }
    }
}

}  // namespace

namespace {

// Two-pass word flags: every word in exactly one byte, big-word bits as the
// word sizes say, and bits 6/7 where the row and column weights' fractions
// overflow: with k = 1, c = -1 the fraction of word j is
// ((-j*p) mod N) / N, so the test runs in integers.
struct FlagCase {
    int sse2;
    uint32_t n_len, l2, p;
    int32_t clm;
};

class FftTwoPassFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FftTwoPassFlags, CoverEveryWordOnce) {
    const FlagCase c = GetParam();
    FakeSetup s(1.0, c.p, -1, c.n_len, c.sse2, c.l2, c.clm);
    const uint32_t P = 1u << c.l2;
    const uint32_t cols = c.sse2 ? P / 2 : P;
    // A flag byte describes two words: on SSE2 they are half a block apart, on x87 half the
    // transform length.
    const uint32_t pair_gap = c.sse2 ? P / 2 : c.n_len / 2;
    std::vector<char> buf(c.n_len);
    char* end = c.sse2 ? fft_sse2_word_flags(buf.data(), P) : fft_x87_word_flags(buf.data(), P);
    ASSERT_EQ(static_cast<size_t>(end - buf.data()), c.n_len / 2);

    const uint64_t n = c.n_len, p = c.p;
    // The outer remainder turns N into 0 when j*p is a multiple of N. Scaling by N keeps the test
    // exact, with no floating-point rounding near a boundary.
    auto frac = [&](uint64_t j) { return (n - j * p % n) % n; };  // times N
    auto big = [&](uint64_t j) {
        return ((j + 1) * p + n - 1) / n - (j * p + n - 1) / n > p / n;
    };
    // A word's weight is the product of its row and column weights, whose fractions add up to the
    // word's own fraction or to one more. Fractions 0.7 and 0.6 give 1.3 where the word needs 0.3,
    // so the product is twice too large and the bit is set. Comparing against half of N tells the
    // two outcomes apart.
    auto doubled = [&](uint64_t j) {
        const uint64_t col = j % cols;
        return 2 * frac(j) + n < 2 * (frac(col) + frac(j - col));
    };
    // The first word of every byte, in the order the kernels walk the rows.
    std::vector<int> seen(c.n_len);
    std::vector<uint32_t> firsts;
    if (c.sse2) {
        const uint32_t R = c.n_len / (4 * P);
        // Halving the length down to at most 8 leaves 5 for 10240, 7 for 14336 and 8 for 16384,
        // which selects the row pattern below.
        uint32_t rho = c.n_len;
        while (rho > 8) rho /= 2;
        for (uint32_t s0 = 0; s0 < P / 2; s0 += c.clm)
            for (uint32_t g = 0; g < R; ++g) {
                uint32_t b, l;
                if (rho == 5) {
                    // With N = 10240 there are 10 row groups. The first two start at 0 and 256
                    // with a step of 512 and cover words 0 to 1023; the other eight start from
                    // 1024 with a step of 2048 and reach 5119. The term k*N/2 repeats this for the
                    // upper half.
                    b = g < R / 5 ? g * P : c.n_len / 10 + (g - R / 5) * P;
                    l = g < R / 5 ? c.n_len / 20 : c.n_len / 5;
                } else if (rho == 7) {
                    // With N = 14336 the 14 groups split into 2, 4 and 8, with steps 512, 1024 and
                    // 2048. They cover words 0 to 1023, 1024 to 3071 and 3072 to 7167, so the
                    // lower half is filled without overlap.
                    b = g < R / 7       ? g * P
                        : g < 3 * R / 7 ? c.n_len / 14 + (g - R / 7) * P
                                        : 3 * c.n_len / 14 + (g - 3 * R / 7) * P;
                    l = g < R / 7 ? c.n_len / 28 : g < 3 * R / 7 ? c.n_len / 14 : c.n_len / 7;
                } else {
                    b = g * P, l = c.n_len / 4;
                }
                for (uint32_t j = 0; j < static_cast<uint32_t>(c.clm); ++j)
                    for (uint32_t k = 0; k < 2; ++k)
                        for (uint32_t lp = 0; lp < 2; ++lp)
                            firsts.push_back(b + s0 + j + k * c.n_len / 2 + lp * l);
            }
    } else {
        for (uint32_t s0 = 0; s0 < P; s0 += 2 * c.clm)
            for (uint32_t t = 0; t < c.n_len / 2; t += P)
                for (uint32_t q = 0; q < 2u * c.clm; ++q) firsts.push_back(s0 + t + q);
    }
    // The order built above must have one entry per flag byte, since the loop below uses the same
    // index for both.
    ASSERT_EQ(firsts.size(), c.n_len / 2);
    int doubles_seen = 0;
    for (size_t i = 0; i < firsts.size(); ++i) {
        const uint32_t u = firsts[i], v = u + pair_gap;
        // Guards the index into the visit counters, so a wrong row pattern ends the test instead
        // of writing outside the vector.
        ASSERT_LT(v, c.n_len);
        ++seen[u];
        ++seen[v];
        const uint8_t want = (big(u) ? 0x10 : 0) | (big(v) ? 0x20 : 0) | (doubled(u) ? 0x40 : 0) |
                             (doubled(v) ? 0x80 : 0);
        EXPECT_EQ(static_cast<uint8_t>(buf[i]), want) << "byte " << i << " words " << u << ", " << v;
        doubles_seen += (want & 0xC0) != 0;
    }
    for (uint32_t j = 0; j < c.n_len; ++j) EXPECT_EQ(seen[j], 1) << "word " << j;
    // Makes sure the chosen exponents do set bits 6 or 7 somewhere; otherwise those bits would be
    // compared with zero throughout.
    EXPECT_GT(doubles_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(FftLayouts, FftTwoPassFlags,
                         ::testing::Values(FlagCase{0, 5120, 8, 110503, 4},
                                           FlagCase{0, 65536, 8, 1345001, 2},
                                           FlagCase{1, 10240, 8, 214399, 8},
                                           FlagCase{1, 14336, 8, 300007, 8},
                                           FlagCase{1, 16384, 8, 333333, 8}));

}  // namespace

namespace {

// Weights of word j for 2^p-1, in quad-double: w, 1/w and (2/N)/w.
struct QdWeights {
    double w, v, sv;
};
// The inverses are formed from the quad-double weight and rounded on their own. Inverting the
// rounded weight could differ in the last bit and break the exact comparisons.
QdWeights qd_weights(uint64_t j, uint64_t p, uint64_t n) {
    const qd_real x = qd_real(static_cast<double>(p)) * static_cast<double>(j) / static_cast<double>(n);
    const qd_real w = exp((ceil(x) - x) * qd_real::_log2);
    return {qd_round(w), qd_round(qd_real(1.0) / w),
            qd_round(qd_real(2.0) / static_cast<double>(n) / w)};
}

TEST(FftWeightTable, TwoPassRowsAndColumns) {
    const uint32_t n_len = 5120, p = 110503, l2 = 8, P = 256;
    {
        FakeSetup s(1.0, p, -1, n_len, 0, l2, 4);
        std::vector<char> buf(16 * n_len);
        // Rows: word i*P, first half at even entries, second half at odd ones.
        char* end = fft_x87_weight_table(buf.data(), P, 0);
        const uint32_t rows = n_len / P;
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), 16u * rows);
        std::vector<double> d = doubles(buf, 16 * rows);
        for (uint32_t i = 0; i < rows; ++i) {
            // Row i and the row half a transform further on become neighbours: of the 20 rows, row
            // 0 goes to entry 0, row 10 (word 2560) to entry 1 and row 1 to entry 2.
            const uint32_t e = i < rows / 2 ? 2 * i : 2 * (i - rows / 2) + 1;
            const QdWeights q = qd_weights(uint64_t{i} * P, p, n_len);
            EXPECT_EQ(d[2 * e], q.v) << i;
            EXPECT_EQ(d[2 * e + 1], q.w) << i;
        }
        end = fft_x87_weight_table(buf.data(), P, 1);
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), 16u * P);
        d = doubles(buf, 16 * P);
        for (uint32_t j = 0; j < P; j += 17) {
            const QdWeights q = qd_weights(j, p, n_len);
            // Columns hold the inverse scaled by 2/N while rows hold the plain one, so the factor
            // enters a row and column product once.
            EXPECT_EQ(d[2 * j], q.sv) << j;
            EXPECT_EQ(d[2 * j + 1], q.w) << j;
        }
    }
    {
        FakeSetup s(1.0, p, -1, n_len, 1, l2, 8);
        std::vector<char> buf(16 * n_len);
        char* end = fft_sse2_weight_table(buf.data(), P, 1);
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), 16u * P);
        std::vector<double> d = doubles(buf, 16 * P);
        for (uint32_t j = 0; j < P / 2; j += 13) {
            const QdWeights q = qd_weights(j, p, n_len);
            // A column's values stand twice, once per SSE2 lane, because both words of a pair use
            // the same column weight. The two lanes differ by half a block, which the row table
            // takes care of.
            EXPECT_EQ(d[4 * j], q.sv) << j;
            EXPECT_EQ(d[4 * j + 1], q.sv) << j;
            EXPECT_EQ(d[4 * j + 2], q.w) << j;
            EXPECT_EQ(d[4 * j + 3], q.w) << j;
        }
        // Rows of 5*2^k: the first fifth of the groups step by N/20.
        end = fft_sse2_weight_table(buf.data(), P, 0);
        const uint32_t groups = n_len / (4 * P);
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), 128u * groups);
        d = doubles(buf, 128 * groups);
        // The four rows of the first group are words 0, 256, 2560 and 2816. Each entry holds the
        // inverses for that word and the one P/2 = 128 further on, then the two weights in the
        // same order.
        const uint32_t r_words[4] = {0, n_len / 20, n_len / 2, n_len / 2 + n_len / 20};
        for (uint32_t e = 0; e < 4; ++e) {
            const QdWeights a = qd_weights(r_words[e], p, n_len),
                            b = qd_weights(r_words[e] + P / 2, p, n_len);
            EXPECT_EQ(d[4 * e], a.v) << e;
            EXPECT_EQ(d[4 * e + 1], b.v) << e;
            EXPECT_EQ(d[4 * e + 2], a.w) << e;
            EXPECT_EQ(d[4 * e + 3], b.w) << e;
        }
    }
}

}  // namespace
