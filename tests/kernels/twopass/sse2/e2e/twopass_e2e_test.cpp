// The SSE2 two-pass lengths through the executable: interim residues near
// each Levels2-8 length's limit and at a known prime's length, against GMP.
#include <csignal>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {


class TwoPass : public TempFolder {};

// 0.98 of each 2^N-c record's limit: the residue after 300 iterations.
TEST_F(TwoPass, InterimResiduesNearEachLimitMatchGmp) {
    const uint32_t limits[] = {214400, 255300, 297300, 340400, 423300, 504600, 587500, 671400};
    for (uint32_t limit : limits) {
        const uint32_t p = prime_below(static_cast<uint32_t>(0.98 * limit));
        write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=1000000\nInterimResidues=300\n");
        write_file(path("worktodo.ini"), "Test=" + std::to_string(p) + ",70,1\n");
        const std::string want = "M" + std::to_string(p) + " interim Wc7 residue " +
                                 res64_text(gmp_ll_after(p, 298)) + " at iteration 300";
        Child c;
        c.start(dir, {"-d"});
        EXPECT_TRUE(wait_for([&] { return read_text(path("results.txt")).find(" at iteration 302") != std::string::npos; }, 120))
            << p << "\n" << c.output();
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(60), 0);
        EXPECT_NE(read_text(path("results.txt")).find(want), std::string::npos) << p << "\n" << read_text(path("results.txt"));
        // A fresh start for the next exponent: no results, no save files.
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name == "results.txt" || name[0] == 'p' || name[0] == 'q') std::filesystem::remove(e.path());
        }
    }
}

// The known prime's own length: its interim residue against GMP. The whole
// test of 2^216091-1 is in the slow suite beside the other known primes.
TEST_F(TwoPass, KnownPrimeLengthMatchesGmp) {
    expect_interim_residue(dir, 216091, 300, res64_text(gmp_ll_after(216091, 298)), "", 12);
}

}  // namespace
