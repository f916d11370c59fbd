/*
 * Turns the registered SSE2 two-pass records into test cases, sets the library up on one chosen
 * record, and compares kernel results with GMP. record_cases() joins each dispatch record to its
 * row and works out the index that select() later forces. The checks then load random residues,
 * run the operations and reduce the expected values with Fold. They share the library's global
 * state, so clear_state() runs before the first operation of each check. Only
 * check_lucas_lehmer_and_product() calls select() itself; the other checks work on whatever set-up
 * is in place.
 */
#include "record_cases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/records/sse2_twopass_records.h"
#include "onepass_harness.h"
#include "support/lucas.h"

namespace tp_records {

using onepass_test::get;
using onepass_test::put;

namespace {

bool write_prefetching(const DispatchRecord& r) { return (r.flags & RECORD_NEEDS_WRITE_PREFETCH) != 0; }

const char* family_name(TwoPassFamily f) {
    switch (f) {
    case TwoPassFamily::generic: return "generic";
    case TwoPassFamily::write_prefetch: return "write-prefetching";
    case TwoPassFamily::no_prefetch: return "no-prefetch";
    case TwoPassFamily::tight: return "tight";
    case TwoPassFamily::prefetch: return "prefetch";
    }
    return "?";
}

}  // namespace

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << "sse2_twopass_" << c.name << " (" << c.row->length << (c.real ? ", 2^N-c table" : ", all-complex table")
        << ", clm " << c.row->clm << ", " << family_name(c.row->family) << ")";
}

std::vector<RecordCase> record_cases(const std::function<bool(const TwoPassRow&)>& want) {
    kernels_register();
    const std::span<const TwoPassRecord> made = sse2_twopass_register();
    std::vector<RecordCase> out;
    for (const int table : {TABLE_SSE2_MINUS, TABLE_SSE2_PLUS}) {
        const DispatchTable& d = fft_dispatch_table(table);
        for (size_t i = 0; d.records[i]; ++i) {
            const DispatchRecord& r = *d.records[i];
            const TwoPassRow* row = nullptr;
            // Records are matched by address, so a table entry that the two-pass module did not
            // register finds no row and is skipped.
            for (const TwoPassRecord& m : made)
                if (m.record == &r) row = m.row;
            if (!row || !want(*row)) continue;
            // The forced index counts the records of the length this
            // processor may use (write-prefetching ones alone with 3DNow!).
            int32_t impl = 1;
            // Records that want() turns down still count, since the index refers to the table and
            // not to the list of cases. If a length has a plain, a write-prefetching and another
            // plain record in that order, their indices are 1, 1 and 2.
            for (size_t j = 0; j < i; ++j) {
                const DispatchRecord& o = *d.records[j];
                if (o.fft_length == r.fft_length && write_prefetching(o) == write_prefetching(r)) ++impl;
            }
            // Drops the 13 characters of "sse2_twopass_", which PrintTo puts back.
            const std::string name = twopass_record_name("sse2_twopass", *row).substr(13);
            out.push_back({row, &r, table == TABLE_SSE2_MINUS, impl, name});
        }
    }
    return out;
}

void PrintTo(const Length& l, std::ostream* os) {
    *os << l.n_len << (l.real ? " (2^N-c table)" : " (all-complex table)");
}

std::vector<Length> lengths_of(const std::vector<RecordCase>& cases) {
    std::vector<Length> out;
    for (const RecordCase& k : cases)
        if (std::none_of(out.begin(), out.end(),
                         [&](const Length& o) { return o.real == k.real && o.n_len == k.rec->fft_length; }))
            out.push_back({k.rec->fft_length, k.real});
    return out;
}

// The pointers lead into the caller's vector, so it must outlive them and must not be resized
// meanwhile.
std::vector<const RecordCase*> records_of(const std::vector<RecordCase>& cases, const Length& l) {
    std::vector<const RecordCase*> out;
    for (const RecordCase& k : cases)
        if (k.real == l.real && k.rec->fft_length == l.n_len) out.push_back(&k);
    return out;
}

std::string record_name(const DispatchRecord& r) {
    kernels_register();
    for (const TwoPassRecord& m : sse2_twopass_register())
        if (m.record == &r) return twopass_record_name("sse2_twopass", *m.row);
    return "record of length " + std::to_string(r.fft_length);
}

uint32_t cpu_for(const DispatchRecord& r) { return BASE_CPU | (write_prefetching(r) ? CPU_3DNOW : 0); }

::testing::AssertionResult select(const RecordCase& k, uint32_t n, int32_t c, double mult) {
    cpu_flags = cpu_for(*k.rec);
    if (fft_length) fft_done();
    forced_impl_index = k.impl;
    const int32_t r = fft_setup(mult, 2, n, c, k.rec->fft_length);
    // Cleared before either failure return, so that a later set-up is not forced to this index.
    forced_impl_index = 0;
    if (r != 0) return ::testing::AssertionFailure() << "set-up returned " << r;
    if (selected_record != k.rec) return ::testing::AssertionFailure() << "another record was selected";
    return ::testing::AssertionSuccess();
}

void clear_state() {
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    postfft_flag = 0;
    maxerr = 0.0;
    fft_error_flags = 0;
    fft_addin_location(0, 0);
}

uint32_t prime_at_most(uint32_t n) { return prime_below(n + 1); }

Fold::Fold(double k_, uint32_t n_, int32_t c_)
    : k(static_cast<unsigned long>(k_)), n(n_), c(c_), m(onepass_test::modulus(k_, n_, c_)) {}

// Each round replaces the part above bit n by a much smaller multiple of c, until the value is
// within 8 bits of the modulus's size. For k = 1, n = 7, c = -1 the modulus is 127 and keep is 15:
// 65536 has 17 bits, splits into hi = 512 and lo = 0, and becomes 512, which the last division
// reduces to 4. Floor division keeps lo and r non-negative, so a negative t also ends in 0..m-1.
mpz_class Fold::operator()(mpz_class t) const {
    // k*2^n = -c: hi*2^n = (q*k + r)*2^n = r*2^n - c*q.
    const size_t keep = mpz_sizeinbase(m.get_mpz_t(), 2) + 8;
    mpz_class hi, lo, q;
    while (mpz_sizeinbase(t.get_mpz_t(), 2) > keep) {
        mpz_fdiv_q_2exp(hi.get_mpz_t(), t.get_mpz_t(), n);
        mpz_fdiv_r_2exp(lo.get_mpz_t(), t.get_mpz_t(), n);
        const unsigned long r = mpz_fdiv_q_ui(q.get_mpz_t(), hi.get_mpz_t(), k);
        t = lo + (mpz_class(r) << n) - c * q;
    }
    mpz_fdiv_r(t.get_mpz_t(), t.get_mpz_t(), m.get_mpz_t());  // a quotient of a few bits
    return t;
}

void check_lucas_lehmer_and_product(const RecordCase& k) {
    const uint32_t near = static_cast<uint32_t>(0.98 * k.rec->max_exponent);
    const uint32_t n = k.real ? prime_at_most(near) : near;
    const int32_t c = k.real ? -1 : 1;
    ASSERT_TRUE(select(k, n, c));
    const Fold mod(1.0, n, c);
    std::mt19937_64 rng(k.rec->fft_length + k.impl);
    mpz_class x = onepass_test::random_residue(mod.m, rng);
    uint32_t shift = k.real ? static_cast<uint32_t>(rng() % n) : 0;
    FftNumber f = fft_number_alloc(), g = fft_number_alloc();
    ASSERT_NE(g, nullptr);
    put(mod.shifted(x, shift), f);
    clear_state();
    for (int i = 0; i < 2; ++i) {
        shift = static_cast<uint32_t>(2ull * shift % n);
        fft_addin_at_bit(-2, shift);
        // The second squaring runs with the flag off, so that f is a finished number when get()
        // reads it.
        postfft_flag = i == 0;
        fft_square(f);
        // GMP follows the unshifted x; the rotation is applied once, when the results are
        // compared.
        x = mod(x * x - 2);
    }
    postfft_flag = 0;
    fft_addin_location(0, 0);
    const mpz_class want_x = mod.shifted(x, shift);
    EXPECT_TRUE(get(f) == want_x) << "Lucas-Lehmer iterations";
    const mpz_class y = onepass_test::random_residue(mod.m, rng);
    put(y, g);
    fft_mul(g, f);  // f = x * y
    // f still carries the shift from the squarings, so the expected product starts from want_x and
    // not from x.
    EXPECT_TRUE(get(f) == mod(want_x * y)) << "multiply";
    std::printf("[ maxerr ] %s n=%u: %.4f\n", k.name.c_str(), n, maxerr);
    ::testing::Test::RecordProperty("maxerr", std::to_string(maxerr));
    EXPECT_LT(maxerr, 0.40);
    EXPECT_GT(maxerr, 0.0);
    if (k.real) {
        EXPECT_EQ(fft_error_flags, 0);
    }
}

void check_products_briefly(const onepass_test::Modulus& m, uint64_t seed) {
    const Fold mod(m.k, m.n, m.c);
    std::mt19937_64 rng(seed);
    const mpz_class a = onepass_test::random_residue(mod.m, rng), b = onepass_test::random_residue(mod.m, rng);
    // The other expected values come from these two and the operands: 3*aa, 4*aa = (2a)^2, and the
    // sums.
    const mpz_class aa = mod(a * a), ab = mod(a * b);
    // Three numbers: at 32M words each takes 270 MB.
    FftNumber x = fft_number_alloc(), y = fft_number_alloc(), z = fft_number_alloc();
    ASSERT_NE(z, nullptr);
    const bool zp = zero_padded != 0;
    clear_state();

    put(a, x);
    fft_square(x);
    EXPECT_TRUE(get(x) == aa) << "square";
    put(a, x);
    fft_setup_mulconst(3);
    norm_variant_index = NORM_MULC | NORM_CHECK;
    fft_square(x);
    // The plain variant has to return before the next product, or that would be multiplied by 3 as
    // well.
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    EXPECT_TRUE(get(x) == mod(3 * aa)) << "square times 3";

    put(a, x);
    put(b, y);
    fft_mul(y, x);  // x = a*b, y left transformed
    EXPECT_TRUE(get(x) == ab) << "multiply";
    put(a, x);
    fft_forward(x, z);
    // y is not loaded again: it still holds the transform that fft_mul left in it.
    fft_mul_both_transformed(z, y, x);  // x = a*b
    EXPECT_TRUE(get(x) == ab) << "both transformed";

    put(a, x);
    put(b, y);
    fft_addsub(x, y, x, y);  // x = a+b, y = a-b, over their sources
    EXPECT_TRUE(get(x) == mod(a + b)) << "add and subtract, the sum";
    EXPECT_TRUE(get(y) == mod(a - b)) << "add and subtract, the difference";
    // x and y hold a+b and a-b here, so their sum is 2a. It goes straight into a square to show
    // that a product accepts the sum as fft_add leaves it.
    fft_add(x, y, z);  // 2a, normalising or not
    fft_square(z);
    EXPECT_TRUE(get(z) == mod(4 * aa)) << "square of a sum";
    fft_sub(x, y, x);  // (a+b) - (a-b)
    EXPECT_TRUE(get(x) == mod(2 * b)) << "subtract";

    EXPECT_LT(maxerr, 0.40625);
    EXPECT_GT(maxerr, 0.0);
    if (m.c < 0 || zp) {
        EXPECT_EQ(fft_error_flags, 0);
    }
}

namespace {

OpRoutine real_variant;
// Stands in for the normalisation variant and alters one value when the counter matches, then runs
// the real one. Raw values are N/2 times integers, so adding 2^20*N moves the word by exactly 2^21
// units. It stays a whole number, which leaves the error to be found by the sum comparison and not
// by the rounding check.
void corrupting_variant() {
    if (sse2_twopass_counter == static_cast<uint32_t>(kernel_state.pages_per_block) * 65536 +
                                    kernel_state.rows_per_page * 256)
        sse2_twopass_row[5] += std::ldexp(1.0, 20) * fft_length;
    real_variant();
}

}  // namespace

void check_corrupted_word_sets_mismatch(uint32_t p) {
    std::mt19937_64 rng(p);
    FftNumber f = fft_number_alloc();
    ASSERT_NE(f, nullptr);
    put(onepass_test::random_residue(onepass_test::modulus(1.0, p, -1), rng), f);
    clear_state();
    fft_square(f);
    EXPECT_EQ(fft_error_flags, 0);
    real_variant = op_table.norm_variants[NORM_ADDIN | NORM_CHECK];
    op_table.norm_variants[NORM_ADDIN | NORM_CHECK] = corrupting_variant;
    fft_square(f);
    // The table entry is shared by later squarings, so it is restored before the result is
    // examined.
    op_table.norm_variants[NORM_ADDIN | NORM_CHECK] = real_variant;
    EXPECT_TRUE(fft_error_flags & FFT_SUMOUT_MISMATCH);
}

void check_round_off_past_the_limit(uint32_t n, int32_t c) {
    std::mt19937_64 rng(n);
    FftNumber f = fft_number_alloc();
    ASSERT_NE(f, nullptr);
    put(onepass_test::random_residue(onepass_test::modulus(1.0, n, c), rng), f);
    clear_state();
    norm_variant_index = NORM_ADDIN;
    fft_square(f);
    EXPECT_EQ(maxerr, 0.0);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    // This squares the result of the first squaring. Whether that value is still correct does not
    // matter, since only maxerr is examined.
    fft_square(f);
    EXPECT_GT(maxerr, 0.40);
}

}  // namespace tp_records
