// Residues through the executable at shift counts near the top of p: the
// test resumes from save files written here with a chosen shift, so the
// final and interim residues are read while the shift lies within 64 bits
// of p, on the generic reduction of small p and the special form above it.
#include <cstdlib>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "bigint/bigint.h"
#include "cpu/cpu.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "fft/fft_convert.h"
#include "support/engine_state.h"
#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

struct ShiftCase {
    uint32_t p;
    uint32_t counter;      // where the save file stands (above 2, a new test's)
    uint32_t final_shift;  // the shift the test ends with
};

// Small p below the special form's smallest exponent and larger p on it,
// each ending within 64 bits of the top; the large ones end at p-32, so
// their last six shifts are p-1, p-2, ..., p-32.
const ShiftCase CASES[] = {
    {23, 3, 20}, {191, 3, 181}, {331, 3, 291}, {5003, 4803, 4971}, {20011, 19811, 19979},
};

uint32_t pow2_mod(uint32_t e, uint32_t p)
{
    mpz_class r;
    mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), e, mpz_class(p).get_mpz_t());
    return uint32_t(r.get_ui());
}

// The shift at counter `at` of a test that had `shift` at `counter`.
uint32_t shift_at(const ShiftCase& c, uint32_t shift, uint32_t at)
{
    return uint32_t(uint64_t(shift) * pow2_mod(at - c.counter, c.p) % c.p);
}

// The shift at the save file's counter that leads to the case's final shift.
uint32_t start_shift(const ShiftCase& c)
{
    mpz_class inv, m = c.p;
    mpz_class step = pow2_mod(c.p - c.counter, c.p);
    mpz_invert(inv.get_mpz_t(), step.get_mpz_t(), m.get_mpz_t());
    const mpz_class s = inv * c.final_shift % m;
    return uint32_t(s.get_ui());
}

class ShiftNearTheTop : public TempFolder {
protected:
    // Writes the save file of the case in the program's own format: at the
    // counter, S(counter-2)*2^shift mod 2^p-1 with that shift.
    void write_save_file(const ShiftCase& c, uint32_t shift)
    {
        char old[4096];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(ll_setup(c.p, 0), 0);
        const mpz_class m = (mpz_class(1) << c.p) - 1;
        const mpz_class x = (gmp_ll_after(c.p, c.counter - 2) << shift) % m;
        EXPECT_EQ(engine_write_ll_save(c.p, x, c.counter, shift), 1);
        engine_state_release();
        ASSERT_EQ(chdir(old), 0);
    }
};

TEST_F(ShiftNearTheTop, FinalAndInterimResiduesMatchGmp)
{
    // The FFT lengths must be those the executable picks on this processor.
    cpu_identify();
    engine_state_reset();
    std::string work;
    for (const ShiftCase& c : CASES) {
        write_save_file(c, start_shift(c));
        work += "Test=" + std::to_string(c.p) + ",70,1\n";
    }
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\nInterimResidues=1\nOutputIterations=1000000\n");
    write_file(path("worktodo.ini"), work);
    std::string out;
    ASSERT_EQ(run({}, &out, 120), 0) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(results.find("Error reading"), std::string::npos) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");

    for (const ShiftCase& c : CASES) {
        const std::string m = "M" + std::to_string(c.p);
        const std::string final_line = m + " is not prime. Res64: " + res64_text(gmp_ll_value(c.p)) + ". Wc7: ";
        const size_t at = results.find(final_line);
        if (at == std::string::npos) {
            const size_t got = results.find(m + " is not prime.");
            ADD_FAILURE() << "want " << final_line << "\ngot  "
                          << (got == std::string::npos ? "nothing" : results.substr(got, results.find('\n', got) - got));
        } else {
            EXPECT_NE(results.find("," + std::to_string(c.final_shift) + ",00000000\n", at), std::string::npos)
                << "the test did not end at the chosen shift: " << results.substr(at, results.find('\n', at) - at);
        }

        // Every iteration's interim residue (InterimResidues=1), several of
        // them read at shifts within 64 bits of p.
        const uint32_t shift = start_shift(c);
        int near_top = 0, missing = 0;
        std::string first_missing;
        mpz_class s = gmp_ll_after(c.p, c.counter - 2);
        const mpz_class mod = (mpz_class(1) << c.p) - 1;
        for (uint32_t k = c.counter + 1; k <= c.p; ++k) {
            s = (s * s - 2) % mod;
            if (s < 0) s += mod;
            if (shift_at(c, shift, k) + 64 > c.p) ++near_top;
            const std::string line = m + " interim Wc7 residue " + res64_text(s) + " at iteration " +
                                     std::to_string(k) + "\n";
            if (results.find(line) == std::string::npos && missing++ == 0) first_missing = line;
        }
        EXPECT_EQ(missing, 0) << "first missing: " << first_missing;
        EXPECT_GE(near_top, 6) << c.p;
    }
}

}  // namespace

namespace {

TEST_F(ShiftNearTheTop, SaveFileShiftAtOrAbovePIsABadFile)
{
    // 30 lies inside the generic reduction's inner length for p = 23, but
    // no shift of 2^23-1 reaches 23.
    cpu_identify();
    engine_state_reset();
    write_save_file({23, 10, 0}, 30);
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\n");
    write_file(path("worktodo.ini"), "Test=23,70,1\n");
    std::string out;
    ASSERT_EQ(run({}, &out, 60), 0) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_NE(results.find("Error reading intermediate file: p0000023\n"), std::string::npos) << results;
    EXPECT_EQ(results.find("Shift counter corrupt"), std::string::npos) << results;
    EXPECT_NE(results.find("M23 is not prime. Res64: " + res64_text(gmp_ll_value(23)) + "."), std::string::npos)
        << results;
}

}  // namespace
