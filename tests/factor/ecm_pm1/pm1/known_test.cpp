// N and its known factors: the lowm.txt / lowp.txt records that are divided
// out, those skipped, the stop at a larger exponent, a listed number that is
// no factor; the GCD with N and the factor report with its cofactor test.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/factor_number.h"
#include "fft/fft_convert.h"
#include "bigint/bigint_div.h"
#include "fft/fft_setup.h"
#include "pm1_fixture.h"

using namespace pm1_test;

namespace {

class KnownFactors : public Pm1Test {
protected:
    mpz_class n_value() { return to_mpz(ecm_n); }
};

TEST_F(KnownFactors, ListedFactorsAreDividedOut) {
    // M67 = 193707721 * 761838257287; M71 = 228479 * 48544121 * 212885833.
    write_file("lowm.txt",
               "M61 61 FC 3\r\n"           // an earlier exponent, not applied
               "M71 71 FC 228479\n"
               "junk M71 71 XD 48544121\n"  // second letter is not C: skipped
               "M71 71 PC 212885833\n"
               "M73 73 FC 439\n"
               "M71 71 FC 48544121\n");    // after a larger exponent: not seen
    ASSERT_EQ(ecm_setup_number(1.0, 2, 71, -1), 1);
    EXPECT_TRUE(n_value() == modulus(1.0, 71, -1) / (228479 * mpz_class(212885833)));
    ASSERT_EQ(ecm_setup_number(1.0, 2, 67, -1), 1);
    EXPECT_TRUE(n_value() == modulus(1.0, 67, -1));
}

// The file is read as text: lone CRs end lines, a Ctrl-Z is a byte of a
// token (here a junk one) and only as the file's last byte an end mark.
TEST_F(KnownFactors, LineEndsAndCtrlZAreReadAsText) {
    write_file("lowm.txt", "M71 71 FC 228479\r\x1a\rM71 71 PC 212885833\rM71 71 FC 48544121\x1a");
    ASSERT_EQ(ecm_setup_number(1.0, 2, 71, -1), 1);
    EXPECT_TRUE(n_value() == modulus(1.0, 71, -1) / (228479 * mpz_class(212885833) * 48544121));
}

TEST_F(KnownFactors, PlusOneNumbersUseLowp) {
    write_file("lowm.txt", "M67 67 FC 193707721\n");
    write_file("lowp.txt", "P67 67 FC 7327657\n");
    ASSERT_EQ(ecm_setup_number(1.0, 2, 67, 1), 1);
    // The 3 of 2^n+1 (odd n) goes too, listed or not.
    EXPECT_TRUE(n_value() == modulus(1.0, 67, 1) / 7327657 / 3);
    write_file("lowp.txt", "P67 67 FC 3\nP67 67 FC 7327657\n");
    ASSERT_EQ(ecm_setup_number(1.0, 2, 67, 1), 1);
    EXPECT_TRUE(n_value() == modulus(1.0, 67, 1) / 7327657 / 3);
    // Every 3: 2^81+1 holds 3^5.
    ASSERT_EQ(ecm_setup_number(1.0, 2, 81, 1), 1);
    EXPECT_TRUE(n_value() == modulus(1.0, 81, 1) / 243);
    EXPECT_TRUE(n_value() % 3 != 0);
}

TEST_F(KnownFactors, NoFileIsOpenedForOtherForms) {
    write_file("lowm.txt", "M67 67 FC 193707721\n");
    ASSERT_EQ(ecm_setup_number(3.0, 2, 67, -1), 1);
    EXPECT_TRUE(n_value() == modulus(3.0, 67, -1));
    ecm_qa_mode = 1;
    ASSERT_EQ(ecm_setup_number(1.0, 2, 67, -1), 1);
    EXPECT_TRUE(n_value() == modulus(1.0, 67, -1));
}

TEST_F(KnownFactors, NonFactorStopsTheNumber) {
    write_file("lowm.txt", "M67 67 FC 193707723\n");
    EXPECT_EQ(ecm_setup_number(1.0, 2, 67, -1), 0);
    EXPECT_EQ(results_count("Factor in lowm.txt does not divide 2^P-1\n"), 1);
    // 0 and 1 divide nothing: such records are passed over.
    write_file("lowm.txt", "M67 67 FC 0\nM67 67 FC 1\nM67 67 FC 12x\n");
    EXPECT_EQ(ecm_setup_number(1.0, 2, 67, -1), 1);
    EXPECT_TRUE(n_value() == modulus(1.0, 67, -1));
}

TEST_F(KnownFactors, GcdAndReport) {
    setup_fft(1.0, 67, -1);
    ASSERT_EQ(ecm_setup_number(1.0, 2, 67, -1), 1);
    // x = 193707721 * 5: the GCD is the factor.
    FftNumber x = fft_number_alloc();
    fft_from_double(193707721.0 * 5, x);
    ASSERT_EQ(ecm_gcd(x), 1);
    ASSERT_NE(ecm_factor, nullptr);
    EXPECT_TRUE(to_mpz(ecm_factor) == 193707721);
    // The report divides N and finds the cofactor prime.
    EXPECT_EQ(ecm_report_factor(1.0, 2, 67, -1), 1);
    EXPECT_EQ(results_count("M67 has a factor: 193707721\n"), 1);
    EXPECT_EQ(results_count("Cofactor is a probable prime!\n"), 1);
    ecm_factor_clear();
    // x = 1 and x = N have no proper factor.
    fft_from_double(1.0, x);
    ASSERT_EQ(ecm_gcd(x), 1);
    EXPECT_EQ(ecm_factor, nullptr);
}

TEST_F(KnownFactors, ReportOfANonFactor) {
    setup_fft(1.0, 71, -1);
    ASSERT_EQ(ecm_setup_number(1.0, 2, 71, -1), 1);
    ecm_factor = big_new(4);
    big_set_uint(228481, ecm_factor);
    EXPECT_EQ(ecm_report_factor(1.0, 2, 71, -1), 0);
    EXPECT_TRUE(ecm_factor_is_one());
    EXPECT_EQ(results_count("ERROR: Factor doesn't divide N!\n"), 1);
    // A true factor with a composite cofactor leaves N whole.
    big_set_uint(228479, ecm_factor);
    EXPECT_EQ(ecm_report_factor(1.0, 2, 71, -1), 0);
    EXPECT_TRUE(n_value() == modulus(1.0, 71, -1));
    EXPECT_EQ(results_count("Cofactor is a probable prime!\n"), 0);
}

TEST_F(KnownFactors, CofactorTest) {
    setup_fft(1.0, 89, -1);  // M89 is prime
    ASSERT_EQ(ecm_setup_number(1.0, 2, 89, -1), 1);
    EXPECT_EQ(ecm_cofactor_prp(), 1);
    setup_fft(1.0, 83, -1);  // 167 * 57912614113275649087721
    ASSERT_EQ(ecm_setup_number(1.0, 2, 83, -1), 1);
    EXPECT_EQ(ecm_cofactor_prp(), 0);
    BigInt* f = big_new(4);
    big_set_uint(167, f);
    big_div(f, ecm_n);
    EXPECT_EQ(ecm_cofactor_prp(), 1);
    std::free(f);
}

}  // namespace
