// The factor lines of an ECM entry through the executable, in server mode so
// that its finds are queued in the spool: each factor found is stated once,
// on the screen as in results.txt, and sent once; the 2s and 3s the set-up
// set aside are stated once for the entry; every stated factor divides N
// (GMP), and no prime is stated twice (a 5 that divides N twice is divided
// out whole when found). The entry's first curve is given by a start file of
// a fixed sigma, so the curves after it follow from that.
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/spool_read.h"

namespace {

const std::string QUARR_INI =
    "UseKestrova=1\nManualComm=1\nUserID=tester\nSkipTrialFactoring=1\nOutputIterations=100000\n";

struct LinesCase {
    const char* label;
    const char* name;  // as the program names the number
    uint32_t k, b, n;
    int32_t c;
    uint32_t B1, B2, curves;
    const char* save;  // the entry's ECM save file
    double sigma;      // of its first curve
};
void PrintTo(const LinesCase& t, std::ostream* os) { *os << t.label; }

const LinesCase CASES[] = {
    // A composite group factor in curve 1, and 2^3*3 set aside.
    {"b5_310_m1", "5^310-1", 1, 5, 310, -1, 500, 15000, 3, "e1_5_310_m1", 1234},
    // 5 (of 25) at curve 1's set-up, two more finds, and 2^6*3 set aside.
    {"k7_b7_183_m1", "7*7^183-1", 7, 7, 183, -1, 3000, 300000, 4, "e7_7_183_m1", 1237},
};

// A state-0 file of curve 1 at its start (stage-1 prime 1): its sigma is
// all the run takes from it.
std::string start_file(double sigma, uint32_t b1)
{
    std::string bytes;
    uint32_t sum = 0;
    auto raw = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
    };
    auto u32 = [&](uint32_t v) {
        raw(v);
        sum += v;
    };
    raw(0x1A2B3CD4);
    raw(1);
    u32(0);  // state
    u32(1);  // curve
    uint64_t bits;
    std::memcpy(&bits, &sigma, 8);
    raw(uint32_t(bits));
    raw(uint32_t(bits >> 32));
    u32(b1);
    u32(1);  // stage-1 prime: a curve just begun
    u32(0);
    for (int i = 0; i < 2; ++i) {  // X = Z = 1
        u32(1);
        u32(1);
    }
    raw(sum);
    return bytes;
}

// The lines of text holding " has a factor: ", in order.
std::vector<std::string> factor_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(" has a factor: ") != std::string::npos) lines.push_back(line);
    return lines;
}

class EcmFactorLines : public TempFolder, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(EcmFactorLines, EachFactorIsStatedAndSentOnce)
{
    const LinesCase& t = GetParam();
    mpz_class N;
    mpz_ui_pow_ui(N.get_mpz_t(), t.b, t.n);
    N = N * t.k + t.c;
    mpz_class rest = N;
    while (rest % 2 == 0) rest /= 2;
    while (rest % 3 == 0) rest /= 3;
    const mpz_class aside = N / rest;
    ASSERT_GT(aside, 1);

    write_file(path("quarr.ini"), QUARR_INI);
    const std::string entry = "ECM2=" + std::to_string(t.k) + "," + std::to_string(t.b) + "," + std::to_string(t.n) +
                              "," + std::to_string(t.c) + "," + std::to_string(t.B1) + "," + std::to_string(t.B2) +
                              "," + std::to_string(t.curves) + "\n";
    write_file(path("worktodo.ini"), entry);
    write_file(path(t.save), start_file(t.sigma, t.B1));
    Child c;
    c.start(dir, {"-d"});
    // The worker waits for the next contact once its work is done.
    ASSERT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 120)) << c.output();
    c.signal(SIGTERM);
    ASSERT_EQ(c.wait(60), 0);
    const std::string out = c.output();
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, std::string(t.name) + " completed " + std::to_string(t.curves) + " ECM curves"), 1)
        << results;

    const std::vector<std::string> stated = factor_lines(results);
    EXPECT_EQ(factor_lines(out), stated) << "the screen and results.txt differ\n" << out << "---\n" << results;
    const std::string prefix = std::string(t.name) + " has a factor: ";
    const std::string aside_line = prefix + aside.get_str();
    EXPECT_EQ(count_of(results, aside_line + "\n"), 1) << results;

    const Spooled spooled = read_spool(read_file(path("quarr.spl")));
    std::vector<mpz_class> found;
    for (const std::string& line : stated) {
        EXPECT_EQ(count_of(results, line + "\n"), 1) << line << "\n---\n" << results;
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const mpz_class f(line.substr(prefix.size()));
        EXPECT_TRUE(f > 1 && N % f == 0) << f << " does not divide " << t.name;
        if (line == aside_line) continue;
        // Sent once, as stated.
        EXPECT_EQ(count_of(spooled.texts, line + "\n"), 1) << line << "\n---\n" << spooled.texts;
        for (const mpz_class& g : found) EXPECT_EQ(gcd(f, g), 1) << f << " and " << g << " share a prime";
        found.push_back(f);
    }
    EXPECT_FALSE(found.empty()) << results;
    EXPECT_EQ(count_of(spooled.texts, " has a factor: "), int(found.size())) << spooled.texts;
}

INSTANTIATE_TEST_SUITE_P(Entries, EcmFactorLines, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<LinesCase>& i) { return std::string(i.param.label); });

}  // namespace
