/*
 * Builds k*2^n+c and the stage-1 exponent with GMP as reference values, and brackets each test:
 * SetUp enters a temporary directory before resetting the factoring state, and TearDown runs the
 * P-1 cleanup before restoring that state and leaving.
 */
#include "pm1_fixture.h"

#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/pm1_plan.h"
#include "store/results.h"

namespace pm1_test {

mpz_class modulus(double k, uint32_t n, int32_t c) {
    mpz_class m = 1;
    m <<= n;
    m *= mpz_class(k);
    m += c;
    return m;
}

mpz_class stage1_exponent(uint32_t n, int32_t c, uint32_t b1) {
    mpz_class e = c == -1 ? 2 * n : n;
    for (uint32_t p = 2; p <= b1; ++p) {
        if (!mpz_probab_prime_p(mpz_class(p).get_mpz_t(), 25)) continue;
        // 64 bits keep q * p from wrapping; with b1 = 30, p = 3 gives 3, 9, 27 and stops at 81.
        uint64_t q = p;
        while (q * p <= b1) q *= p;
        e *= mpz_class(static_cast<unsigned long>(q));
    }
    return e;
}

}  // namespace pm1_test

void Pm1Test::SetUp() {
    ASSERT_NO_FATAL_FAILURE(factor_test::enter_temp_dir("/tmp/quarrion_pm1_XXXXXX", &dir_, &old_cwd_));
    ASSERT_NO_FATAL_FAILURE(factor_test::reset_factoring_state());
    log_header_time = 0;
    pm1_temps_seam = nullptr;
}

void Pm1Test::TearDown() {
    pm1_cleanup();
    pm1_temps_seam = nullptr;
    factor_test::restore_factoring_state();
    factor_test::leave_temp_dir(dir_, old_cwd_);
}

void Pm1Test::setup_fft(double k, uint32_t n, int32_t c) {
    ASSERT_EQ(pm1_fft_setup(k, 2, n, c), 0);
}
