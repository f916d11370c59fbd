// The 3s of k*2^n+1 through the executable: P-1, whose base is 3, and ECM,
// whose every curve modulo 3 has a smooth order, take them out of N at
// set-up after the factors listed in lowp.txt, so neither reports them as
// found (alone or times a true factor). A 3 no list names is stated in the
// result all the same; when what is left of N is 1 or a prime, the number is
// reported as factored at set-up, without stages or curves. The 2s of an
// even k*b^n+c (odd b, k and c) go the same way: every P-1 product from an
// odd start holds them and ECM finds them at once.
#include <gmpxx.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

const std::string QUARR_INI = "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=10000\n";

struct FormCase {
    const char* name;
    const char* number;  // as the program names it
    uint32_t k, n;       // k*2^n+1
    const char* entry;   // the worktodo.ini line
    const char* lowp;    // lowp.txt, none when empty
    const char* listed;  // the product of lowp.txt's factors of the number
    const char* line;    // the results line the run ends with, when N is left composite
    const char* witness; // then a factor of what is left, which shows it composite
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormFactor : public TempFolder, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormFactor, TheThreesAreStatedAndAPrimeCofactorEndsTheEntry)
{
    const FormCase& t = GetParam();
    // What is left of the number once the listed factors and the 3s are out.
    const mpz_class number = mpz_class(t.k) * (mpz_class(1) << t.n) + 1, listed(t.listed);
    ASSERT_EQ(number % listed, 0);
    mpz_class rest = number / listed, threes = 1;
    while (rest % 3 == 0) {
        rest /= 3;
        threes *= 3;
    }
    // A prime test of 2^300163+1 would take GMP long: a composite one has
    // its factor at hand.
    const mpz_class witness(*t.witness ? t.witness : "0");
    const bool settled = !*t.witness;
    if (settled) {
        ASSERT_TRUE(rest == 1 || mpz_probab_prime_p(rest.get_mpz_t(), 30) != 0);
    } else {
        ASSERT_TRUE(witness > 1 && witness < rest && rest % witness == 0);
    }
    const std::string three_line = std::string(t.number) + " has a factor: " + threes.get_str() + "\n";

    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), std::string(t.entry) + "\n");
    if (*t.lowp) write_file(path("lowp.txt"), t.lowp);
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    const std::string results = read_text(path("results.txt"));
    // The 3s are the only factor a line states; P-1 never finds its base.
    EXPECT_EQ(count_of(results, " has a factor: "), threes > 1 ? 1 : 0) << results;
    if (threes > 1) {
        EXPECT_EQ(count_of(results, three_line), 1) << results;
    }
    if (settled) {
        ASSERT_GT(threes, 1);
        // Of a number that is all 3s nothing is left to call a prime.
        if (rest == 1) {
            EXPECT_EQ(count_of(results, three_line), 1) << results;
            EXPECT_EQ(results.find("Cofactor"), std::string::npos) << results;
        } else {
            EXPECT_EQ(count_of(results, three_line + "Cofactor is a probable prime!\n"), 1) << results;
        }
        EXPECT_EQ(results.find(" completed "), std::string::npos) << results;
        EXPECT_EQ(out.find("stage 1"), std::string::npos) << out;
        EXPECT_EQ(out.find("curve #"), std::string::npos) << out;
    } else {
        EXPECT_EQ(count_of(results, (threes > 1 ? three_line : std::string()) + t.line), 1) << results;
        EXPECT_EQ(results.find("Cofactor"), std::string::npos) << results;
    }
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FormFactor,
    ::testing::Values(
        FormCase{"pm1", "2^300163+1", 1, 300163, "Pminus1=1,2,300163,1,1000,5000", "", "1",
                 "2^300163+1 completed P-1, B1=1000, B2=5000, Wc7: ", "490674655123"},
        // A listed 3 is divided out once, not again, and is not stated.
        FormCase{"pm1_3_listed", "2^300163+1", 1, 300163, "Pminus1=1,2,300163,1,1000,5000",
                 "P300163 300163 FC 3\n", "3", "2^300163+1 completed P-1, B1=1000, B2=5000, Wc7: ", "490674655123"},
        FormCase{"ecm", "2^6007+1", 1, 6007, "ECM2=1,2,6007,1,120,120,1,1234", "", "1",
                 "2^6007+1 completed 1 ECM curves, B1=120, B2=120\n", "123840313"},
        // 2^43+1 = 3 * 2932031007403, 5*2^10+1 = 3^2 * 569, 2^9+1 = 3^3 * 19.
        FormCase{"pm1_prime_cofactor", "2^43+1", 1, 43, "Pminus1=1,2,43,1,6000,100000", "", "1", "", ""},
        FormCase{"pm1_k5", "5*2^10+1", 5, 10, "Pminus1=5,2,10,1,1000,0", "", "1", "", ""},
        FormCase{"ecm_k5", "5*2^10+1", 5, 10, "ECM2=5,2,10,1,1000,0,3", "", "1", "", ""},
        FormCase{"ecm_prime_cofactor", "2^43+1", 1, 43, "ECM2=1,2,43,1,1000,0,20", "", "1", "", ""},
        // 9 listed: the third 3 is no list's.
        FormCase{"pm1_9_listed", "2^9+1", 1, 9, "Pminus1=1,2,9,1,1000,0", "P9 9 FC 9\n", "9", "", ""},
        // 2^3+1 = 3^2 and 2^1+1 = 3: nothing is left once the 3s are out.
        FormCase{"pm1_all_threes", "2^3+1", 1, 3, "Pminus1=1,2,3,1,1000,0", "", "1", "", ""},
        FormCase{"ecm_all_threes", "2^1+1", 1, 1, "ECM2=1,2,1,1,1000,0,2", "", "1", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// b^n+c with an odd b: the 2s and 3s are stated as one factor, never as a
// find, and the stages or curves run on what is left.
struct EvenCase {
    const char* name;
    const char* number;  // as the program names it
    uint32_t b, n;
    int32_t c;
    const char* entry;  // the worktodo.ini line
    const char* line;   // the results line the run ends with, when N is left composite
};
void PrintTo(const EvenCase& c, std::ostream* os) { *os << c.name; }

class EvenNumber : public TempFolder, public ::testing::WithParamInterface<EvenCase> {};

TEST_P(EvenNumber, TheTwosAreStatedNotFound)
{
    const EvenCase& t = GetParam();
    mpz_class number;
    mpz_ui_pow_ui(number.get_mpz_t(), t.b, t.n);
    number += t.c;
    mpz_class rest = number, aside = 1;
    for (unsigned p : {2u, 3u}) {
        while (rest % p == 0) {
            rest /= p;
            aside *= p;
        }
    }
    ASSERT_EQ(aside % 2, 0);
    const bool settled = !*t.line;
    ASSERT_EQ(settled, rest == 1 || mpz_probab_prime_p(rest.get_mpz_t(), 30) != 0);
    const std::string aside_line = std::string(t.number) + " has a factor: " + aside.get_str() + "\n";

    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), std::string(t.entry) + "\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, " has a factor: "), 1) << results;
    EXPECT_EQ(results.find("found a factor"), std::string::npos) << results;
    if (settled) {
        EXPECT_EQ(count_of(results, aside_line + (rest == 1 ? "" : "Cofactor is a probable prime!\n")), 1) << results;
        if (rest == 1) {
            EXPECT_EQ(results.find("Cofactor"), std::string::npos) << results;
        }
        EXPECT_EQ(results.find(" completed "), std::string::npos) << results;
    } else {
        EXPECT_EQ(count_of(results, aside_line + t.line), 1) << results;
    }
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EvenNumber,
    ::testing::Values(
        // 3^37-1 = 2 * 13097927 * 17189128703: neither is found at these bounds.
        EvenCase{"pm1", "3^37-1", 3, 37, -1, "Pminus1=1,3,37,-1,30,30", "3^37-1 completed P-1, B1=30, Wc7: "},
        EvenCase{"ecm", "3^37-1", 3, 37, -1, "ECM2=1,3,37,-1,120,120,1,1234",
                 "3^37-1 completed 1 ECM curves, B1=120, B2=120\n"},
        // 7^5-1 = 2 * 3 * 2801, 5^3+1 = 2 * 3^2 * 7, 3^1+1 = 2^2.
        EvenCase{"pm1_prime_cofactor", "7^5-1", 7, 5, -1, "Pminus1=1,7,5,-1,1000,0", ""},
        EvenCase{"ecm_prime_cofactor", "5^3+1", 5, 3, 1, "ECM2=1,5,3,1,1000,0,2", ""},
        EvenCase{"pm1_all_twos", "3^1+1", 3, 1, 1, "Pminus1=1,3,1,1,1000,0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
