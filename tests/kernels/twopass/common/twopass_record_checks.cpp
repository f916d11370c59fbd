/*
 * Derives exponents from a record's own max_exponent, sets up through the caller's setup_on, and
 * confirms the chosen form in the library's globals before the one-pass checks, which receive only
 * the modulus. A failed ASSERT leaves the helper and skips its remaining cases, but does not end
 * the calling test.
 */
#include "twopass_record_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "onepass_checks.h"

namespace tp_record_checks {

// Each doubling of k costs half a bit per word plus one: at length 10240, k = 4 gives 10240 + 2
// less than k = 1, before truncation.
uint32_t n_limit(const DispatchRecord& r, double k) {
    const double len = r.fft_length, log2k = std::log2(k);
    return static_cast<uint32_t>(((r.max_exponent / len - bpw_margin) - 0.5 * log2k) * len - log2k);
}

void check_products_near_the_limit(const DispatchRecord& r, int32_t sign, SetupOn setup_on) {
    for (double k : {1.0, 3.0, 1234567.0}) {
        const onepass_test::Modulus m{k, static_cast<uint32_t>(0.98 * n_limit(r, k)), sign};
        // The words must hold k's bits twice over (the top carry's split
        // by k uses two words); where they cannot, the length serves no
        // such k.
        if (std::floor(2.0 * (m.n + std::log2(k)) / r.fft_length) < std::log2(k)) continue;
        SCOPED_TRACE("k=" + std::to_string(m.k) + " n=" + std::to_string(m.n));
        ASSERT_EQ(setup_on(r, m.k, m.n, m.c, true), 0) << m.k << " " << m.n;
        ASSERT_EQ(selected_record, &r) << "another record was selected";
        onepass_test::check_products_and_sums(m);
    }
}

void check_rational_products(const DispatchRecord& r, SetupOn setup_on) {
    // Dropping the fraction and one more bit keeps n at least one length below max_exponent; 19
    // bits at length 10240 give n = 194560.
    const uint32_t bits = r.max_exponent / r.fft_length - 1;
    const onepass_test::Modulus m{1.0, bits * r.fft_length, -1};
    ASSERT_EQ(setup_on(r, m.k, m.n, m.c, true), 0);
    ASSERT_EQ(rational_fft, 1);
    onepass_test::check_products_and_sums(m);
}

void check_zero_padded_products(const DispatchRecord& r, SetupOn setup_on) {
    const double len = r.fft_length;
    const uint32_t n = static_cast<uint32_t>(0.99 * (r.max_exponent / len - bpw_margin + 0.3) * len / 2);
    for (int32_t c : {-1, 1}) {
        const onepass_test::Modulus m{123456789012345.0, n, c};
        SCOPED_TRACE("c=" + std::to_string(c) + " n=" + std::to_string(n));
        ASSERT_EQ(setup_on(r, m.k, m.n, m.c, false), 0);
        ASSERT_EQ(zero_padded, 1);
        // With the length not forced, zero_padded alone would not show that r itself was selected.
        ASSERT_EQ(selected_record, &r) << "selected length " << fft_length;
        onepass_test::check_products_and_sums(m);
    }
}

}  // namespace tp_record_checks
