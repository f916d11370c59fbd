// Every SSE2 two-pass record on its own, through the FFT set-up, conversions
// and operation wrappers: squares, multiplies, sums and the multiply by a
// constant against GMP at 0.98 of the record's limit and for other moduli,
// the round-off over a long chain at the limit itself, and one corrupted
// word caught by the sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "twopass_record_checks.h"
#include "record_cases.h"

namespace {

struct RecordCase {
    const DispatchRecord* rec;
    bool ac;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << tp_records::record_name(*c.rec) << (c.ac ? " (all-complex table)" : " (2^N-c table)");
}

std::vector<RecordCase> all_records(bool real_only = false) {
    kernels_register();
    std::vector<RecordCase> v;
    for (const int t : {TABLE_SSE2_MINUS, TABLE_SSE2_PLUS})
        for (const DispatchRecord* r : fft_dispatch_table(t).records)
            if (r && r->levels2 == 8 && !(real_only && t == TABLE_SSE2_PLUS)) v.push_back({r, t == TABLE_SSE2_PLUS});
    return v;
}

bool write_prefetching(const DispatchRecord& r) { return (r.flags & RECORD_NEEDS_WRITE_PREFETCH) != 0; }

// Sets up k*2^n+c on a processor that selects the record: the
// write-prefetching twin needs the 3DNow! flag, the generic one its lack. At
// the record's length, or (forced false) wherever the selection goes.
void use_processor_of(const DispatchRecord& r) {
    cpu_flags |= CPU_SSE2;
    if (write_prefetching(r)) cpu_flags |= CPU_3DNOW;
    else cpu_flags &= ~CPU_3DNOW;
    kernels_register();
}
int setup_on(const DispatchRecord& r, double k, uint32_t n, int32_t c, bool forced = true) {
    use_processor_of(r);
    return fft_setup(k, 2, n, c, forced ? r.fft_length : 0);
}

class Sse2TwoPassRecords : public ::testing::TestWithParam<RecordCase> {
protected:
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_flags &= ~CPU_3DNOW;
    }
};

TEST_P(Sse2TwoPassRecords, ProductsAndSumsAgreeWithGmp) {
    tp_record_checks::check_products_near_the_limit(*GetParam().rec, GetParam().ac ? 1 : -1, setup_on);
}

// The moduli of the 2^N-c table alone: rational and generic reduction,
// zero-padded products, the sum check.
class Sse2TwoPassRealRecords : public Sse2TwoPassRecords {};

// Words of one size: 2^n-1 with n a multiple of the length runs rational.
TEST_P(Sse2TwoPassRealRecords, RationalProductsAgreeWithGmp) {
    tp_record_checks::check_rational_products(*GetParam().rec, setup_on);
}

// A modulus of no special form reduces generically through products at the
// record's length: 10^d - 3 with the plain length's bits near the limit.
TEST_P(Sse2TwoPassRealRecords, GenericReductionAgreesWithGmp) {
    const DispatchRecord& r = *GetParam().rec;
    const uint32_t digits = static_cast<uint32_t>((0.9 * r.max_exponent - 84) / 2 / 3.3219280948873623);
    use_processor_of(r);
    ASSERT_EQ(fft_setup(1.0, 10, digits, -3, r.fft_length), 0);
    ASSERT_EQ(generic_reduction, 1);
    ASSERT_EQ(selected_record, &r);
    onepass_test::check_generic_squarings(digits);
}

// A k too large for the words takes the zero-padded form, chosen by the
// selection itself (a forced length never pads): just below the record's
// zero-padded limit, so no shorter length serves.
TEST_P(Sse2TwoPassRealRecords, ZeroPaddedProductsAgreeWithGmp) {
    tp_record_checks::check_zero_padded_products(*GetParam().rec, setup_on);
}

// At the limit itself the round-off of a long chain stays well inside the
// limit (printed per record: the peak the limits leave).
TEST_P(Sse2TwoPassRecords, LongChainAtTheLimitKeepsItsMargin) {
    const DispatchRecord& r = *GetParam().rec;
    const int32_t sign = GetParam().ac ? 1 : -1;
    ASSERT_EQ(setup_on(r, 1.0, r.max_exponent, sign), 0);
    ASSERT_EQ(selected_record, &r);
    std::mt19937_64 rng(r.fft_length);
    FftNumber x = fft_number_alloc();
    onepass_test::put(onepass_test::random_residue(onepass_test::modulus(1.0, r.max_exponent, sign), rng), x);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    fft_error_flags = 0;
    for (int i = 0; i < 1500; ++i) fft_square(x);
    std::printf("%s N=%u p=%u peak round-off %.4f\n", write_prefetching(r) ? "wp " : "gen", r.fft_length,
                r.max_exponent, maxerr);
    EXPECT_LT(maxerr, 0.40);
    if (sign < 0) {
        EXPECT_EQ(fft_error_flags, 0);
    }
}

TEST_P(Sse2TwoPassRealRecords, CorruptedWordSetsTheSumMismatch) {
    const DispatchRecord& r = *GetParam().rec;
    const uint32_t p = static_cast<uint32_t>(0.9 * r.max_exponent) | 1;
    ASSERT_EQ(setup_on(r, 1.0, p, -1), 0);
    onepass_test::check_corrupted_word_sets_mismatch(p, r.fft_length);
}

const auto record_case_name = [](const auto& info) {
    const DispatchRecord& r = *info.param.rec;
    return std::to_string(r.fft_length) + (info.param.ac ? "_ac" : "") + (write_prefetching(r) ? "_wp" : "");
};
INSTANTIATE_TEST_SUITE_P(Levels2_8, Sse2TwoPassRecords, ::testing::ValuesIn(all_records()), record_case_name);
INSTANTIATE_TEST_SUITE_P(Levels2_8, Sse2TwoPassRealRecords, ::testing::ValuesIn(all_records(true)),
                         record_case_name);

}  // namespace
