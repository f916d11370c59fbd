// Trial factoring stopped (SIGINT, or SIGKILL after a save) and started
// again after an ordinary change, through the executable: a raised or
// lowered FactorOverride, another bits value in the work line, the SSE2
// kernels switched on or off. The run resumes the file without an error,
// keeps the passes done and ends with what a fresh run gives: the known
// factor (checked with GMP) or a "no factor" line that claims no more than
// was searched (checked by an exhaustive search here).
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

struct Change {
    const char* what;
    uint32_t p;
    const char* first_entry;
    int first_override;  // 0: none, the depth table's
    const char* first_local;
    int sig;         // SIGINT (the program saves) or SIGKILL
    int after_pass;  // sent once a save records this pass, or at the start for -1
    const char* second_entry;
    int second_override;
    const char* second_local;
    int first_level;      // where the level in progress ends, as the file records
    int second_depth;     // where the second run ends
    const char* factor;   // the factor it reports, or null for a "no factor" line
    int factor_above;     // the factor lies above 2^factor_above
    bool slow = false;    // longer than the sanitizer suite can afford
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.what; }

const Change kChanges[] = {
    // The case: the resumed level kept the end 2^45 and the line
    // then claimed 2^46.
    {"raised_45_to_46_killed", 3413, "Factor=3413,30", 45, "", SIGKILL, 1, "Factor=3413,30", 46, "", 45, 46,
     "63148246745489", 45, true},
    {"raised_44_to_45", 9257, "Factor=9257,0", 44, "", SIGINT, -1, "Factor=9257,0", 45, "", 44, 45,
     "20108848299079", 44},
    // The file's end 2^50 lay past the new level and the file was refused.
    {"lowered_50_to_46", 70237, "Factor=70237,0", 50, "", SIGINT, 2, "Factor=70237,0", 46, "", 50, 46,
     "36510890649713", 0},
    {"lowered_50_to_46_killed", 70237, "Factor=70237,0", 50, "", SIGKILL, 1, "Factor=70237,0", 46, "", 50, 46,
     "36510890649713", 0},
    {"lowered_50_to_42_no_factor", 100069, "Factor=100069,30", 50, "", SIGINT, 1, "Factor=100069,30", 42, "", 50,
     42, nullptr, 0},
    {"override_removed", 100069, "Factor=100069,30", 50, "", SIGINT, -1, "Factor=100069,30", 0, "", 50, 40, nullptr,
     0},
    {"sse2_turned_off", 9257, "Factor=9257,0", 45, "", SIGINT, -1, "Factor=9257,0", 45, "CpuSupportsSSE2=0\n", 45, 45,
     "20108848299079", 0},
    {"sse2_turned_on", 9257, "Factor=9257,0", 45, "CpuSupportsSSE2=0\n", SIGINT, -1, "Factor=9257,0", 45, "", 45, 45,
     "20108848299079", 0},
    // The file's bits stand against the work line's.
    {"entry_bits_raised", 9257, "Factor=9257,0", 44, "", SIGINT, -1, "Factor=9257,43", 45, "", 44, 45,
     "20108848299079", 44},
};

#ifndef TF_RESUME_SLOW_ROWS
#define TF_RESUME_SLOW_ROWS 0
#endif

// The rows of this build: the slow ones run in an executable of their own.
std::vector<Change> rows()
{
    std::vector<Change> v;
    for (const Change& c : kChanges)
        if (c.slow == bool(TF_RESUME_SLOW_ROWS)) v.push_back(c);
    return v;
}

bool divides_mersenne(uint32_t p, const mpz_class& q)
{
    mpz_class r;
    const mpz_class two(2);
    mpz_powm_ui(r.get_mpz_t(), two.get_mpz_t(), p, q.get_mpz_t());
    return r == 1;
}

// Every q = 2kp+1 below 2^bits that could divide 2^p-1 (q = +-1 mod 8) is
// tried.
bool no_factor_below(uint32_t p, int bits)
{
    using u128 = unsigned __int128;
    const uint64_t limit = uint64_t{1} << bits;
    for (uint64_t q = 2ull * p + 1; q < limit; q += 2ull * p) {
        if ((q & 7) != 1 && (q & 7) != 7) continue;
        u128 r = 1, b = 2;
        for (uint32_t e = p; e; e >>= 1) {
            if (e & 1) r = r * b % q;
            b = b * b % q;
        }
        if (r == 1) return false;
    }
    return true;
}

struct SaveFile {
    int kind, format, found, end_known, bits_done, pass;
    unsigned __int128 end;
};

SaveFile parse(const std::string& b)
{
    auto u16 = [&](size_t at) { return int(int16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8)); };
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
        return v;
    };
    SaveFile s{};
    s.kind = u16(0);
    s.format = u16(6);
    s.found = u16(8);
    s.end_known = u16(10);
    s.bits_done = u16(12);
    s.pass = u16(14);
    s.end = static_cast<unsigned __int128>(u32(24)) << 64 | static_cast<unsigned __int128>(u32(28)) << 32;
    return s;
}

// The first progress percentage of a run's screen output, -1 without one.
double first_percent(const std::string& out)
{
    static const std::regex line("Factoring M[0-9]+ to 2\\^[0-9]+ is ([0-9.]+)% complete\\.");
    std::smatch m;
    return std::regex_search(out, m, line) ? std::atof(m[1].str().c_str()) : -1.0;
}

class TfResume : public TempFolder, public testing::WithParamInterface<Change> {
protected:
    void set_up_run(const char* entry, int override, const char* local)
    {
        std::string ini = "UseKestrova=0\nDiskWriteTime=0\nOutputIterations=1\n";
        if (override) ini += "FactorOverride=" + std::to_string(override) + "\n";
        write_file(path("quarr.ini"), ini);
        write_file(path("local.ini"), local);
        write_file(path("worktodo.ini"), std::string(entry) + "\n");
    }
};

TEST_P(TfResume, EndsWithWhatAFreshRunGives)
{
    const Change& c = GetParam();
    const std::string ps = std::to_string(c.p);
    char name[16];
    std::snprintf(name, sizeof name, "p%07u", c.p);
    const std::string save = path(name);
    if (c.factor) {
        const mpz_class q(c.factor);
        ASSERT_TRUE(divides_mersenne(c.p, q)) << c.factor;
        ASSERT_LT(q, mpz_class(1) << c.second_depth);
        ASSERT_GT(q, mpz_class(1) << c.factor_above);
    } else {
        ASSERT_TRUE(no_factor_below(c.p, c.second_depth));
    }

    set_up_run(c.first_entry, c.first_override, c.first_local);
    Child first;
    first.start(dir, {"-d"}, "first.txt");
    if (c.after_pass >= 0) {
        ASSERT_TRUE(wait_for([&] {
            const std::string b = read_file(save);
            return b.size() == 32 && parse(b).pass >= c.after_pass;
        }, 60)) << first.output();
    } else {
        ASSERT_TRUE(wait_for([&] { return first.output().find("Starting factoring M" + ps) != std::string::npos; },
                             60))
            << first.output();
    }
    first.signal(c.sig);
    EXPECT_EQ(first.wait(30), c.sig == SIGKILL ? 128 + SIGKILL : 0) << first.output();
    // Stopped inside the level, before any factor.
    const std::string bytes = read_file(save);
    ASSERT_EQ(bytes.size(), 32u);
    const SaveFile s = parse(bytes);
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(s.format, 999);
    EXPECT_EQ(s.found, 0);
    EXPECT_EQ(s.end_known, 0);
    EXPECT_LT(s.bits_done, c.first_level);
    ASSERT_LE(s.pass, 14) << "the first run came too near the level's end";
    EXPECT_TRUE(s.end == static_cast<unsigned __int128>(1) << c.first_level);
    EXPECT_EQ(read_text(path("worktodo.ini")), std::string(c.first_entry) + "\n");

    set_up_run(c.second_entry, c.second_override, c.second_local);
    Child second;
    second.start(dir, {"-d"}, "second.txt");
    ASSERT_EQ(second.wait(240), 0) << second.output();
    const std::string out = second.output();
    const std::string results = read_text(path("results.txt"));
    EXPECT_NE(out.find("Resuming factoring M" + ps + " to 2^" + std::to_string(c.second_depth) + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(results.find("Error reading"), std::string::npos) << results;
    // The passes done are kept: the run goes on from the file's pass.
    EXPECT_GE(first_percent(out), 6.25 * s.pass) << out;
    if (c.factor) {
        EXPECT_NE(results.find("M" + ps + " has a factor: " + c.factor + "\n"), std::string::npos) << results;
        EXPECT_EQ(results.find("no factor"), std::string::npos) << results;
    } else {
        EXPECT_NE(results.find("M" + ps + " no factor to 2^" + std::to_string(c.second_depth) + ", Wc7: "),
                  std::string::npos)
            << results;
        EXPECT_EQ(results.find("has a factor"), std::string::npos) << results;
    }
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_FALSE(file_exists(save));
}

INSTANTIATE_TEST_SUITE_P(Changes, TfResume, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Change>& i) { return std::string(i.param.what); });

}  // namespace
