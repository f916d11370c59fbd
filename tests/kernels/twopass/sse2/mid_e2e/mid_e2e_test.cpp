// The SSE2 two-pass lengths of 40960 to 786432 words through the executable:
// interim residues near each 2^N-c length's limit against GMP, on a
// processor with the 3DNow! write prefetch and on one without it with a
// large and with a small level-2 cache (local.ini), the length each of them
// runs read from the save file; a torture-test vector at 768K; and P-1 of
// two 2^n+1 numbers on the all-complex lengths, whose known factors it
// finds.
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {


// A processor as local.ini describes it.
struct Cpu {
    const char* name;
    int three_dnow;
    int l2_kb;
};
constexpr Cpu with_3dnow{"3DNow!", 1, 512};
constexpr Cpu large_l2{"512 KB level 2", 0, 512};
constexpr Cpu small_l2{"128 KB level 2", 0, 128};

struct Limit {
    uint32_t n_len, max_exponent;
    uint32_t small_l2_len;  // the length a processor with 128 KB runs there
};

class Sse2TwoPassMidE2e : public TempFolder {
protected:
    // The interim residue at it against GMP's, and the length in K the save
    // file begins with.
    void interim_residue(uint32_t p, uint32_t it, const std::string& want_res64, const Cpu& cpu, uint32_t want_len) {
        SCOPED_TRACE("M" + std::to_string(p) + " on " + cpu.name);
        std::string local = "CpuSupports3DNow=" + std::to_string(cpu.three_dnow) +
                            "\nCpuL2CacheSize=" + std::to_string(cpu.l2_kb) + "\n";
        // The self-test of each length has passed before.
        for (uint32_t k = 64; k <= 768; k += 8) local += "SelfTest" + std::to_string(k) + "Passed=1\n";
        expect_interim_residue(dir, p, it, want_res64, local, want_len / 1024);
    }

    void limits(const Limit* list, size_t count, uint32_t it, std::initializer_list<Cpu> cpus) {
        for (size_t i = 0; i < count; ++i) {
            const Limit& l = list[i];
            const uint32_t p = prime_below(static_cast<uint32_t>(0.98 * l.max_exponent));
            const std::string res64 = res64_text(gmp_ll_after(p, it - 2));
            for (const Cpu& cpu : cpus)
                interim_residue(p, it, res64, cpu, cpu.l2_kb < 256 ? l.small_l2_len : l.n_len);
        }
    }
};

// In place, blocks of 8192 doubles: no record needs a cache.
TEST_F(Sse2TwoPassMidE2e, Levels2_11_InterimResiduesNearEachLimitMatchGmp) {
    const Limit list[] = {{40960, 835200, 40960},   {49152, 995500, 49152},   {57344, 1158000, 57344},
                          {65536, 1325000, 65536},  {81920, 1648000, 81920},  {98304, 1966000, 98304},
                          {114688, 2287000, 114688}, {131072, 2614000, 131072}};
    limits(list, std::size(list), 100, {with_3dnow, large_l2});
}

// Through the scratch area: the widest rows need 256 or 512 KB; without
// that cache 262144 has no record and 327680 takes its exponents.
TEST_F(Sse2TwoPassMidE2e, Levels2_10_InterimResiduesNearEachLimitMatchGmp) {
    const Limit list[] = {{163840, 3251000, 163840}, {196608, 3875000, 196608}, {229376, 4512000, 229376},
                          {262144, 5158000, 327680}, {327680, 6421000, 327680}, {393216, 7651000, 393216},
                          {458752, 8908000, 458752}, {524288, 10180000, 524288}, {786432, 15070000, 786432}};
    limits(list, std::size(list), 20, {with_3dnow, large_l2, small_l2});
}

// The longest length against a committed self-test vector (exact, made
// with GMP): one torture-test vector at 768K.
TEST_F(Sse2TwoPassMidE2e, TortureVectorAt768K) {
    write_file(path("quarr.ini"), "UseKestrova=0\nMinTortureFFT=768\nMaxTortureFFT=768\nTortureTime=0\n");
    Child t;
    t.start(dir, {"-t"});
    EXPECT_TRUE(wait_for([&] { return t.output().find("Self-test 768K passed!\n") != std::string::npos; }, 300))
        << t.output();
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(60), 0);
    EXPECT_NE(t.output().find("Lucas-Lehmer iterations of M"), std::string::npos) << t.output();
    EXPECT_EQ(t.output().find("FATAL"), std::string::npos) << t.output();
}

// 2^700087+1 = ... * 4200523 (2*3*700087 + 1) runs on the in-place 48K
// all-complex length, 2^2700209+1 = ... * 5400419 (2*2700209 + 1) on 192K
// through the scratch area; stage 1 with B1 = 100 finds each known factor,
// possibly times another one, and GMP confirms that what it reports
// divides the number.
TEST_F(Sse2TwoPassMidE2e, PminusOneFindsKnownFactorsOfPlusOneNumbers) {
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=1000000\n");
    write_file(path("worktodo.ini"), "Pminus1=700087,100,100,1\nPminus1=2700209,100,100,1\n");
    Child c;
    c.start(dir, {"-d"});
    EXPECT_EQ(c.wait(120), 0) << c.output();
    const std::string out = c.output(), results = read_text(path("results.txt"));
    const struct {
        uint32_t n;
        const char* len;
        uint32_t known;
    } numbers[] = {{700087, "48K", 4200523}, {2700209, "192K", 5400419}};
    for (const auto& x : numbers) {
        const std::string name = "2^" + std::to_string(x.n) + "+1";
        EXPECT_NE(out.find("P-1 on " + name + " with B1=100, B2=100\nUsing FFT length " + x.len), std::string::npos)
            << out;
        const std::string line = name + " has a factor: ";
        const size_t at = results.find(line);
        ASSERT_NE(at, std::string::npos) << results;
        const size_t from = at + line.size();
        const mpz_class f(results.substr(from, results.find('\n', from) - from));
        const mpz_class number = (mpz_class(1) << x.n) + 1;
        EXPECT_TRUE(f > 1 && f < number && mpz_divisible_p(number.get_mpz_t(), f.get_mpz_t())) << f;
        EXPECT_TRUE(mpz_divisible_ui_p(f.get_mpz_t(), x.known)) << f;
    }
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

}  // namespace
