// Mersenne numbers below the special form's smallest exponent, through the
// executable: they run on the generic reduction, whatever length the
// special form would give p. Every shift count of M349 and M347 ends with
// GMP's residue and no round-off error, P-1 finds M349's factor, and a save
// file of the length that an earlier run chose for M349 still resumes.
#include <cstdint>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cpu/cpu.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "support/engine_state.h"
#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

const char* const QUARR_INI = "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=1000000\n";

struct ShiftRuns {
    uint32_t p;
    uint32_t shifts;  // the shifts 0 .. shifts-1, each in a run of its own
};
void PrintTo(const ShiftRuns& r, std::ostream* os) { *os << "M" << r.p; }

uint32_t pow2_mod(uint32_t e, uint32_t p)
{
    mpz_class r;
    mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), e, mpz_class(p).get_mpz_t());
    return uint32_t(r.get_ui());
}

class SmallMersenne : public TempFolder, public ::testing::WithParamInterface<ShiftRuns> {
protected:
    std::string run_dir(uint32_t shift) const { return path("s" + std::to_string(shift)); }

    // In each run's folder: the test after its first squaring (S = 14 at
    // counter 3; at counter 2 the program draws a shift of its own) under
    // that shift, written by the program's own writer, so that every shift
    // is run rather than those a clock happens to draw.
    void write_runs(const ShiftRuns& r)
    {
        char old[4096];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        cpu_identify();
        engine_state_reset();
        ASSERT_EQ(ll_setup(r.p, 0), 0);
        const mpz_class m = (mpz_class(1) << r.p) - 1;
        for (uint32_t s = 0; s < r.shifts; ++s) {
            const std::string d = run_dir(s);
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
            write_file(d + "/quarr.ini", QUARR_INI);
            write_file(d + "/worktodo.ini", "Test=" + std::to_string(r.p) + ",40,1\n");
            ASSERT_EQ(chdir(d.c_str()), 0);
            EXPECT_EQ(engine_write_ll_save(r.p, (mpz_class(14) << s) % m, 3, s), 1);
            ASSERT_EQ(chdir(old), 0);
        }
        engine_state_release();
    }
};

// Runs side by side, eight at a time; each must end with GMP's residue at
// the shift it began with, without a round-off error or a refused file.
TEST_P(SmallMersenne, EveryShiftEndsWithGmpsResidueAndNoRoundOffError)
{
    const ShiftRuns r = GetParam();
    write_runs(r);
    const std::string m = "M" + std::to_string(r.p);
    const std::string want = m + " is not prime. Res64: " + res64_text(gmp_ll_value(r.p)) + ". Wc7: ";
    uint32_t failed = 0;
    const uint32_t batch = 8;
    for (uint32_t first = 0; first < r.shifts; first += batch) {
        std::vector<Child> runs(std::min(batch, r.shifts - first));
        for (uint32_t i = 0; i < runs.size(); ++i) runs[i].start(run_dir(first + i), {});
        for (uint32_t i = 0; i < runs.size(); ++i) {
            const uint32_t s = first + i;
            const int status = runs[i].wait(120);
            const std::string results = read_text(run_dir(s) + "/results.txt");
            const size_t at = results.find(want);
            const std::string final_shift = "," + std::to_string(uint64_t(s) * pow2_mod(r.p - 3, r.p) % r.p) + ",";
            const bool good = status == 0 && at != std::string::npos &&
                              results.find(final_shift, at) != std::string::npos &&
                              results.find("ERROR") == std::string::npos &&
                              results.find("Error reading") == std::string::npos;
            if (!good && failed++ < 5)
                ADD_FAILURE() << "shift " << s << ", status " << status << ":\n" << results << runs[i].output();
        }
    }
    EXPECT_EQ(failed, 0u) << "of " << r.shifts << " runs";
}

// M349 and M347 at every shift; M337, whose special-form length was closer
// to holding its bits, at 40.
INSTANTIATE_TEST_SUITE_P(Shifts, SmallMersenne,
                         ::testing::Values(ShiftRuns{349, 349}, ShiftRuns{347, 347}, ShiftRuns{337, 40}),
                         [](const ::testing::TestParamInfo<ShiftRuns>& i) {
                             return "M" + std::to_string(i.param.p);
                         });

using SmallMersenneFactor = TempFolder;

// 1779973928670 = 2*3*5*7*61*349*398143: stage 1 to 400000 finds it.
TEST_F(SmallMersenneFactor, Pm1FindsTheFactorOfM349InStage1)
{
    const mpz_class q("1779973928671");
    const mpz_class m = (mpz_class(1) << 349) - 1;
    ASSERT_EQ(mpz_divisible_p(m.get_mpz_t(), q.get_mpz_t()), 1);
    ASSERT_NE(mpz_probab_prime_p(q.get_mpz_t(), 30), 0);
    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), "Pminus1=1,2,349,-1,400000,400000\n");
    std::string out;
    ASSERT_EQ(run({}, &out, 300), 0) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_NE(results.find("M349 has a factor: 1779973928671\n"), std::string::npos) << results << out;
    EXPECT_NE(results.find("P-1 found a factor in stage #1, B1=400000."), std::string::npos) << results;
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

void put_le(std::string& s, uint32_t v, int bytes)
{
    for (int b = 0; b < bytes; ++b) s.push_back(char(v >> (8 * b)));
}

// A save file of M349 on the 32 words an earlier run took for it (the
// special form's length, 782 plain bits there, four-byte words): it resumes
// at its counter and ends with GMP's residue, on the length the program
// takes now.
TEST_F(SmallMersenneFactor, SaveFileOnTheEarlierLengthResumes)
{
    const uint32_t p = 349, length = 32, bits = 2 * p + 84, counter = 100, shift = 77;
    const mpz_class m = (mpz_class(1) << p) - 1;
    mpz_class value = (gmp_ll_after(p, counter - 2) << shift) % m;
    std::string file;
    put_le(file, uint16_t(ll_fft_code(length)), 2);
    put_le(file, counter, 4);
    // Balanced words, as the program writes them: a four-byte word holds 24
    // bits and a sign.
    uint32_t sum = 0;
    for (uint32_t j = 0; j < length; ++j) {
        const uint32_t base = (j * bits + length - 1) / length, next = ((j + 1) * bits + length - 1) / length;
        const mpz_class unit = mpz_class(1) << base, width = mpz_class(1) << (next - base);
        mpz_class word = value / unit % width;
        if (2 * word >= width) word -= width;
        value -= word * unit;
        const int32_t w = int32_t(word.get_si());
        put_le(file, uint32_t(w), 4);
        sum += uint32_t(w);
    }
    ASSERT_EQ(value, 0);
    put_le(file, (sum + shift) ^ 1u, 4);
    put_le(file, shift, 4);
    put_le(file, 0, 4);
    put_le(file, 0, 4);
    char name[16];
    engine_save_file_name(name, p);
    write_file(path(name), file);
    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), "Test=349,40,1\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(results.find("Error reading"), std::string::npos) << results;
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
    EXPECT_NE(out.find("Resuming primality test of M349 at iteration 100 "), std::string::npos) << out;
    EXPECT_NE(results.find("M349 is not prime. Res64: " + res64_text(gmp_ll_value(p)) + ". Wc7: "),
              std::string::npos)
        << results;
}

}  // namespace
