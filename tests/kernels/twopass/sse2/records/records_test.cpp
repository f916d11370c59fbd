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

// The largest n the selection allows k*2^n+c at the record's length, so
// that a larger k leaves the words the room its products need.
uint32_t n_limit(const DispatchRecord& r, double k) {
    const double len = r.fft_length, log2k = std::log2(k);
    return static_cast<uint32_t>(((r.max_exponent / len - bpw_margin) - 0.5 * log2k) * len - log2k);
}

TEST_P(Sse2TwoPassRecords, ProductsAndSumsAgreeWithGmp) {
    const DispatchRecord& r = *GetParam().rec;
    const int32_t sign = GetParam().ac ? 1 : -1;
    for (double k : {1.0, 3.0, 1234567.0}) {
        const onepass_test::Modulus m{k, static_cast<uint32_t>(0.98 * n_limit(r, k)), sign};
        // The words must hold k's bits twice over (the top carry's split
        // by k uses two words); where they cannot, the length serves no
        // such k.
        if (std::floor(2.0 * (m.n + std::log2(k)) / r.fft_length) < std::log2(k)) continue;
        SCOPED_TRACE("k=" + std::to_string(m.k) + " n=" + std::to_string(m.n));
        ASSERT_EQ(setup_on(r, m.k, m.n, m.c), 0) << m.k << " " << m.n;
        ASSERT_EQ(selected_record, &r) << "another record was selected";
        onepass_test::check_products_and_sums(m);
    }
}

// The moduli of the 2^N-c table alone: rational and generic reduction,
// zero-padded products, the sum check.
class Sse2TwoPassRealRecords : public Sse2TwoPassRecords {};

// Words of one size: 2^n-1 with n a multiple of the length runs rational.
TEST_P(Sse2TwoPassRealRecords, RationalProductsAgreeWithGmp) {
    const DispatchRecord& r = *GetParam().rec;
    const uint32_t bits = r.max_exponent / r.fft_length - 1;
    const onepass_test::Modulus m{1.0, bits * r.fft_length, -1};
    ASSERT_EQ(setup_on(r, m.k, m.n, m.c), 0);
    ASSERT_EQ(rational_fft, 1);
    onepass_test::check_products_and_sums(m);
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
    const DispatchRecord& r = *GetParam().rec;
    const double len = r.fft_length;
    const uint32_t n = static_cast<uint32_t>(0.99 * (r.max_exponent / len - bpw_margin + 0.3) * len / 2);
    for (int32_t c : {-1, 1}) {
        const onepass_test::Modulus m{123456789012345.0, n, c};
        SCOPED_TRACE("c=" + std::to_string(c) + " n=" + std::to_string(n));
        ASSERT_EQ(setup_on(r, m.k, m.n, m.c, false), 0);
        ASSERT_EQ(zero_padded, 1);
        ASSERT_EQ(selected_record, &r) << "selected length " << fft_length;
        onepass_test::check_products_and_sums(m);
    }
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
