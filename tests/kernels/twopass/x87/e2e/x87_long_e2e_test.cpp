// The x87 two-pass lengths of 96K to 4M through the executable on a
// processor without SSE2 (local.ini): the interim residue of a Lucas-Lehmer
// test at each 2^N-c length's largest exponent, with and without PREFETCH;
// P-1 finding a known factor of 2^n+1 at each all-complex length; one
// torture test at sizes of every layout; and the refusals above the x87
// limits. A squaring at 4M takes most of a second on the x87 unit, so each
// run is a few dozen squarings.
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

std::string x87_local(int prefetch, const std::string& k) {
    return "CpuOverride=1\nCpuSpeed=500\nCpuSupportsSSE2=0\nCpuSupportsPrefetch=" + std::to_string(prefetch) +
           "\nSelfTest" + k + "Passed=1\n";
}

struct Limit {
    uint32_t n_len;
    uint32_t p;         // the largest prime the length's 2^N-c records take (Test= at 4M)
    const char* res64;  // after 30 squarings, from tools/interim_residues (GMP)
};

const Limit limits[] = {
    {98304, 1993997, "8EE34E5E07594A2F"},    {114688, 2323999, "244263AD6E6AEA32"},
    {131072, 2663993, "64901D1BB1A02E17"},   {163840, 3309997, "5EDC21D7699858BB"},
    {196608, 3932993, "1A42F5BC8D6F37C1"},   {229376, 4592999, "1D489E2CD5E61BC4"},
    {262144, 5263997, "B57AA363042E4B37"},   {327680, 6544943, "4F60E0AF17E94FC5"},
    {393216, 7771997, "9944B261594935C1"},   {458752, 9070981, "11891A4B3C3EF7EC"},
    {524288, 10379983, "209E7EA6A85A0CBD"},  {655360, 12889997, "94265C044A4FD7D9"},
    {786432, 15309997, "CDEBAB3609FD337B"},  {917504, 17889953, "61E8DE23C4762301"},
    {1048576, 20459987, "BCA94F6E774703EB"}, {1310720, 25389989, "9226205FB26E47BF"},
    {1572864, 30189983, "A67729F5E26ED5DA"}, {1835008, 35199977, "00EAA23CAFD0981F"},
    {2097152, 40299989, "5448D9A881942504"}, {2621440, 50019971, "80C3C8BD423B7552"},
    {3145728, 59509997, "CABDE1920C08ED74"}, {3670016, 69359977, "876F6128A95C2366"},
    {4194304, 79299959, "74ED2246B911DA88"},
};

struct InterimCase {
    Limit l;
    int prefetch;
};
void PrintTo(const InterimCase& c, std::ostream* os) { *os << "M" << c.l.p << (c.prefetch ? " pf" : ""); }

std::vector<InterimCase> interim_cases() {
    std::vector<InterimCase> v;
    for (const Limit& l : limits)
        for (int pf = 0; pf < 2; ++pf) v.push_back({l, pf});
    return v;
}

class X87LongInterim : public TempFolder, public ::testing::WithParamInterface<InterimCase> {};

// Iteration 32 follows 30 squarings, by when the values have wrapped round
// 2^p-1 at every length.
TEST_P(X87LongInterim, ResidueAtTheLimitMatchesGmp) {
    const Limit& l = GetParam().l;
    if (l.n_len <= 262144) {
        // GMP is quick enough here to check the committed value too.
        EXPECT_EQ(res64_text(gmp_ll_after(l.p, 30)), l.res64) << l.p;
    }
    write_file(path("local.ini"), x87_local(GetParam().prefetch, std::to_string(l.n_len / 1024)));
    expect_interim_residue_at_32(dir, l.p, l.res64, 600);
}

INSTANTIATE_TEST_SUITE_P(X87TwoPassLong, X87LongInterim, ::testing::ValuesIn(interim_cases()),
                         [](const auto& info) {
                             return std::to_string(info.param.l.n_len) + (info.param.prefetch ? "_pf" : "");
                         });


class X87AllComplexPm1 : public TempFolder, public ::testing::WithParamInterface<Pm1Case> {};

// The pairs come from tools/pm1_pairs (x87): with B1 = B2 = 30 stage 1 alone
// (a few dozen squarings and the GCD) finds q and no other factor but 3,
// which the powers of 3 never reveal.
TEST_P(X87AllComplexPm1, StageOneFindsTheKnownFactor) {
    const Pm1Case& c = GetParam();
    write_file(path("local.ini"), x87_local(1, "0"));
    expect_pm1_finds_the_known_factor(dir, c, 600);
}

INSTANTIATE_TEST_SUITE_P(X87TwoPassLong, X87AllComplexPm1,
                         ::testing::Values(Pm1Case{"96K", 1982987, "666283633"},
                                           Pm1Case{"128K", 2651947, "445527097"},
                                           Pm1Case{"192K", 3923963, "117718891"},
                                           Pm1Case{"256K", 5241673, "52416731"},
                                           Pm1Case{"384K", 7732847, "61862777"},
                                           Pm1Case{"512K", 10319989, "4127995601"},
                                           Pm1Case{"768K", 15259961, "122079689"},
                                           Pm1Case{"1024K", 20359961, "40719923"},
                                           Pm1Case{"1536K", 30069973, "50276994857"},
                                           Pm1Case{"2048K", 40109947, "21178052017"},
                                           Pm1Case{"3072K", 59359907, "474879257"},
                                           Pm1Case{"4096K", 79099901, "158199803"}),
                         [](const auto& info) { return "n" + std::to_string(info.param.n); });

class X87LongTorture : public TempFolder, public ::testing::WithParamInterface<uint32_t> {};

// One vector of the slow machine's table (100 iterations at these sizes),
// one size a run: in place, the first with the packed scratch copy, the
// first with its gaps, and of 12 pass-2 levels the first and the last.
TEST_P(X87LongTorture, OneTestOfTheSizePasses) {
    expect_one_torture_test_passes(dir, GetParam(), 900, "", "CpuSupportsSSE2=0\nCpuSupportsPrefetch=1\n");
}

INSTANTIATE_TEST_SUITE_P(X87TwoPassLong, X87LongTorture,
                         ::testing::Values(96u, 160u, 256u, 1280u, 4096u),
                         [](const auto& info) { return std::to_string(info.param) + "K"; });

class X87Limits : public TempFolder {};

// A Lucas-Lehmer test above the x87 limit of Test= and a P-1 above the
// longest x87 length are both refused when the work is read, and their
// lines go.
TEST_F(X87Limits, WorkAboveTheX87LimitsIsRefused) {
    const uint32_t test_p = prime_above(79300000), pm1_p = prime_above(79370000);
    write_file(path("local.ini"), x87_local(1, "4096"));
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("worktodo.ini"),
               "Test=" + std::to_string(test_p) + ",99,1\nPminus1=1,2," + std::to_string(pm1_p) + ",-1,30,30\n");
    std::string out;
    EXPECT_EQ(run({"-d"}, &out, 120), 0) << out;
    EXPECT_NE(read_text(path("quarr.log")).find("Error: Work-to-do file contained bad LL exponent: " +
                                                std::to_string(test_p) + "\n"),
              std::string::npos)
        << read_text(path("quarr.log"));
    EXPECT_NE(read_text(path("quarr.log")).find("Error: Work-to-do file contained bad P-1 assignment: M" +
                                                std::to_string(pm1_p) + ", no FFT length is large enough\n"),
              std::string::npos)
        << read_text(path("quarr.log"));
    EXPECT_EQ(out.find("Cannot initialize FFT code"), std::string::npos) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "") << read_text(path("worktodo.ini"));
}

// The first test at an x87 length of 64K or more runs its self-test first,
// on that length; at the boundary of 1280K (within SoftCrossover's 0.2 %)
// the program first tries 1000 squarings there. Both are seen starting on
// the x87 length and then stopped.
TEST_F(X87Limits, SelfTestAndCrossoverTrialStartOnTheX87Length) {
    const struct {
        uint32_t p;
        std::string local, want;
    } runs[] = {
        {1993997, "CpuOverride=1\nCpuSpeed=500\nCpuSupportsSSE2=0\n",
         "Lucas-Lehmer code is working properly on your computer.\n"},
        {25389989, x87_local(1, "1280") + "SelfTest1536Passed=1\n",
         "Trying 1000 iterations for exponent 25389989 using 1280K FFT.\n"
         "If average roundoff error is above 0.24216, then a larger FFT will be used.\n"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.p);
        write_file(path("local.ini"), r.local);
        write_file(path("quarr.ini"), "UseKestrova=0\n");
        write_file(path("worktodo.ini"), "Test=" + std::to_string(r.p) + ",99,1\n");
        Child c;
        c.start(dir, {"-d"});
        EXPECT_TRUE(wait_for([&] { return c.output().find(r.want) != std::string::npos; }, 60)) << c.output();
        if (r.p == 1993997) {
            EXPECT_TRUE(wait_for([&] { return c.output().find(" using 96K FFT length.\n") != std::string::npos; }, 60))
                << c.output();
        }
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(120), 0);
        EXPECT_EQ(read_text(path("worktodo.ini")), "Test=" + std::to_string(r.p) + ",99,1\n");
    }
}

}  // namespace
