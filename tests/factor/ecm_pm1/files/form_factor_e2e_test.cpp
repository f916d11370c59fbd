// The 3 of 2^n+1 (odd n) through the executable: P-1, whose base is 3,
// and ECM, whose every curve modulo 3 has a smooth order, take it out of N
// at set-up as they do a factor listed in lowp.txt, so neither reports it
// (alone or times a true factor) and the entry is not ended as factored.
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
    uint32_t n;
    const char* entry;  // the worktodo.ini line
    const char* lowp;   // lowp.txt, none when empty
    const char* line;   // the results line the run ends with
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormFactor : public TempFolder, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormFactor, IsNotReportedAndTheEntryCompletes)
{
    const FormCase& t = GetParam();
    const mpz_class n = (mpz_class(1) << t.n) + 1;
    ASSERT_EQ(n % 3, 0);
    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), std::string(t.entry) + "\n");
    if (*t.lowp) write_file(path("lowp.txt"), t.lowp);
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(results.find(" has a factor: "), std::string::npos) << results;
    EXPECT_EQ(count_of(results, t.line), 1) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FormFactor,
    ::testing::Values(FormCase{"pm1", 300163, "Pminus1=1,2,300163,1,1000,5000", "",
                               "2^300163+1 completed P-1, B1=1000, B2=5000, Wc7: "},
                      // A listed 3 is divided out once, not again.
                      FormCase{"pm1_3_listed", 300163, "Pminus1=1,2,300163,1,1000,5000", "P300163 300163 FC 3\n",
                               "2^300163+1 completed P-1, B1=1000, B2=5000, Wc7: "},
                      FormCase{"ecm", 6007, "ECM2=1,2,6007,1,120,120,1,1234", "",
                               "2^6007+1 completed 1 ECM curves, B1=120, B2=120\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
