// Description texts, limits, estimates and the placement of the add-in.
#include <cmath>
#include <cstring>
#include <string>

#include "fft/fft_dispatch.h"
#include "fft/fft_tables.h"
#include "fft_test_util.h"

namespace {

using FftQuery = FftRefFamily;

// The three globals are overwritten without any set-up, so they are saved here and put back at the
// end for the tests that follow. The checks do not leave the function early, so the restore is
// reached.
TEST(FftDescribe, LengthTexts) {
    const int32_t saved_len = fft_length, saved_zp = zero_padded, saved_gen = generic_reduction;
    // 2048 is written out while 4096 becomes 4K, and 4095 is no multiple of 1024 and stays plain.
    // 4194304 is still given as 4096K, whereas 6291456 = 6*1048576 becomes 6M.
    struct { int32_t len, zp, gen; const char* text; } cases[] = {
        {2048, 1, 0, "zero-padded FFT length 2048"},
        {65536, 0, 0, "FFT length 64K"},
        {4194304, 0, 0, "FFT length 4096K"},
        {6291456, 0, 0, "FFT length 6M"},
        {4096, 0, 1, "generic reduction FFT length 4K"},
        {4095, 0, 0, "FFT length 4095"},
    };
    char buf[80];
    for (const auto& c : cases) {
        fft_length = c.len;
        zero_padded = c.zp;
        generic_reduction = c.gen;
        fft_describe(buf);
        EXPECT_STREQ(buf, c.text);
    }
    fft_length = saved_len;
    zero_padded = saved_zp;
    generic_reduction = saved_gen;
}

TEST(FftDescribe, ModulusTexts) {
    // The short form M86243 needs k = 1, base 2 and c = -1 together; c = -3 gives the long form.
    // The last row is the smallest int32_t, written as a difference because 2147483648 does not
    // fit an int. Its magnitude cannot be had by negating c in 32 bits.
    struct { double k; uint32_t b, n; int32_t c; const char* text; } cases[] = {
        {1, 2, 86243, -1, "M86243"},
        {3, 2, 1000, 1, "3*2^1000+1"},
        {1, 10, 7, -3, "10^7-3"},
        {1, 2, 1000, 1, "2^1000+1"},
        {1, 2, 1000, -3, "2^1000-3"},
        {1, 2, 5, -2147483647 - 1, "2^5-2147483648"},
    };
    char buf[80];
    for (const auto& c : cases) {
        fft_describe_modulus(buf, c.k, c.b, c.n, c.c);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST_F(FftQuery, NearLimitAtTheExtremes) {
    ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
    EXPECT_EQ(fft_near_limit(100.0), 1);
    EXPECT_EQ(fft_near_limit(0.0), 0);  // below the record's maximum
    // With an argument of 0 the answer depends only on whether fft_virtual_bpw() exceeds the
    // record's maximum. Moving that maximum 0.01 below the current value flips it.
    record_max_bpw = fft_virtual_bpw() - 0.01;
    EXPECT_EQ(fft_near_limit(0.0), 1);
}

// The estimates leave their choice in selected_record. The test copies timing and max_exponent
// from it at once, since later calls may select another record, and then checks that a real set-up
// arrives at the same length.
TEST_F(FftQuery, EstimatesMatchWhatTheSetUpChooses) {
    const uint32_t len = fft_length_for(1.0, 2, 20000, -1);
    ASSERT_NE(len, 0u);
    const uint32_t mem = fft_memory_for(1.0, 2, 20000, -1);
    EXPECT_EQ(mem, selected_record->table_bytes + selected_record->scratch_bytes);
    const float timing = selected_record->timing;
    const uint32_t max_exp = selected_record->max_exponent;
    ASSERT_EQ(fft_setup(1.0, 2, 20000, -1, 0), 0);
    EXPECT_EQ(static_cast<uint32_t>(fft_length), len);
    fft_done();
    EXPECT_EQ(fft_max_exponent(len), max_exp);
    // No record has this length, and the answer is 0 rather than that of a neighbour.
    EXPECT_EQ(fft_max_exponent(12345), 0u);

    const double saved_speed = cpu_speed_mhz;
    // At 1400 MHz the SSE2 estimate equals the record's timing unscaled, so this speed isolates
    // the timing itself. The global is restored below.
    cpu_speed_mhz = 1400.0;
    EXPECT_DOUBLE_EQ(fft_time_per_iteration(1.0, 2, 20000, -1, CPU_TYPE_SSE2), timing);
    use_x87();
    cpu_speed_mhz = 400.0;
    const uint32_t xlen = fft_length_for(1.0, 2, 20000, -1);
    ASSERT_NE(xlen, 0u);
    // Read directly after fft_length_for, while selected_record still names the x87 record.
    const double t = selected_record->timing;
    EXPECT_DOUBLE_EQ(fft_time_per_iteration(1.0, 2, 20000, -1, CPU_TYPE_PENTIUM), t * 1.2 * 0.8);
    // Same record and clock as the line before, so only the CPU factor differs: the 486 estimate
    // is 8.4/1.2 = 7 times the Pentium one.
    EXPECT_DOUBLE_EQ(fft_time_per_iteration(1.0, 2, 20000, -1, CPU_TYPE_486), t * 8.4 * 0.8);
    cpu_speed_mhz = saved_speed;

    // Too large for every record.
    EXPECT_EQ(fft_length_for(1.0, 2, 50000000, -1), 0u);
    // When nothing fits, the queries return fixed values instead of reading a record: length 0,
    // memory 100000000 and time 100.0.
    EXPECT_EQ(fft_memory_for(1.0, 2, 50000000, -1), 100000000u);
    EXPECT_EQ(fft_time_per_iteration(1.0, 2, 50000000, -1, CPU_TYPE_SSE2), 100.0);
}

TEST_F(FftQuery, MinusTwoGoesIntoWordZeroAsMinusTwo) {
    ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
    fft_set_addin(-2);
    EXPECT_EQ(addin_offset, 0);
    // Word 0's weight is 1: the value is -2 times the N/2 scale.
    EXPECT_DOUBLE_EQ(addin_value, -2.0 * fft_length * 0.5);
}

// One add-in on one modulus. M607_bit, for instance, adds 5*2^300 to the square modulo 2^607-1.
struct AddinCase {
    const char* name;
    double k;
    uint32_t n;
    int32_t c;
    int32_t v;
    int32_t bit;  // -1: fft_set_addin(v), else fft_addin_at_bit(v, bit)
};

class FftAddin : public FftRefFamily, public ::testing::WithParamInterface<AddinCase> {};

// The normalisation after a square adds exactly what was placed.
TEST_P(FftAddin, SquareAddsThePlacedValue) {
    const AddinCase& a = GetParam();
    // SSE2 comes first because use_x87 is not undone within the test. The seed depends on n alone,
    // so both rounds square the same number.
    for (int sse2 = 1; sse2 >= 0; --sse2) {
        SCOPED_TRACE(sse2 ? "sse2" : "x87");
        if (!sse2) use_x87();
        ASSERT_EQ(fft_setup(a.k, 2, a.n, a.c, 0), 0);
        const mpz_class mod = modulus_of(a.k, 2, a.n, a.c);
        const int32_t room = static_cast<int32_t>(a.n / 32 + 10);
        gmp_randclass rnd(gmp_randinit_default);
        rnd.seed(a.n);
        const mpz_class v = rnd.get_z_range(mod);
        BigInt* b = big_of(v);
        FftNumber x = fft_number_alloc();
        fft_from_big(b, x);
        std::free(b);
        // Kept as a signed GMP value: -2 stays -2 and is folded into the residue range only by
        // mod_pos. With v = 10 the expected result is 98.
        mpz_class add = a.v;
        if (a.bit < 0) {
            fft_set_addin(a.v);
        } else {
            EXPECT_EQ(fft_addin_at_bit(a.v, static_cast<uint32_t>(a.bit)), 1);
            add <<= a.bit;
        }
        fft_square(x);
        EXPECT_EQ(to_mpz(x, room), mod_pos(v * v + add, mod)) << a.name;
        EXPECT_EQ(ref_state.violations, 0);
        // Ends the set-up so that the x87 round starts from a new one.
        fft_done();
    }
}

INSTANTIATE_TEST_SUITE_P(
    FftAddins, FftAddin,
    ::testing::Values(AddinCase{"M607_minus2", 1, 607, -1, -2, -1},
                      AddinCase{"M607_bit", 1, 607, -1, 5, 300},
                      AddinCase{"P607_minus2", 1, 607, 1, -2, -1},
                      AddinCase{"k3_minus_minus2", 3, 600, -1, -2, -1},
                      AddinCase{"k3_plus_minus2", 3, 600, 1, -2, -1},
                      AddinCase{"k3_minus_odd", 3, 600, -1, 7, -1},
                      AddinCase{"zp_minus2", 1, 1000, -1000001, -2, -1},
                      AddinCase{"zp_bit", 1, 1000, -1000001, 3, 17}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero-padded add-in is added unweighted; one beyond what the tails can
// carry is refused and leaves the add-in as it was.
TEST_F(FftQuery, ZeroPaddedAddinRefusesWhatItCannotCarry) {
    ASSERT_EQ(fft_setup(1.0, 2, 1000, -1000001, 0), 0);
    ASSERT_EQ(zero_padded, 1);
    // An accepted value is placed first, 3*2^4 = 48 without any weight or scale. The refused call
    // at bit 600 then has something to preserve.
    EXPECT_EQ(fft_addin_at_bit(3, 4), 1);
    EXPECT_EQ(addin_value, 48.0);
    EXPECT_EQ(fft_addin_at_bit(3, 600), 0);
    EXPECT_EQ(addin_value, 48.0);
}

TEST_F(FftQuery, MulconstLoadsItsSixValues) {
    ASSERT_EQ(fft_setup(3.0, 2, 600, -1, 0), 0);
    fft_setup_mulconst(3);
    // The product k*m = 3*3 = 9 is stored in two parts, a multiple of 2^(bits_per_word+1) and the
    // rest. With 18 bits per word the high part is 0 and the low part 9; with 2 bits per word they
    // would be 8 and 1.
    const double big = std::ldexp(1.0, bits_per_word + 1);
    const double h = std::floor(9.0 / big) * big;
    EXPECT_EQ(kernel_consts.small_mul_const[0], 3.0);
    EXPECT_EQ(kernel_consts.small_mul_const[1], 3.0);
    EXPECT_EQ(kernel_consts.zp_mulc_consts[0][0], 3.0);  // -c*m
    EXPECT_EQ(kernel_consts.zp_mulc_consts[1][1], 9.0 - h);
    EXPECT_EQ(kernel_consts.zp_mulc_consts[2][0], h);

    // The multiply-by-constant variant: x = 3*x^2.
    const mpz_class mod = modulus_of(3, 2, 600, -1);
    FftNumber x = fft_number_alloc();
    fft_from_double(987654321.0, x);
    // The constant loaded above takes effect only through this variant; no add-in was placed, so
    // the result is exactly 3*x*x.
    norm_variant_index = NORM_MULC;
    fft_square(x);
    EXPECT_EQ(ref_state.last_kind, REF_NORM_MULC);
    EXPECT_EQ(to_mpz(x, 30), mod_pos(mpz_class(987654321) * 987654321 * 3, mod));
}

}  // namespace

namespace {

// SSE2 two-pass geometries for the add-in placement; the kernels of the
// hand-made records never run.
struct TwoPassGeometry {
    const char* name;
    uint32_t n_len, l2, clm, scratch;
    int32_t pad;
};

class FftTwoPassAddin : public FftRefFamily, public ::testing::WithParamInterface<TwoPassGeometry> {
protected:
    // Sets up on a record of the geometry: k = 3 with a forced length, or
    // zero-padded (the only fitting record for a large c).
    void set_up(bool zero_pad) {
        const TwoPassGeometry& g = GetParam();
        // Starts from a copy of a real record so that the fields not replaced below keep valid
        // contents. It has to be taken before the table is cleared.
        record_ = *fft_dispatch_table(TABLE_SSE2_MINUS).records[0];
        const uint32_t n_blocks = g.n_len >> (g.l2 + 2);
        record_.fft_length = g.n_len;
        record_.max_exponent = 19 * g.n_len;
        record_.levels2 = g.l2;
        record_.flags = g.clm;
        record_.scratch_bytes = g.scratch;
        record_.block_count = n_blocks;
        // The field holds the padding plus one: 896 is stored as 897, and -128 as -127 wrapped to
        // unsigned.
        record_.packed_group_counts = static_cast<uint32_t>(g.pad + 1);
        record_.loop_count = n_blocks - 1;
        record_.table_bytes = fft_table_bytes_for(g.n_len, g.l2, g.clm, g.scratch, 1, 1);
        fft_table_clear(TABLE_SSE2_MINUS);
        // The table gets the address of a member, which lives as long as the fixture. As the only
        // entry it is the only record a set-up can choose.
        fft_table_append_run(TABLE_SSE2_MINUS, &record_, 1, 0);
        if (zero_pad) {
            ASSERT_EQ(fft_setup(1.0, 2, 7 * g.n_len, -1000001, 0), 0);
            ASSERT_EQ(zero_padded, 1);
        } else {
            // Here the transform length is forced through the last argument, which gives 14 bits a
            // word. The zero-padded set-up leaves it at 0 and has to find the record by itself.
            ASSERT_EQ(fft_setup(3.0, 2, 14 * g.n_len, -1, g.n_len), 0);
            ASSERT_EQ(k_mul_mode, 1);
        }
        ASSERT_EQ(levels2, static_cast<int32_t>(g.l2));
    }

    // The data offset of the word that the normalisation call with counter
    // row finds at byte off from its row pointer (the row group's row in
    // block 0, or the scratch buffer), or -1 when off lies outside a row.
    int64_t located(int32_t row, int32_t off) const {
        const KernelState& ks = kernel_state;
        const int64_t clm = ks.kernel_clm, rpp = ks.rows_per_page, pages = ks.pages_per_block;
        const int64_t units_left = row >> 16, rows_left = (row >> 8) & 0xFF;
        if ((row & 0xFF) || units_left < 1 || units_left > pages || rows_left < 1 || rows_left > rpp) return -1;
        const int64_t g = (pages - units_left) * rpp + (rpp - rows_left);
        // A row group takes clm*64 bytes, with 128 bytes more after every full page. Group 6 with
        // clm = 2 and 4 rows a page starts at 768 + 128 = 896.
        const int64_t row_ptr = g * clm * 64 + g / rpp * 128;
        if (off < 0) return -1;
        // Without a scratch buffer the rows stay in the data, one block stride apart, so the
        // offset splits into a block number and a position that must lie within the row.
        if (!record_scratch_bytes) {
            const int64_t f = off / ks.pass2_block_stride, within = off % ks.pass2_block_stride;
            if (f >= ks.block_count || within >= clm * 64) return -1;
            return row_ptr + off;
        }
        // Gathered rows: block f's at f*clm*64, 128 bytes more after every eighth.
        for (int64_t f = 0; f < ks.block_count; ++f) {
            // With clm = 4, block 9 starts at 9*256 + 128 = 2432. An offset that falls into the
            // gap after eight blocks matches no row and ends in -1.
            const int64_t start = f * clm * 64 + f / 8 * 128;
            if (off >= start && off < start + clm * 64)
                return f * ks.pass2_block_stride + row_ptr + (off - start);
        }
        return -1;
    }

    // Must stay valid while the set-up is in use, since the dispatch table was given its address.
    DispatchRecord record_{};
};

// Every word's add-in row and offset lead the normalisation to that word.
TEST_P(FftTwoPassAddin, RowAndOffsetLocateEveryWord) {
    for (const bool zp : {false, true}) {
        SCOPED_TRACE(zp ? "zero-padded" : "k = 3");
        set_up(zp);
        const uint32_t len = static_cast<uint32_t>(fft_length);
        // Long transforms are sampled to save time. The step 7 is odd, so the samples still run
        // through every position modulo a power of two.
        const uint32_t step = len <= 65536 ? 1 : 7;
        for (uint32_t w = 0; w < len; w += step) {
            int32_t row = 0;
            const int32_t off = fft_addin_offset_of(w, &row);
            ASSERT_EQ(located(row, off), static_cast<int64_t>(fft_word_offset(len, w)))
                << "word " << w << " row " << std::hex << row << std::dec << " offset " << off;
            // The placement (through its cache where there is one) agrees.
            if (!zp) {
                // Checked for k = 3 only. The call reports through the globals addin_row and
                // addin_offset, which must match the direct computation.
                ASSERT_EQ(fft_addin_location(w, 1), 1);
                ASSERT_EQ(addin_row, row);
                ASSERT_EQ(addin_offset, off);
            }
        }
        // The first row group and the last.
        int32_t row = 0;
        // Word 0 lies in the first row group, so both counters are at their full values. Word
        // N/2-1 lies in the last group, with one page and one row left: 0x10100.
        fft_addin_offset_of(0, &row);
        EXPECT_EQ(row, static_cast<int32_t>(kernel_state.pages_per_block * 65536 + kernel_state.rows_per_page * 256));
        fft_addin_offset_of(len / 2 - 1, &row);
        EXPECT_EQ(row, 0x10100);
        fft_done();
    }
}

// The top three words, from the data start and from their calls' row pointers.
TEST_P(FftTwoPassAddin, TopWordOffsetsLocateTheTopWords) {
    for (const bool zp : {false, true}) {
        SCOPED_TRACE(zp ? "zero-padded" : "k = 3");
        set_up(zp);
        const uint32_t len = static_cast<uint32_t>(fft_length);
        // In zero-padded mode the number's top lies at the middle of the data, so for N = 10240
        // the words are 5119, 5118 and 5117 instead of 10239, 10238 and 10237.
        const uint32_t top = zp ? len / 2 : len;
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t w = top - 1 - i;
            EXPECT_EQ(top_word_offsets[i], static_cast<int32_t>(fft_word_offset(len, w))) << i;
            int32_t row = 0;
            fft_addin_offset_of(w, &row);
            // The two tables use different origins: one counts from the data start, the other from
            // the row pointer of the call that normalises the word. Mapping the second back
            // through located() must give the first.
            EXPECT_EQ(located(row, top_addin_offsets[i]), top_word_offsets[i]) << i;
            // Two columns a row group: N/2-3 is normalised one call before the others.
            if (zp && kernel_state.kernel_clm == 2) {
                EXPECT_EQ(row, i == 2 ? 0x10200 : 0x10100) << i;
            }
        }
        fft_done();
    }
}

// The scratch sizes above 0 send located() through its gathered-row branch, and the 14 and 20
// block cases there reach past the gap after eight blocks. The two geometries with clm = 2 are
// those that trigger the extra row check on the top words.
INSTANTIATE_TEST_SUITE_P(
    FftGeometries, FftTwoPassAddin,
    ::testing::Values(TwoPassGeometry{"l8_n10_pad896", 10240, 8, 8, 0, 896},
                      TwoPassGeometry{"l11_n5_clm2", 40960, 11, 2, 0, 0},
                      TwoPassGeometry{"l10_n5_scratch", 20480, 10, 4, 1408, 256},
                      TwoPassGeometry{"l10_n20_scratch", 81920, 10, 4, 5248, 256},
                      TwoPassGeometry{"l11_n7_pad_minus128", 57344, 11, 8, 0, -128},
                      TwoPassGeometry{"l11_n14_pad_minus128", 114688, 11, 8, 0, -128},
                      TwoPassGeometry{"l12_n14_scratch_clm2", 229376, 12, 2, 1792, 128}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
