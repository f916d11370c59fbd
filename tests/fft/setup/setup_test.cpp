// Set-up: error codes, the forms it picks, the normalisation group and
// constants it loads, and the limits it derives.
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "bigint/bigint_temp.h"
#include "fft/fft_constants.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_tables.h"
#include "fft_test_util.h"

namespace {

using FftSetup = FftRefFamily;

// A two-pass record of 10240 words (2^8-word blocks) for 2^200000+c.
DispatchRecord two_pass_record(uint32_t flags, uint32_t scratch) {
    DispatchRecord r = *fft_dispatch_table(TABLE_SSE2_MINUS).records[0];
    r.fft_length = 10240;
    r.max_exponent = 214400;
    r.levels2 = 8;
    r.flags = flags;
    r.scratch_bytes = scratch;
    r.packed_group_counts = 1;
    r.block_count = 20;
    return r;
}

TEST_F(FftSetup, KOutsideItsRangeIsRejectedBeforeAnything) {
    EXPECT_EQ(fft_setup(0.5, 2, 1000, -1, 0), FFT_ERR_K_SMALL);
    EXPECT_EQ(fft_length, 0);
    // Not a number: no comparison holds, yet it must not reach the modulus.
    EXPECT_EQ(fft_setup(std::nan(""), 2, 1000, -1, 0), FFT_ERR_K_SMALL);
    EXPECT_EQ(fft_length, 0);
    EXPECT_EQ(fft_setup(std::nextafter(18014398509481984.0, 1e300), 2, 1000, -1, 0), FFT_ERR_K_LARGE);
    EXPECT_EQ(fft_length, 0);
    // 2^54 itself is accepted.
    EXPECT_EQ(fft_setup(18014398509481984.0, 2, 1000, -1, 0), 0);
}

// A modulus below 2 is refused before anything divides by it (0) or
// reduces by it for good (a negative one); 2 and up stay, as does 1+1.
TEST_F(FftSetup, ModulusBelowTwoIsRefused) {
    struct Case {
        double k;
        uint32_t b, n;
        int32_t c;
        int32_t want;
    };
    const Case cases[] = {
        {1, 2, 3, -8, FFT_ERR_N_SMALL},           {2, 2, 3, -16, FFT_ERR_N_SMALL},
        {1, 2, 2, -3, FFT_ERR_N_SMALL},           {1, 2, 20, -1048577, FFT_ERR_N_SMALL},
        {1, 2, 10, -2147483647 - 1, FFT_ERR_N_SMALL}, {5, 0, 3, 1, FFT_ERR_N_SMALL},
        {1, 1, 4000000000u, 0, FFT_ERR_N_SMALL},  {1, 2, 3, -6, 0},
        {1, 2, 0, 1, 0},                          {1, 2, 31, -2147483647 - 1, FFT_ERR_N_SMALL},
        {1, 2, 32, -2147483647 - 1, 0},           {3, 2, 1000, 1, 0},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.k) + "*" + std::to_string(c.b) + "^" + std::to_string(c.n) + "+" +
                                 std::to_string(c.c);
        EXPECT_EQ(fft_modulus_below_two(c.k, c.b, c.n, c.c), c.want != 0) << what;
        EXPECT_EQ(fft_setup_check(c.k, c.b, c.n, c.c), c.want) << what;
        if (c.want) {
            EXPECT_EQ(fft_setup(c.k, c.b, c.n, c.c, 0), c.want) << what;
            EXPECT_EQ(fft_length, 0) << what;
        }
    }
}

// The check without a set-up answers as the set-up would: for k out of
// range, on each side of the largest length's limit, and for a modulus the
// generic reduction takes.
TEST_F(FftSetup, CheckAnswersAsTheSetUpWould) {
    const auto same = [](double k, uint32_t b, uint32_t n, int32_t c) {
        const int32_t want = fft_setup(k, b, n, c, 0);
        fft_done();
        EXPECT_EQ(fft_setup_check(k, b, n, c), want) << k << "*" << b << "^" << n << "+" << c;
        return want;
    };
    EXPECT_EQ(same(0.5, 2, 1000, -1), FFT_ERR_K_SMALL);
    EXPECT_EQ(same(std::nan(""), 2, 1000, -1), FFT_ERR_K_SMALL);
    EXPECT_EQ(same(std::nan(""), 3, 1000, 5), FFT_ERR_K_SMALL);
    EXPECT_EQ(same(std::nextafter(18014398509481984.0, 1e300), 2, 1000, 1), FFT_ERR_K_LARGE);
    EXPECT_EQ(same(1.0, 10, 3000, -3), 0);
    EXPECT_EQ(same(1.0, 2, 5000000, -1), FFT_ERR_TOO_LARGE);
    // The largest n the set-up takes, and one more.
    uint32_t lo = 1000, hi = 5000000;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        (fft_setup(3.0, 2, mid, 1, 0) == 0 ? lo : hi) = mid;
        fft_done();
    }
    EXPECT_EQ(same(3.0, 2, lo, 1), 0);
    EXPECT_EQ(same(3.0, 2, hi, 1), FFT_ERR_TOO_LARGE);
    // The generic reduction's limit, in powers of 3.
    lo = 100, hi = 2000000;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        (fft_setup_check(1.0, 3, mid, -2) == 0 ? lo : hi) = mid;
    }
    EXPECT_EQ(same(1.0, 3, lo, -2), 0);
    EXPECT_EQ(same(1.0, 3, hi, -2), FFT_ERR_TOO_LARGE);
}

TEST_F(FftSetup, NoLengthLargeEnoughLeavesNothingSetUp) {
    EXPECT_EQ(fft_setup(1.0, 2, 5000000, -1, 0), FFT_ERR_TOO_LARGE);
    EXPECT_EQ(fft_length, 0);
    EXPECT_EQ(fft_setup(1.0, 2, 1000, -1, 12345), FFT_ERR_TOO_LARGE);
}

// A forced length takes the number only when its words can hold it, 30
// bits a word at most with k's bits counted; refused, nothing is set up.
// The values of one taken come back from FFT form unchanged.
struct ForcedCase {
    const char* name;
    double k;
    uint32_t n;
    int32_t c;
    uint32_t length;
    bool fits;
};
// Failures name the case, not its bytes.
void PrintTo(const ForcedCase& f, std::ostream* os) { *os << f.name; }

const ForcedCase forced_cases[] = {
    {"m1216_on_32", 1.0, 1216, -1, 32, false},  // 38 bits a word
    {"m961_on_32", 1.0, 961, -1, 32, false},
    {"m960_on_32", 1.0, 960, -1, 32, true},  // 30 bits, rational
    {"m700_on_32", 1.0, 700, -1, 32, true},
    {"k3_959_on_32", 3.0, 959, -1, 32, false},  // 29.97 bits with k's 1.58
    {"k3_958_on_32", 3.0, 958, -1, 32, true},
    {"p1921_on_64", 1.0, 1921, 1, 64, false},
    {"p1920_on_64", 1.0, 1920, 1, 64, true},
    {"k_two_words_1889_on_64", 4294967311.0, 1889, -1, 64, false},
    {"k_two_words_1887_on_64", 4294967311.0, 1887, -1, 64, true},
    {"c7_1921_on_64", 1.0, 1921, 7, 64, false},
    {"c7_1900_on_64", 1.0, 1900, 7, 64, true},
};

class FftForced : public FftRefFamily, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(FftForced, TakesOnlyANumberItsWordsHold) {
    const ForcedCase& f = GetParam();
    for (const bool sse2 : {true, false}) {
        SCOPED_TRACE(sse2 ? "sse2" : "x87");
        if (!sse2) use_x87();
        if (!f.fits) {
            EXPECT_EQ(fft_setup(f.k, 2, f.n, f.c, f.length), FFT_ERR_TOO_LARGE);
            EXPECT_EQ(fft_length, 0);
            continue;
        }
        ASSERT_EQ(fft_setup(f.k, 2, f.n, f.c, f.length), 0);
        ASSERT_EQ(fft_length, static_cast<int32_t>(f.length));
        ASSERT_EQ(generic_reduction, 0);
        const mpz_class mod = modulus_of(f.k, 2, f.n, f.c);
        gmp_randclass rnd(gmp_randinit_default);
        rnd.seed(f.n);
        FftNumber x = fft_number_alloc();
        for (const mpz_class& v : {mpz_class(1), mpz_class(mod - 1), mpz_class(rnd.get_z_range(mod))}) {
            BigInt* b = big_of(v);
            fft_from_big(b, x);
            std::free(b);
            EXPECT_EQ(to_mpz(x, static_cast<int32_t>(f.n / 32 + 12)), v);
        }
        fft_done();
    }
}

INSTANTIATE_TEST_SUITE_P(FftSetupForced, FftForced, ::testing::ValuesIn(forced_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table block of a record far beyond the address space allowed: a
// two-pass record, whose kernels read the scratch area.
TEST_F(FftSetup, TableBlockThatCannotBeAllocatedGives1005) {
    DispatchRecord big = two_pass_record(2, 0xFFFF0000u);
    big.table_bytes = 0xFFFF0000u;
    // The same set-up once with room to spare first: the sizing of the
    // tables allocates a little, and under the address sanitizer each new
    // allocation site takes memory of its own, which the tight limit below
    // would refuse.
    DispatchRecord small = big;
    small.scratch_bytes = 0;
    fft_table_clear(TABLE_SSE2_MINUS);
    fft_table_append_run(TABLE_SSE2_MINUS, &small, 1, 0);
    ASSERT_EQ(fft_setup(1.0, 2, 200000, -1, 10240), 0);
    fft_done();
    fft_table_clear(TABLE_SSE2_MINUS);
    fft_table_append_run(TABLE_SSE2_MINUS, &big, 1, 0);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t{4} << 30;
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < tight.rlim_cur) tight.rlim_cur = old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const int32_t r = fft_setup(1.0, 2, 200000, -1, 10240);
    setrlimit(RLIMIT_AS, &old);
    EXPECT_EQ(r, FFT_ERR_MEMORY);
    EXPECT_EQ(table_block, nullptr);
}

// A record whose table_bytes is short of its tables is refused before
// anything is allocated or written; exactly enough is accepted.
TEST_F(FftSetup, TablesLargerThanTheRecordsBlockAreRefused) {
    for (const bool sse2 : {true, false}) {
        SCOPED_TRACE(sse2 ? "sse2" : "x87");
        if (!sse2) use_x87();
        const int table = sse2 ? TABLE_SSE2_MINUS : TABLE_X87_MINUS;
        DispatchRecord r = *fft_dispatch_table(table).records[0];
        const uint32_t need = fft_table_bytes_for(r.fft_length, 0, 0, 0, sse2 ? 1 : 0, 1);
        for (const uint32_t bytes : {need - 8, need}) {
            r.table_bytes = bytes;
            fft_table_clear(table);
            fft_table_append_run(table, &r, 1, 0);
            const int32_t result = fft_setup(1.0, 2, 500, -1, 0);
            if (bytes < need) {
                EXPECT_EQ(result, FFT_ERR_MEMORY);
                EXPECT_EQ(table_block, nullptr);
                EXPECT_EQ(fft_length, 0);
            } else {
                EXPECT_EQ(result, 0);
                fft_done();
            }
        }
    }
}

struct FormCase {
    const char* name;
    double k;
    uint32_t n;
    int32_t c;
    int32_t generic;
    const char* text;
};

class FftSetupForm : public FftRefFamily, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FftSetupForm, PicksTheFormAndDescribesTheModulus) {
    const FormCase& f = GetParam();
    ASSERT_EQ(fft_setup(f.k, 2, f.n, f.c, 0), 0);
    EXPECT_EQ(generic_reduction, f.generic);
    EXPECT_STREQ(modulus_text, f.text);
    if (f.generic) {
        // The plain set-up underneath is 2^n'-1 with room for a double product.
        EXPECT_EQ(fft_k, 1.0);
        EXPECT_EQ(fft_c, -1);
        const mpz_class m = modulus_of(f.k, 2, f.n, f.c);
        EXPECT_GE(fft_n, 2 * static_cast<int32_t>(mpz_sizeinbase(m.get_mpz_t(), 2)) + 84);
        EXPECT_EQ(mpz_of(generic_modulus), m);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FftForms, FftSetupForm,
    ::testing::Values(FormCase{"gcd3", 3.0, 400, -3, 1, "3*2^400-3"},
                      FormCase{"n349", 1.0, 349, -1, 1, "M349"},
                      FormCase{"n350", 1.0, 350, -1, 0, "M350"},
                      FormCase{"kc_coprime", 3.0, 400, -5, 0, "3*2^400-5"},
                      FormCase{"c_too_large", 1.0, 1000, -3000000, 1, "2^1000-3000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FftSetup, PlainSetUpRoundsTheSizeUpToTheLength) {
    ASSERT_EQ(fft_setup_plain(1000, 0), 0);
    EXPECT_STREQ(modulus_text, "No modulus");
    EXPECT_EQ(generic_reduction, 0);
    EXPECT_EQ(fft_n % fft_length, 0);
    EXPECT_GE(fft_n, 1000);
    EXPECT_GE(fft_n, 12 * fft_length);
    EXPECT_EQ(rational_fft, 1);
}

// A size so small that only a zero-padded record would take it still gets
// the plain set-up of that length.
TEST_F(FftSetup, PlainSetUpOfATinySize) {
    ASSERT_EQ(fft_setup_plain(20, 0), 0);
    EXPECT_EQ(fft_length, 32);
    EXPECT_EQ(fft_n, 384);
    EXPECT_EQ(zero_padded, 0);
}

// Three records of one length, told apart by the routines they run: entry e
// of record i notes i and runs the reference record's entry e.
OpRoutine reference_entries[4];
std::set<int> records_ran;
template <int I, int E>
void tagged_entry() {
    records_ran.insert(I);
    reference_entries[E]();
}
template <int I>
DispatchRecord tagged_record(const DispatchRecord& r) {
    DispatchRecord t = r;
    t.fft = tagged_entry<I, 0>;
    t.square = tagged_entry<I, 1>;
    t.mul = tagged_entry<I, 2>;
    t.mul_both_transformed = tagged_entry<I, 3>;
    return t;
}

// A generic-reduction set-up selects for its plain multiplication and then
// sets that length up: the forced index must choose in the second selection
// as in the first, so each index runs its own record, and an index past the
// length's records finds none.
TEST_F(FftSetup, ForcedIndexOfAGenericModulusRunsItsOwnRecord) {
    const DispatchRecord* base = nullptr;
    for (const DispatchRecord* r : fft_dispatch_table(TABLE_SSE2_MINUS).records)
        if (r && r->fft_length == 1024) base = r;
    ASSERT_NE(base, nullptr);
    reference_entries[0] = base->fft;
    reference_entries[1] = base->square;
    reference_entries[2] = base->mul;
    reference_entries[3] = base->mul_both_transformed;
    const DispatchRecord records[3] = {tagged_record<1>(*base), tagged_record<2>(*base), tagged_record<3>(*base)};
    fft_table_clear(TABLE_SSE2_MINUS);
    ASSERT_TRUE(fft_table_append_run(TABLE_SSE2_MINUS, records, 3, 0));

    const mpz_class m = modulus_of(1, 10, 60, -3);
    for (int32_t index = 1; index <= 4; ++index) {
        SCOPED_TRACE(index);
        records_ran.clear();
        forced_impl_index = index;
        const int32_t r = fft_setup(1.0, 10, 60, -3, 1024);
        forced_impl_index = 0;
        if (index == 4) {
            EXPECT_EQ(r, FFT_ERR_TOO_LARGE);
            EXPECT_EQ(fft_length, 0);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(generic_reduction, 1);
        EXPECT_EQ(selected_record, &records[index - 1]);
        FftNumber x = fft_number_alloc();
        fft_from_double(123456789.0, x);
        addin_value = 0.0;
        fft_square(x);
        EXPECT_EQ(to_mpz(x, 30), mod_pos(mpz_class(123456789) * 123456789, m));
        EXPECT_EQ(records_ran, std::set<int>{index});
        fft_done();
    }
}

// Small big-integer temporaries come out of FFT numbers while set up.
TEST_F(FftSetup, TemporariesAreCarvedFromFftNumbers) {
    ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
    const int32_t count = number_count;
    BigInt* t = big_temp_get(4);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(temp_stack_slots[temp_stack_count - 1].start, 0);
    EXPECT_EQ(number_count, count + 1);
    EXPECT_EQ(temp_stack_slots[temp_stack_count - 1].block, number_list[count]);
    big_temp_release(1);
    EXPECT_EQ(free_count, 1);
    fft_done();
    EXPECT_EQ(temp_stack_count, 0);
}

// A set-up over a live one ends that first: the temporaries of the new,
// shorter length are carved to its own number size, and a wide value, whose
// reduction takes several of them, converts exactly.
TEST_F(FftSetup, ASetUpOverALiveOneStartsAfresh) {
    ASSERT_EQ(fft_setup(1.0, 2, 44497, -1, 0), 0);
    const int32_t long_length = fft_length;
    const mpz_class wide = (mpz_class(1) << 60000) - 12345;
    FftNumber x = fft_number_alloc();
    BigInt* b = big_of(wide);
    fft_from_big(b, x);
    EXPECT_GT(temp_stack_capacity, 0);

    ASSERT_EQ(fft_setup(1.0, 2, 20011, -1, 0), 0);
    ASSERT_LT(fft_length, long_length);
    EXPECT_EQ(temp_stack_capacity, 0);
    FftNumber y = fft_number_alloc();
    fft_from_big(b, y);
    std::free(b);
    EXPECT_EQ(to_mpz(y, 700), mod_pos(wide, modulus_of(1.0, 2, 20011, -1)));
}

// Powers of two in k move into n, so the modulus stays the same.
TEST_F(FftSetup, EvenKMovesItsPowersOfTwoIntoN) {
    ASSERT_EQ(fft_setup(12.0, 2, 500, -1, 0), 0);
    EXPECT_EQ(fft_k, 3.0);
    EXPECT_EQ(fft_n, 502);
    EXPECT_STREQ(modulus_text, "12*2^500-1");
    fft_done();
    ASSERT_EQ(fft_setup(4.0, 2, 500, 1, 0), 0);
    EXPECT_EQ(fft_k, 1.0);
    EXPECT_EQ(fft_n, 502);
}

struct GroupCase {
    const char* name;
    double k;
    uint32_t n;
    int32_t c;
    uint32_t forced;
    int32_t zp, rational, first_slot, fixup, kmul;
};

class FftNormGroup : public FftRefFamily, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(FftNormGroup, LoadsTheGroupOfTheSetUp) {
    const GroupCase& g = GetParam();
    ASSERT_EQ(fft_setup(g.k, 2, g.n, g.c, g.forced), 0);
    EXPECT_EQ(zero_padded, g.zp);
    EXPECT_EQ(rational_fft, g.rational);
    EXPECT_EQ(top_carry_fixup, g.fixup);
    EXPECT_EQ(k_mul_mode, g.kmul);
    const int count = g.zp ? 4 : 6;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        if (i < count) EXPECT_EQ(op_table.norm_variants[i], ref_family_table.slots[g.first_slot + i]);
        else EXPECT_EQ(op_table.norm_variants[i], nullptr);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(op_table.op_family[i], ref_family_table.slots[i]);
    EXPECT_EQ(op_table.op_forward_fft, selected_record->fft);
    EXPECT_EQ(op_table.op_square, selected_record->square);
    EXPECT_EQ(op_table.op_mul_transformed, selected_record->mul);
    EXPECT_EQ(op_table.op_mul_both_transformed, selected_record->mul_both_transformed);
    // A square runs the variant of that group without complaint.
    FftNumber x = fft_number_alloc();
    fft_from_double(12345.0, x);
    fft_square(x);
    EXPECT_EQ(ref_state.violations, 0);
    EXPECT_EQ(fft_error_flags, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FftGroups, FftNormGroup,
    ::testing::Values(GroupCase{"rational", 1.0, 512, -1, 32, 0, 1, FAMILY_NORM_RATIONAL, 0, 0},
                      GroupCase{"irrational", 1.0, 607, -1, 0, 0, 0, FAMILY_NORM_IRRATIONAL, 0, 0},
                      GroupCase{"plus_one_never_rational", 1.0, 512, 1, 32, 0, 0, FAMILY_NORM_IRRATIONAL, 0, 0},
                      GroupCase{"k3", 3.0, 600, -1, 0, 0, 0, FAMILY_NORM_IRRATIONAL, 1, 1},
                      GroupCase{"zp_rational", 1099511627777.0, 960, -1, 0, 1, 1, FAMILY_NORM_RATIONAL_ZP, 0, 0},
                      GroupCase{"zp_irrational", 1099511627777.0, 1000, -1, 0, 1, 0, FAMILY_NORM_IRRATIONAL_ZP, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FftSetup, LimitsFollowTheRecordAndTheInstructionSet) {
    // 2^512-1 on 32 words: 16 bits a word against the record's 743/32.
    ASSERT_EQ(fft_setup(1.0, 2, 512, -1, 32), 0);
    EXPECT_EQ(selected_record->max_exponent, 743u);
    EXPECT_EQ(unnorm_add_limit, 12);  // floor(2^((23.21875 - 16)/2))
    EXPECT_DOUBLE_EQ(sumdiff_limit, std::pow(2.0, 30.0 + 6.9 - 47.08));
    fft_done();
    use_x87();
    ASSERT_EQ(fft_setup(1.0, 2, 512, -1, 32), 0);
    EXPECT_DOUBLE_EQ(sumdiff_limit, std::pow(2.0, 30.0 + 6.9 - 47.65));
    fft_done();
    // c = -3 adds log2 3 to the word size; c > 0 switches the check off.
    cpu_flags |= CPU_SSE2;
    ASSERT_EQ(fft_setup(1.0, 2, 512, -3, 32), 0);
    EXPECT_DOUBLE_EQ(sumdiff_limit, std::pow(2.0, 2.0 * (15.0 + std::log(3.0) / std::log(2.0)) + 6.9 - 47.08));
    fft_done();
    ASSERT_EQ(fft_setup(1.0, 2, 512, 1, 32), 0);
    EXPECT_EQ(sumdiff_limit, 1e80);
}

TEST_F(FftSetup, SetUpResetsThePerOperationState) {
    norm_variant_index = 3;
    postfft_flag = 1;
    maxerr = 0.3;
    fft_error_flags = 3;
    transform_count = 77.0;
    zeroing_line_limits[0] = 99;
    addin_value = 5.0;
    ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
    EXPECT_EQ(norm_variant_index, 0);
    EXPECT_EQ(postfft_flag, 0);
    EXPECT_EQ(maxerr, 0.0);
    EXPECT_EQ(fft_error_flags, 0);
    EXPECT_EQ(transform_count, 0.0);
    EXPECT_EQ(zeroing_line_limits[0], 0);
    EXPECT_EQ(addin_value, 0.0);
    EXPECT_EQ(number_count, 0);
    EXPECT_EQ(number_capacity, 50);
    EXPECT_EQ(alloc_alignment, 128);
    EXPECT_EQ(alloc_offset, 0);
    fft_done();
    EXPECT_EQ(fft_length, 0);
    EXPECT_EQ(table_block, nullptr);
}

// A one-pass set-up builds the tables its kernels read: the word weights
// and flags, and on x87 the sine/cosine and (for c > 0) all-complex tables.
TEST_F(FftSetup, OnePassBuildsWhatItsKernelsRead) {
    for (int sse2 = 1; sse2 >= 0; --sse2) {
        for (int32_t c : {-1, 1}) {
            SCOPED_TRACE(std::string(sse2 ? "sse2 " : "x87 ") + std::to_string(c));
            if (!sse2) use_x87();
            ASSERT_EQ(fft_setup(1.0, 2, 5000, c, 0), 0);
            ASSERT_EQ(levels2, 0);
            EXPECT_NE(setup_table_slots[SLOT_WEIGHTS], nullptr);
            EXPECT_NE(setup_table_slots[SLOT_WORD_FLAGS], nullptr);
            for (int i : {SLOT_PASS2_BLOCK, SLOT_PASS2_SINCOS, SLOT_PASS2_BLOCK0_1, SLOT_ROW_WEIGHTS, SLOT_CARRIES})
                EXPECT_EQ(setup_table_slots[i], nullptr) << i;
            for (int i = SLOT_SINCOS1; i <= SLOT_SINCOS5; ++i)
                EXPECT_EQ(setup_table_slots[i] != nullptr, !sse2) << i;
            EXPECT_EQ(setup_table_slots[SLOT_ALLCOMPLEX] != nullptr, !sse2 && c > 0);
            EXPECT_EQ(kernel_state.sincos_table1, setup_table_slots[SLOT_SINCOS1]);
            fft_done();
        }
    }
}

// The loader's copy map against the constant block built for the same set-up.
TEST_F(FftSetup, LoaderCopiesRecordCountsAndConstants) {
    DispatchRecord r = *fft_dispatch_table(TABLE_SSE2_MINUS).records[0];
    static const uint32_t list[] = {7, 9, 0};
    r.block_count = 11;
    r.packed_group_counts = 12;
    r.loop_count = 13;
    r.level_loop_count1 = 14;
    r.level_loop_count2 = 15;
    r.level_loop_count3 = 16;
    r.count_list = list;
    fft_table_clear(TABLE_SSE2_MINUS);
    fft_table_append_run(TABLE_SSE2_MINUS, &r, 1, 0);
    ASSERT_EQ(fft_setup(1.0, 2, 500, -3, 0), 0);
    const KernelState& ks = kernel_state;
    EXPECT_EQ(ks.block_count, 11u);
    EXPECT_EQ(ks.packed_group_counts, 12u);
    EXPECT_EQ(ks.loop_count, 13u);
    EXPECT_EQ(ks.level_loop_count1, 14u);
    EXPECT_EQ(ks.level_loop_count2, 15u);
    EXPECT_EQ(ks.level_loop_count3, 16u);
    EXPECT_EQ(ks.level_loop_count4, 7u);
    EXPECT_EQ(reinterpret_cast<void*>(ks.sincos_table1), setup_table_slots[SLOT_SINCOS1]);
    EXPECT_EQ(reinterpret_cast<void*>(ks.weights), setup_table_slots[SLOT_WEIGHTS]);
    EXPECT_EQ(reinterpret_cast<void*>(ks.word_flags), setup_table_slots[SLOT_WORD_FLAGS]);
    EXPECT_NE(ks.weights, nullptr);

    FftConstantBlock b;
    fft_build_constants(1.0, -3, CPU_SSE2, 0, 32, bits_per_word, &b);
    const KernelConstants& k = kernel_consts;
    EXPECT_EQ(k.top_carry_factor, 3.0);
    EXPECT_EQ(k.top_carry_factor_pair[1], 3.0);
    EXPECT_EQ(k.round_const_pair[0], b.round_sse2);
    EXPECT_EQ(k.sumout_scale, b.two_over_n);
    EXPECT_EQ(k.norm_scale_pair[1], b.half_n_over_k);
    EXPECT_EQ(k.zp_carry_pair1[0], b.k_low);
    EXPECT_EQ(k.zp_carry_pair2[0], b.k_high);
    for (int rep = 0; rep < 4; ++rep)
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(k.round_table[8 * rep + i], b.round_by_size[i]);
            EXPECT_EQ(k.round_table2[8 * rep + i], b.neg_round_by_size[i]);
            EXPECT_EQ(k.carry_recip_table[8 * rep + i], b.carry_recip[i]);
        }
    const int m5[8] = {4, 7, 0, 2, 5, 6, 1, 3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(k.radix5_consts[m5[i]], b.radix5[i]);
    EXPECT_EQ(k.radix3_pairs[2][0], b.radix3[0]);
    EXPECT_EQ(k.radix3_pairs[0][1], b.radix3[1]);
    const int q7[9] = {3, 4, 5, 0, 1, 2, 6, 7, 8};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(k.radix7_consts[q7[i]], b.radix7[i]);
    EXPECT_EQ(k.radix7_pairs[0][1], b.radix7[3]);
}

// k > 1: the carry code's split of k and the top-word constants.
TEST_F(FftSetup, KSplitConstants) {
    ASSERT_EQ(fft_setup(1000001.0, 2, 2000, -1, 0), 0);
    ASSERT_EQ(k_mul_mode, 1);
    const int32_t e = static_cast<int32_t>(std::ceil(log2_modulus)) - 2000;
    EXPECT_EQ(e, 20);
    EXPECT_EQ(k_carry_consts[0], 1.0 / 1000001.0);
    EXPECT_EQ(k_carry_consts[1] + k_carry_consts[2], 1000001.0);
    EXPECT_EQ(k_carry_consts[2], static_cast<double>(1000001 & 1023));
    EXPECT_EQ(k_carry_consts[3], 1048576.0);
    const uint32_t len = static_cast<uint32_t>(fft_length);
    EXPECT_EQ(top_word_offsets[0], static_cast<int32_t>(fft_word_offset(len, len - 1)));
    EXPECT_EQ(top_word_offsets[2], static_cast<int32_t>(fft_word_offset(len, len - 3)));
}

// A family table whose every slot names itself.
int marked_slot_called = -1;
template <int Slot>
void marked_slot() {
    marked_slot_called = Slot;
}
template <int... S>
FamilyTable marked_family(std::integer_sequence<int, S...>) {
    return FamilyTable{{marked_slot<S>...}};
}

// Each group takes its own slots and never one past the table's end: the
// zero-padded groups have four, so the last four entries stay empty.
TEST_F(FftSetup, LoaderTakesOnlyTheSlotsOfItsNormalisationGroup) {
    static const FamilyTable marked = marked_family(std::make_integer_sequence<int, FAMILY_TABLE_SLOTS>{});
    DispatchRecord r = *fft_dispatch_table(TABLE_SSE2_MINUS).records[0];
    r.family = &marked;
    const struct {
        int32_t rational, zp, first, count;
    } groups[] = {{1, 0, 10, 8}, {0, 0, 22, 8}, {1, 1, 18, 4}, {0, 1, 30, 4}};
    for (const auto& g : groups) {
        SCOPED_TRACE(std::to_string(g.first));
        selected_record = &r;
        rational_fft = g.rational;
        zero_padded = g.zp;
        src_arg = nullptr;
        fft_load_record();
        for (int i = 0; i < 8; ++i) {
            if (i >= g.count) {
                EXPECT_EQ(op_table.norm_variants[i], nullptr) << i;
                continue;
            }
            ASSERT_NE(op_table.norm_variants[i], nullptr) << i;
            op_table.norm_variants[i]();
            EXPECT_EQ(marked_slot_called, g.first + i) << i;
        }
        for (int i = 0; i < 10; ++i) {
            op_table.op_family[i]();
            EXPECT_EQ(marked_slot_called, i);
        }
    }
    selected_record = nullptr;
    zero_padded = 0;
}

struct StrideCase {
    const char* name;
    bool sse2;
    uint32_t levels2, clm2, scratch, block_count, field13;
    uint32_t stride, row_stride, page_step, rows_per_page;
};

class FftStride : public FftRefFamily, public ::testing::WithParamInterface<StrideCase> {};

// Two-pass strides of the loader, from the record alone.
TEST_P(FftStride, LoaderDerivesTwoPassStrides) {
    const StrideCase& c = GetParam();
    if (!c.sse2) use_x87();
    DispatchRecord r = *fft_dispatch_table(TABLE_SSE2_MINUS).records[0];
    r.levels2 = c.levels2;
    r.flags = c.clm2;
    r.scratch_bytes = c.scratch;
    r.block_count = c.block_count;
    r.packed_group_counts = c.field13;
    selected_record = &r;
    rational_fft = 0;
    zero_padded = 0;
    src_arg = nullptr;
    fft_load_record();
    const KernelState& ks = kernel_state;
    const uint32_t pages = 1u << (c.levels2 - 8);
    EXPECT_EQ(ks.pages_per_block, pages);
    EXPECT_EQ(ks.kernel_clm, c.clm2);
    EXPECT_EQ(ks.pass2_block_stride, c.stride);
    EXPECT_EQ(ks.norm_row_stride, c.row_stride);
    EXPECT_EQ(ks.norm_page_step, c.page_step);
    EXPECT_EQ(ks.rows_per_page, c.rows_per_page);
    const int64_t g = (c.sse2 ? 4 : 2) * int64_t{c.clm2};
    const int64_t step = g * (c.block_count - 1);
    EXPECT_EQ(ks.norm_block_step, static_cast<uint32_t>(step));
    EXPECT_EQ(ks.norm_block_back, static_cast<int32_t>(g - (step + g) * c.rows_per_page * pages));
    if (c.sse2) {
        EXPECT_EQ(ks.block_pad, static_cast<int32_t>(c.field13) - 1);
    }
    selected_record = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    FftStrides, FftStride,
    ::testing::Values(StrideCase{"x87_in_place", false, 10, 4, 0, 64, 0, 4 * 4160 + 64, 4 * 4160 + 64, 0, 32},
                      StrideCase{"x87_scratch_many_blocks", false, 10, 4, 65536, 128, 0, 16704, 128, 64, 32},
                      StrideCase{"x87_scratch_few_blocks", false, 8, 2, 65536, 64, 0, 4224, 64, 0, 64},
                      StrideCase{"sse2_in_place", true, 11, 4, 0, 32, 257, 8 * 8320 + 256, 8 * 8320 + 256 - 256, 0, 32},
                      StrideCase{"sse2_scratch", true, 12, 2, 65536, 16, 129, 16 * 8320 + 128, 0, 128, 64}),
    [](const auto& info) { return std::string(info.param.name); });

struct ZpSplitCase {
    double k;
    int32_t words;
};

class FftZpSplit : public FftRefFamily, public ::testing::WithParamInterface<ZpSplitCase> {};

// The pieces of k put back together give k again.
TEST_P(FftZpSplit, SplitsKIntoWordSizedPieces) {
    const ZpSplitCase& z = GetParam();
    // 2^360 with a 24-bit k fits a zero-padded 32; the larger k need 1000.
    ASSERT_EQ(fft_setup(z.k, 2, z.words == 1 ? 360 : 1000, -1, 0), 0);
    ASSERT_EQ(zero_padded, 1);
    EXPECT_EQ(zp_k_words, z.words);
    const double p5 = zp_word_pow2[0], p4 = zp_word_pow2[1];  // words 5 and 4
    double whole = zp_k_pieces[16];
    if (z.words == 2) whole = zp_k_pieces[0] * p5 + zp_k_pieces[11];
    if (z.words == 3) whole = (zp_k_pieces[0] * p5 + zp_k_pieces[6]) * p4 + zp_k_pieces[11];
    EXPECT_EQ(whole, z.k);
}

INSTANTIATE_TEST_SUITE_P(FftSplit, FftZpSplit,
                         ::testing::Values(ZpSplitCase{16777213.0, 1}, ZpSplitCase{1099511627777.0, 2},
                                           ZpSplitCase{562949953421311.0, 3}));

}  // namespace

namespace {

class FftTwoPassTables : public FftRefFamily, public ::testing::WithParamInterface<std::tuple<bool, int32_t, uint32_t>> {};

// A two-pass record's tables fit its table_bytes and land in the block.
TEST_P(FftTwoPassTables, TablesFitTheBlock) {
    const bool sse2 = std::get<0>(GetParam());
    const int32_t c = std::get<1>(GetParam());
    const uint32_t scratch = std::get<2>(GetParam());
    if (!sse2) use_x87();
    DispatchRecord r = two_pass_record(sse2 ? 2 : 4, scratch);
    r.table_bytes = fft_table_bytes_for(10240, 8, r.flags, scratch, sse2 ? 1 : 0, c < 0 ? 1 : 0);
    const int table = c < 0 ? (sse2 ? TABLE_SSE2_MINUS : TABLE_X87_MINUS) : (sse2 ? TABLE_SSE2_PLUS : TABLE_X87_PLUS);
    fft_table_clear(table);
    fft_table_append_run(table, &r, 1, 0);
    ASSERT_EQ(fft_setup(1.0, 2, 200000, c, 10240), 0);
    const char* lo = static_cast<const char*>(table_block);
    const char* hi = lo + table_block_bytes;
    EXPECT_LE(table_block_bytes, size_t{r.table_bytes} + r.scratch_bytes);
    for (int i = 0; i < 20; ++i) {
        const char* p = static_cast<const char*>(setup_table_slots[i]);
        if (p) {
            EXPECT_TRUE(p >= lo && p <= hi) << i;
        }
    }
    // Only what the two-pass kernels read is built: the pass-2, sine/cosine,
    // block-0 and all-complex tables come from the kernels' own plans.
    for (int i : {int{SLOT_PASS2_BLOCK}, int{SLOT_PASS2_SINCOS}, int{SLOT_SINCOS1}, int{SLOT_SINCOS2},
                  int{SLOT_SINCOS5}, int{SLOT_PASS2_BLOCK0_1}, SLOT_PASS2_BLOCK0_1 + 6, int{SLOT_ALLCOMPLEX}})
        EXPECT_EQ(setup_table_slots[i], nullptr) << i;
    for (int i : {SLOT_ROW_WEIGHTS, SLOT_WEIGHTS, SLOT_WORD_FLAGS, SLOT_CARRIES})
        EXPECT_NE(setup_table_slots[i], nullptr) << i;
    if (scratch) {
        EXPECT_NE(setup_table_slots[SLOT_SCRATCH], nullptr);
    }
    if (sse2 && scratch) {
        EXPECT_EQ(alloc_alignment, 1024);
        EXPECT_EQ(alloc_offset, 128);
    } else {
        EXPECT_EQ(alloc_alignment, 4096);
        EXPECT_EQ(alloc_offset, 0);
    }
    if (sse2) {
        // The carries start as the rounding bias.
        EXPECT_EQ(static_cast<const double*>(setup_table_slots[SLOT_CARRIES])[0], 6755399441055744.0);
    }
}

INSTANTIATE_TEST_SUITE_P(FftLayouts, FftTwoPassTables,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(-1, 1),
                                            ::testing::Values(0u, 65536u)));

}  // namespace
