// The write-prefetching and tight SSE2 two-pass records through the
// executable on a processor that local.ini says has 3DNow!
// (CpuSupports3DNow=1), each reached with the level-2 cache that selects it
// (CpuL2CacheSize): the interim residue near each 2^N-c length's limit from
// 640K to 32M against GMP, P-1 finding a known factor of 2^n+1 at each
// all-complex length, a torture run over the sizes, and the torture test
// hiding the 3DNow! flag from some of its vectors.
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

std::string local_ini(int l2_kb) {
    std::string local = "CpuSupports3DNow=1\nCpuL2CacheSize=" + std::to_string(l2_kb) + "\n";
    for (uint32_t k = 640; k <= 32768; k += 128) local += "SelfTest" + std::to_string(k) + "Passed=1\n";
    return local;
}

struct Limit {
    uint32_t n_len;
    uint32_t max_exponent;
    std::vector<int> l2_kb;  // one run per cache, each selecting another record
    // Bits 32 to 63 of the GMP residue after 29 iterations, where GMP takes
    // too long for the suite (tools/selftest_vectors/ll_residue, p and 29 as
    // input); empty: computed here.
    const char* high_bits;
};

void PrintTo(const Limit& l, std::ostream* os) { *os << l.n_len; }

constexpr uint32_t IT = 31;  // values fill the longest length by then

class WpInterim : public TempFolder, public ::testing::WithParamInterface<Limit> {};

// 0.98 of the limit: the residue at iteration 31, and the length in the save
// file once the program is stopped.
TEST_P(WpInterim, ResidueNearTheLimitMatchesGmp) {
    const Limit& l = GetParam();
    const uint32_t p = prime_below(static_cast<uint32_t>(0.98 * l.max_exponent));
    const std::string res = l.high_bits[0] ? std::string(l.high_bits) : res64_text(gmp_ll_after(p, IT - 2));
    const std::regex want("M" + std::to_string(p) + " interim Wc7 residue " + res + "[0-9A-F]* at iteration " +
                          std::to_string(IT) + "\n");
    for (const int l2 : l.l2_kb) {
        SCOPED_TRACE("CpuL2CacheSize=" + std::to_string(l2));
        write_file(path("local.ini"), local_ini(l2));
        write_file(path("quarr.ini"),
                   "UseKestrova=0\nOutputIterations=1000000\nInterimResidues=" + std::to_string(IT) + "\n");
        // Factored deep enough and P-1 done: the test starts at once.
        write_file(path("worktodo.ini"), "Test=" + std::to_string(p) + ",80,1\n");
        Child c;
        c.start(dir, {"-d"});
        const std::string last = " at iteration " + std::to_string(IT + 2);
        EXPECT_TRUE(wait_for([&] { return read_text(path("results.txt")).find(last) != std::string::npos; }, 400))
            << c.output();
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(120), 0);
        const std::string results = read_text(path("results.txt"));
        EXPECT_TRUE(std::regex_search(results, want)) << p << " " << res << "\n" << results;
        std::string save;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            // "p" and seven characters below 80,000,000, else "p" and the exponent.
            if ((name.size() == 8 && name[0] == 'p') || name == "p" + std::to_string(p))
                save = read_file(e.path().string());
        }
        ASSERT_GE(save.size(), 2u);
        EXPECT_EQ(static_cast<uint8_t>(save[0]) | static_cast<uint8_t>(save[1]) << 8, l.n_len / 1024);
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name == "results.txt" || name[0] == 'p' || name[0] == 'q') std::filesystem::remove(e.path());
        }
    }
}

// Where a length has two write-prefetching records, the first needs 512 or
// 1024 KB and the second none: 128 KB takes the second. From 20M the second
// is the tight record.
INSTANTIATE_TEST_SUITE_P(
    Sse2TwoPassWp, WpInterim,
    ::testing::Values(Limit{655360, 12650000, {128}, ""}, Limit{786432, 15070000, {128}, ""},
                      Limit{917504, 17550000, {1024, 128}, ""}, Limit{1048576, 20050000, {1024, 128}, ""},
                      Limit{1310720, 24930000, {128}, ""}, Limit{1572864, 29690000, {128}, ""},
                      Limit{1835008, 34560000, {128}, ""}, Limit{2097152, 39500000, {128}, ""},
                      Limit{2621440, 49100000, {512, 128}, ""}, Limit{3145728, 58520000, {512, 128}, ""},
                      Limit{3670016, 68130000, {512, 128}, ""}, Limit{4194304, 77910000, {512, 128}, ""},
                      Limit{5242880, 96830000, {1024, 128}, ""}, Limit{6291456, 115300000, {1024, 128}, ""},
                      Limit{7340032, 134200000, {1024, 128}, ""}, Limit{8388608, 153400000, {1024, 128}, ""},
                      Limit{10485760, 190700000, {1024}, "AE4EBB04"}, Limit{12582912, 227300000, {128}, "C9A70A58"},
                      Limit{14680064, 264600000, {1024}, "30D7BF3D"}, Limit{16777216, 302600000, {128}, "4934D26C"},
                      Limit{20971520, 376100000, {128}, "6B5BB7AC"}, Limit{25165824, 448000000, {1024}, "B7923B24"},
                      Limit{29360128, 521500000, {128}, "94DD30E4"}, Limit{33554432, 596000000, {128}, "766FE464"}),
    [](const auto& info) { return std::to_string(info.param.n_len); });

// ---------------------------------------------------------------------------
// P-1 of 2^n+1 at each all-complex length, n near 0.98 of its limit: q =
// 2n+1 is prime and 3 or 5 mod 8, so q divides 2^n+1 and q-1 divides the
// stage-1 exponent (which holds 2n) at any bound. B1 = 3 keeps stage 1 to a
// few dozen squarings. The factor reported may carry small ones with q.

struct Pm1Case {
    uint32_t n;
    const char* length;  // as the program names it
    int l2_kb;
};

void PrintTo(const Pm1Case& c, std::ostream* os) { *os << "2^" << c.n << "+1"; }

class WpPm1 : public TempFolder, public ::testing::WithParamInterface<Pm1Case> {};

TEST_P(WpPm1, FindsTheKnownFactor) {
    const Pm1Case& c = GetParam();
    const mpz_class q = 2 * mpz_class(c.n) + 1;
    mpz_class r;
    mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), c.n, q.get_mpz_t());
    ASSERT_TRUE(r == q - 1);
    ASSERT_NE(mpz_probab_prime_p(q.get_mpz_t(), 30), 0);

    write_file(path("local.ini"), local_ini(c.l2_kb));
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=1000000\n");
    write_file(path("worktodo.ini"), "Pminus1=1,2," + std::to_string(c.n) + ",1,3,1\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 3000), 0) << out;
    const std::string name = "2^" + std::to_string(c.n) + "+1";
    EXPECT_NE(out.find("P-1 on " + name + " with B1=3, B2=3\nUsing FFT length " + c.length + "\n"), std::string::npos)
        << out;
    const std::string results = read_text(path("results.txt"));
    const std::string line = name + " has a factor: ";
    const size_t at = results.find(line);
    ASSERT_NE(at, std::string::npos) << results;
    const size_t from = at + line.size();
    const mpz_class f(results.substr(from, results.find('\n', from) - from));
    const mpz_class number = (mpz_class(1) << c.n) + 1;
    EXPECT_TRUE(f > 1 && f < number && mpz_divisible_p(number.get_mpz_t(), f.get_mpz_t())) << f;
    EXPECT_TRUE(mpz_divisible_p(f.get_mpz_t(), q.get_mpz_t())) << f;
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

// 512 KB: the 13-level record at 3M and 4M, the clm-1 record at 6M to
// 12M, the tight record at 24M. The stage-1 GCD takes minutes from 12M on,
// so 16M (n = 295861998) and 32M (n = 582707993) are left to a manual run.
INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpPm1,
                         ::testing::Values(Pm1Case{14739186, "768K", 512}, Pm1Case{19599969, "1024K", 512},
                                           Pm1Case{29047178, "1536K", 512}, Pm1Case{38602194, "2048K", 512},
                                           Pm1Case{57241781, "3072K", 512}, Pm1Case{76145993, "4096K", 512},
                                           Pm1Case{112699985, "6M", 512}, Pm1Case{150037965, "8M", 512},
                                           Pm1Case{222263990, "12M", 512}, Pm1Case{437961990, "24M", 512}),
                         [](const auto& info) { return "n" + std::to_string(info.param.n); });

// ---------------------------------------------------------------------------
// The torture test. Special3DNowTorture=0 keeps the flag for every vector,
// so each size runs its write-prefetching record. One vector of each size
// from 640K to 7M (8M's first vector has 400 iterations), and 32M on the
// tight record.

struct TortureRun {
    const char* name;
    uint32_t min_k, max_k;
    int l2_kb;
    std::vector<std::string> sizes;  // of the first round
};

void PrintTo(const TortureRun& t, std::ostream* os) { *os << t.name; }

class WpTorture : public TempFolder, public ::testing::WithParamInterface<TortureRun> {};

TEST_P(WpTorture, OneTestOfEverySizePasses) {
    const TortureRun& t = GetParam();
    write_file(path("quarr.ini"), "UseKestrova=0\nMinTortureFFT=" + std::to_string(t.min_k) + "\nMaxTortureFFT=" +
                                      std::to_string(t.max_k) + "\nTortureTime=0\nSpecial3DNowTorture=0\n");
    write_file(path("local.ini"), "CpuOverride=1\nCpuSpeed=500\nCpuSupports3DNow=1\nCpuL2CacheSize=" +
                                      std::to_string(t.l2_kb) + "\n");
    Child c;
    c.start(dir, {"-t"});
    const auto all_passed = [&] {
        const std::string out = c.output();
        for (const std::string& k : t.sizes)
            if (out.find("Self-test " + k + "K passed!\n") == std::string::npos) return false;
        return true;
    };
    ASSERT_TRUE(wait_for(all_passed, 1800)) << c.output();
    c.signal(SIGINT);
    EXPECT_EQ(c.wait(300), 0);
    const std::string out = c.output();
    // The first round takes each size once, its test then its pass.
    expect_torture_round(out, t.sizes, true);
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot initialize"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpTorture,
                         ::testing::Values(TortureRun{"From640KTo7M", 640, 7168, 1024,
                                                      {"640", "768", "896", "1024", "1280", "1536", "1792", "2048",
                                                       "2560", "3072", "3584", "4096", "5120", "6144", "7168"}},
                                           TortureRun{"Tight32M", 32768, 32768, 512, {"32768"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The torture test hides the 3DNow! flag from a vector above 5,000,000 whose
// expected value is odd, unless Special3DNowTorture=0, and says what the
// vector runs on. At 256K every record without write prefetching needs 256 KB
// of level-2 cache: with 512 KB the hidden vector runs on the clm-4 one, with
// 128 KB it keeps the flag and runs on the write-prefetching record. The
// first vector there (M5131265, expected value even) keeps the flag, the
// second (M5065727, odd) is hidden.

struct Hiding {
    const char* name;
    int special;  // -1: the setting left out (on by default)
    int l2_kb;
    const char* line;  // after the second vector's test line, "" none
};

void PrintTo(const Hiding& h, std::ostream* os) { *os << h.name; }

class WpTortureHiding : public TempFolder, public ::testing::WithParamInterface<Hiding> {};

TEST_P(WpTortureHiding, OnlyOddVectorsAbove5MLoseTheFlagWhereARecordRunsWithoutIt) {
    const Hiding& h = GetParam();
    std::string quarr = "UseKestrova=0\nMinTortureFFT=256\nMaxTortureFFT=256\nTortureTime=0\n";
    if (h.special >= 0) quarr += "Special3DNowTorture=" + std::to_string(h.special) + "\n";
    write_file(path("quarr.ini"), quarr);
    write_file(path("local.ini"), "CpuOverride=1\nCpuSpeed=500\nCpuSupports3DNow=1\nCpuL2CacheSize=" +
                                      std::to_string(h.l2_kb) + "\n");
    Child c;
    c.start(dir, {"-t"});
    const auto second_ended = [&] {
        const std::string out = c.output();
        return count_of(out, "Self-test 256K passed!\n") >= 2 || out.find("Cannot initialize") != std::string::npos;
    };
    EXPECT_TRUE(wait_for(second_ended, 240)) << c.output();
    c.signal(SIGINT);
    EXPECT_EQ(c.wait(120), 0);
    const std::string out = c.output();
    EXPECT_NE(out.find("Lucas-Lehmer iterations of M5131265 using 256K FFT length.\nSelf-test 256K passed!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Lucas-Lehmer iterations of M5065727 using 256K FFT length.\n" + std::string(h.line) +
                       "Self-test 256K passed!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Cannot initialize"), std::string::npos) << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

const char* const kept_line = "With 3DNow! prefetching, as no 256K implementation runs without it: Levels2=10, clm=2.\n";

INSTANTIATE_TEST_SUITE_P(
    Sse2TwoPassWp, WpTortureHiding,
    ::testing::Values(Hiding{"Default", -1, 128, kept_line}, Hiding{"Special3DNowTorture1", 1, 128, kept_line},
                      Hiding{"Special3DNowTorture0", 0, 128, ""},
                      Hiding{"EnoughCache", -1, 512, "Without 3DNow! prefetching: Levels2=10, clm=4.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
