// Stops and restarts of P-1 and ECM through the executable, with nothing
// changed in between: every file a run writes is resumed. ECM curves of
// sigmas whose u*v is no square modulo N, stopped in either stage; a P-1
// after an ECM line in the same process (their stage-2 plan is shared),
// stopped in stage 1 or finished with B2 = B1 and rerun with a raised B2.
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

const std::string QUARR_INI = "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=200\n";

// Starts the program in dir, waits until its output holds mark, stops it
// with SIGINT and waits for its end (exit status 0).
void stop_at_mark(const std::string& dir, const std::string& mark, std::string* out)
{
    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return c.output().find(mark) != std::string::npos; }, 120)) << c.output();
    c.signal(SIGINT);
    EXPECT_EQ(c.wait(120), 0);
    *out = c.output();
}

uint32_t u32_at(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// ---- ECM ------------------------------------------------------------------

constexpr uint32_t ECM_N = 20011, ECM_B1 = 3000, ECM_B2 = 600000;

struct EcmStop {
    const char* name;
    double sigma;
    const char* mark;  // the output after which the stop comes
};
void PrintTo(const EcmStop& s, std::ostream* os) { *os << s.name; }

class EcmStopAndRestart : public TempFolder, public ::testing::WithParamInterface<EcmStop> {};

TEST_P(EcmStopAndRestart, ResumesTheCurveToItsEnd)
{
    const EcmStop& s = GetParam();
    // What the old curve test got wrong for these sigmas: u*v has Jacobi
    // symbol -1 modulo N, though the saved point is on the curve.
    const mpz_class n = (mpz_class(1) << ECM_N) - 1, sg(s.sigma), uv = (sg * sg - 5) * 4 * sg;
    ASSERT_EQ(mpz_jacobi(uv.get_mpz_t(), n.get_mpz_t()), -1);

    write_file(path("quarr.ini"), QUARR_INI);
    const std::string entry = "ECM2=1,2," + std::to_string(ECM_N) + ",-1," + std::to_string(ECM_B1) + "," +
                              std::to_string(ECM_B2) + ",1," + std::to_string(int64_t(s.sigma)) + "\n";
    write_file(path("worktodo.ini"), entry);
    std::string out;
    stop_at_mark(dir, s.mark, &out);
    ASSERT_TRUE(file_exists(path("e0020011"))) << out;
    ASSERT_EQ(read_text(path("worktodo.ini")), entry);

    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    EXPECT_EQ(out.find("Error reading ECM save file."), std::string::npos) << out;
    // Resumed, not started again: a stage-2 file goes on in stage 2.
    if (std::string(s.mark) != "At prime") {
        EXPECT_EQ(out.find("Stage 1 complete."), std::string::npos) << out;
    }
    EXPECT_NE(out.find("Stage 2 GCD complete."), std::string::npos) << out;
    EXPECT_EQ(count_of(read_text(path("results.txt")), "M20011 completed 1 ECM curves, B1=3000, B2=600000\n"), 1);
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_FALSE(file_exists(path("e0020011")));
}

INSTANTIATE_TEST_SUITE_P(Sigmas, EcmStopAndRestart,
                         ::testing::Values(EcmStop{"s1234_stage1", 1234, "At prime"},
                                           EcmStop{"s1234_stage2", 1234, "Stage 2 init complete."},
                                           EcmStop{"s123457_stage1", 123457, "At prime"},
                                           EcmStop{"s123457_stage2", 123457, "Stage 2 init complete."}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fresh curve shows its progress in stage 2 too: the transform count
// starts again there, and so must the count of the last progress line. A
// stage 2 shorter than stage 1 shows it.
class EcmProgress : public TempFolder {};

TEST_F(EcmProgress, StageTwoHasProgressLines)
{
    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), "ECM2=1,2," + std::to_string(ECM_N) + ",-1,10000,60000,1,1234\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    const size_t init = out.find("Stage 2 init complete.");
    ASSERT_NE(init, std::string::npos) << out;
    const size_t line = out.find("At prime ", init);
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_GT(std::stoul(out.substr(line + 9)), 10000u) << out;
    EXPECT_LT(line, out.find("Stage 2 complete.")) << out;
}

// ---- P-1 after ECM ----------------------------------------------------------

// 2^30517-1 has the factor Q, Q-1 = 2 * 24083 * 30517: stage 2 finds it
// from B2 = 24083 on, and stage 1 to B1 finds no factor.
constexpr uint32_t PM1_N = 30517, PM1_B1 = 20000, PM1_B2 = 50000;
const char* const PM1_Q = "1469881823";
const std::string ECM_FIRST = "ECM2=1,2,1277,-1,2000,200000,1,1006\n";

std::string pm1_entry(uint32_t b2)
{
    return "Pminus1=1,2," + std::to_string(PM1_N) + ",-1," + std::to_string(PM1_B1) + "," + std::to_string(b2) +
           "\n";
}

class Pm1AfterEcm : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        const mpz_class q(PM1_Q), two(2);
        ASSERT_NE(mpz_probab_prime_p(q.get_mpz_t(), 30), 0);
        mpz_class r;
        mpz_powm_ui(r.get_mpz_t(), two.get_mpz_t(), PM1_N, q.get_mpz_t());
        ASSERT_EQ(r, 1);
        ASSERT_EQ((q - 1) % (mpz_class(2) * 24083 * PM1_N), 0);
        write_file(path("quarr.ini"), QUARR_INI);
    }
    // The save file holds no stage-2 plan (D and E 0): the P-1 run has
    // chosen none, whatever the ECM line before it left.
    void expect_no_plan_in_the_file()
    {
        const std::string bytes = read_file(path("m0030517"));
        ASSERT_GT(bytes.size(), 48u);
        EXPECT_EQ(u32_at(bytes, 36), 0u);
        EXPECT_EQ(u32_at(bytes, 40), 0u);
    }
    // The restart with pm1_entry(PM1_B2): the file is taken, the stage-1
    // progress done (not_again, a line of it) is not done again, and stage 2
    // finds Q.
    void expect_resumed_to_the_factor(const std::string& not_again)
    {
        std::string out;
        ASSERT_EQ(run({"-d"}, &out, 120), 0);
        EXPECT_EQ(out.find("Error reading P-1 save file."), std::string::npos) << out;
        EXPECT_EQ(out.find(not_again), std::string::npos) << out;
        const std::string results = read_text(path("results.txt"));
        EXPECT_EQ(count_of(results, "M30517 has a factor: " + std::string(PM1_Q) + "\n"), 1) << results;
        EXPECT_NE(results.find("P-1 found a factor in stage #2"), std::string::npos) << results;
        EXPECT_EQ(read_text(path("worktodo.ini")), "");
    }
};

TEST_F(Pm1AfterEcm, AStopInStage1Resumes)
{
    write_file(path("worktodo.ini"), ECM_FIRST + pm1_entry(PM1_B2));
    std::string out;
    stop_at_mark(dir, "M30517 stage 1 is", &out);
    ASSERT_NE(read_text(path("results.txt")).find("M1277 completed 1 ECM curves"), std::string::npos) << out;
    ASSERT_EQ(out.find("M30517 stage 1 complete."), std::string::npos) << out;
    ASSERT_TRUE(file_exists(path("m0030517")));
    ASSERT_EQ(read_text(path("worktodo.ini")), pm1_entry(PM1_B2));
    expect_no_plan_in_the_file();
    // The first progress line of the stopped run.
    const size_t at = out.find("M30517 stage 1 is ");
    const std::string first = out.substr(at, out.find('%', at) - at);
    expect_resumed_to_the_factor(first + "%");
}

TEST_F(Pm1AfterEcm, TheFileOfAFinishedStage1ResumesWithARaisedB2)
{
    write_file(path("worktodo.ini"), ECM_FIRST + pm1_entry(PM1_B1));
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    const std::string results = read_text(path("results.txt"));
    ASSERT_NE(results.find("M30517 completed P-1, B1=20000, Wc7: "), std::string::npos) << results;
    ASSERT_EQ(results.find(" has a factor: "), std::string::npos) << results;
    ASSERT_TRUE(file_exists(path("m0030517")));
    expect_no_plan_in_the_file();
    write_file(path("worktodo.ini"), pm1_entry(PM1_B2));
    expect_resumed_to_the_factor("M30517 stage 1 is ");
}

}  // namespace
