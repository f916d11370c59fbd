// The x87 two-pass lengths of 5120 to 81920 words through the executable on
// a processor without SSE2 (local.ini): interim residues near each 2^N-c
// length's limit against GMP, with and without PREFETCH (the prefetching
// records from 40K), the length each ran read from its save file; and P-1
// of two 2^n+1 numbers on all-complex lengths, whose known factors it finds.
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

std::string x87_local(int prefetch) {
    std::string local = "CpuOverride=1\nCpuSpeed=500\nCpuSupportsSSE2=0\nCpuSupportsPrefetch=" +
                        std::to_string(prefetch) + "\n";
    for (uint32_t k = 5; k <= 80; ++k) local += "SelfTest" + std::to_string(k) + "Passed=1\n";
    return local;
}

class X87TwoPassE2e : public TempFolder {
protected:
    // The interim residue at it against GMP's, and the length in the save
    // file: its FFT code is N + 1 below 8192, N / 1024 from there.
    void interim_residue(uint32_t p, uint32_t it, const std::string& want_res64, int prefetch, uint32_t want_len) {
        SCOPED_TRACE("M" + std::to_string(p) + (prefetch ? " with PREFETCH" : " without PREFETCH"));
        expect_interim_residue(dir, p, it, want_res64, x87_local(prefetch),
                               want_len < 8192 ? want_len + 1 : want_len / 1024);
    }
};

TEST_F(X87TwoPassE2e, InterimResiduesNearEachLimitMatchGmp) {
    const struct {
        uint32_t n_len, max_exponent;
        bool prefetching_twin;
    } list[] = {{5120, 110400, false},   {6144, 131100, false},   {7168, 152800, false},  {8192, 175300, false},
                {10240, 217700, false},  {12288, 258200, false},  {14336, 301400, false}, {16384, 346100, false},
                {20480, 430300, false},  {24576, 511600, false},  {28672, 596100, false}, {32768, 683700, false},
                {40960, 848800, true},   {49152, 1009000, true},  {57344, 1177000, true}, {65536, 1350000, true},
                {81920, 1678000, true}};
    const uint32_t it = 20;
    for (const auto& l : list) {
        const uint32_t p = prime_below(static_cast<uint32_t>(0.98 * l.max_exponent));
        const std::string res64 = res64_text(gmp_ll_after(p, it - 2));
        interim_residue(p, it, res64, 0, l.n_len);
        if (l.prefetching_twin) interim_residue(p, it, res64, 1, l.n_len);
    }
}

// 2^249253+1 = ... * 175576305731 on the all-complex 12K, found in stage 1
// with B1 = 1000; 2^700087+1 = ... * 4200523 (2*3*700087 + 1) on 48K with
// B1 = 100. GMP confirms that what is reported divides the number.
TEST_F(X87TwoPassE2e, PminusOneFindsKnownFactorsOfPlusOneNumbers) {
    write_file(path("local.ini"), x87_local(1));
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=1000000\n");
    write_file(path("worktodo.ini"), "Pminus1=249253,1000,1000,1\nPminus1=700087,100,100,1\n");
    Child c;
    c.start(dir, {"-d"});
    EXPECT_EQ(c.wait(300), 0) << c.output();
    const std::string out = c.output(), results = read_text(path("results.txt"));
    const struct {
        uint32_t n;
        const char* len;
        const char* bounds;
        uint32_t known;
    } numbers[] = {{249253, "12K", "B1=1000, B2=1000", 0}, {700087, "48K", "B1=100, B2=100", 4200523}};
    for (const auto& x : numbers) {
        const std::string name = "2^" + std::to_string(x.n) + "+1";
        EXPECT_NE(out.find("P-1 on " + name + " with " + x.bounds + "\nUsing FFT length " + x.len), std::string::npos)
            << out;
        const std::string line = name + " has a factor: ";
        const size_t at = results.find(line);
        ASSERT_NE(at, std::string::npos) << results;
        const size_t from = at + line.size();
        const mpz_class f(results.substr(from, results.find('\n', from) - from));
        const mpz_class number = (mpz_class(1) << x.n) + 1;
        EXPECT_TRUE(f > 1 && f < number && mpz_divisible_p(number.get_mpz_t(), f.get_mpz_t())) << f;
        if (x.known) {
            EXPECT_TRUE(mpz_divisible_ui_p(f.get_mpz_t(), x.known)) << f;
        } else {
            EXPECT_TRUE(mpz_divisible_p(f.get_mpz_t(), mpz_class("175576305731").get_mpz_t())) << f;
        }
    }
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

}  // namespace
