// Settings that reach their code only through start-up's wiring, through the
// executable: FactorOverride, the local.ini CPU overrides in trial factoring,
// and AdvFacFileName.
#include <csignal>
#include <cstdint>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

using SettingsReach = TempFolder;

bool divides_mersenne(uint32_t p, const char* factor)
{
    const mpz_class q(factor), two(2);
    mpz_class r;
    mpz_powm_ui(r.get_mpz_t(), two.get_mpz_t(), p, q.get_mpz_t());
    return r == 1;
}

TEST_F(SettingsReach, FactorOverrideIsTheDepthOfAFactorEntry)
{
    // The table would give 2^80, which would take days.
    write_file(path("quarr.ini"), "UseKestrova=0\nFactorOverride=56\n");
    write_file(path("worktodo.ini"), "Factor=1999999927,0\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 60), 0) << out;
    EXPECT_NE(out.find("Starting factoring M1999999927 to 2^56\n"), std::string::npos) << out;
    // No factor below 2^56 (an exhaustive search of every 2kp+1, done apart
    // from this program).
    EXPECT_NE(read_text(path("results.txt")).find("M1999999927 no factor to 2^56, Wc7: "), std::string::npos);
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

TEST_F(SettingsReach, FactorOverrideOf60OrLessLooksForSmallerFactorsInTheLaterClasses)
{
    // M1004323 has exactly two factors below 2^38, none below 2^32. The
    // larger lies in the earlier class (pass 10), the smaller in pass 13:
    // without the override the first factor found ends the work.
    const char* larger = "7417929679";
    const char* smaller = "6501987103";
    ASSERT_TRUE(divides_mersenne(1004323, larger));
    ASSERT_TRUE(divides_mersenne(1004323, smaller));
    write_file(path("quarr.ini"), "UseKestrova=0\nFactorOverride=38\n");
    write_file(path("worktodo.ini"), "Factor=1004323,0\n");
    std::string out;
    ASSERT_EQ(run({}, &out, 60), 0) << out;
    const std::string results = read_text(path("results.txt"));
    const size_t first = results.find(std::string("M1004323 has a factor: ") + larger + "\n");
    const size_t second = results.find(std::string("M1004323 has a factor: ") + smaller + "\n");
    EXPECT_NE(first, std::string::npos) << results;
    EXPECT_NE(second, std::string::npos) << results;
    EXPECT_LT(first, second);
    EXPECT_EQ(results.find("no factor"), std::string::npos) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

TEST_F(SettingsReach, CpuOverridesSetTheFactorSizeLimit)
{
    // 2^76 is beyond the factors the kernels without SSE2 can hold; with
    // SSE2 it is looked at and, being even, is in no class.
    struct Case {
        const char* local_ini;
        const char* line;
    } cases[] = {
        {"", "1000003,75557863725914323419136 factor not found.\n"},
        {"CpuSupportsSSE2=0\n", "1000003,75557863725914323419136 factor too big.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local_ini);
        write_file(path("quarr.ini"), "UseKestrova=0\n");
        write_file(path("local.ini"), c.local_ini);
        write_file(path("worktodo.ini"), "AdvancedFactor=8888,8888,1,2\n");
        write_file(path("factors"), "1000003,75557863725914323419136\n");
        write_file(path("results.txt"), "");
        std::string out;
        ASSERT_EQ(run({}, &out, 60), 0) << out;
        EXPECT_NE(read_text(path("results.txt")).find(c.line), std::string::npos) << read_text(path("results.txt"));
    }
}

std::string le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }
uint32_t get32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// An advanced-factoring save file: exponent, pass, level, factor words.
std::string advanced_save(uint32_t p, uint16_t pass, uint16_t level, uint32_t high, uint32_t mid)
{
    return le16(4) + le32(p) + le32(p) + le16(pass) + le16(level) + le32(high) + le32(mid);
}

TEST_F(SettingsReach, AdvFacFileNameNamesTheAdvancedFactoringSaveFile)
{
    struct Case {
        const char* setting;
        const char* file;     // where the save file is read and written
        const char* refused;  // the message for a name that is not used
    } cases[] = {
        {"AdvFacFileName=advsave\n", "advsave", nullptr},
        {"", "p0000000", nullptr},
        {"AdvFacFileName=local.ini\n", "p0000000", "AdvFacFileName=local.ini cannot be used; the save file is p0000000.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(path("quarr.ini"), std::string("UseKestrova=0\nOutputIterations=100\n") + c.setting);
        write_file(path("local.ini"), "");
        write_file(path("worktodo.ini"), "AdvancedFactor=1009,1100,60,62\n");
        for (const char* name : {"advsave", "p0000000"}) std::remove(path(name).c_str());
        // The run resumes at 1051 instead of starting at 1009.
        write_file(path(c.file), advanced_save(1051, 0, 60, 0, 1u << 27));
        Child w;
        w.start(dir, {"-d"}, std::string("screen_") + c.file + (c.refused ? "_refused" : "") + ".txt");
        ASSERT_TRUE(wait_for([&] { return w.output().find("Factoring M") != std::string::npos; }, 30)) << w.output();
        w.signal(SIGINT);
        ASSERT_EQ(w.wait(30), 0);
        const std::string screen = w.output();
        EXPECT_EQ(screen.find("Factoring M"), screen.find("Factoring M1051 to 2^60 is ")) << screen;
        const std::string saved = read_file(path(c.file));
        ASSERT_EQ(saved.size(), 22u);
        EXPECT_EQ(get32(saved, 2), 1051u);
        EXPECT_GT(get32(saved, 18), 1u << 27);  // written again, further on
        EXPECT_EQ(file_exists(path(std::string(c.file) == "advsave" ? "p0000000" : "advsave")), false);
        if (c.refused) {
            EXPECT_NE(screen.find(c.refused), std::string::npos) << screen;
            EXPECT_NE(read_text(path("results.txt")).find(c.refused), std::string::npos);
        }
        EXPECT_NE(read_text(path("local.ini")).find("Pid=0"), std::string::npos);
    }
}

}  // namespace
