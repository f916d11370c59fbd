// Save files with a right check sum and one field out of range, through the
// executable: each is reported as a bad file and deleted, and the work goes
// on to its result (a Lucas-Lehmer test from its q backup, trial factoring
// afresh) without a crash or a stop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "bigint/bigint.h"
#include "cpu/cpu.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "fft/fft_convert.h"
#include "fft/fft_query.h"
#include "support/engine_state.h"
#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

void put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    for (size_t b = 0; b < 4; ++b) s[at + b] = char(v >> (8 * b));
}

uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b) v |= uint32_t(uint8_t(s[at + b])) << (8 * b);
    return v;
}

// A Lucas-Lehmer save file of n words of w bytes (the value 1 + i % 7 in
// word i) with the shift count given and its check sum made right.
std::string ll_file(int16_t kind, uint32_t counter, uint32_t n, int w, uint32_t shift)
{
    std::string s(6 + size_t(n) * size_t(w) + 16, '\0');
    put16(s, 0, uint16_t(kind));
    put32(s, 2, counter);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = 1 + i % 7;
        if (w == 2) put16(s, 6 + size_t(i) * 2, v);
        else put32(s, 6 + size_t(i) * 4, v);
        sum += v;
    }
    const size_t t = 6 + size_t(n) * size_t(w);
    sum += shift;
    if (shift) sum ^= 1u;
    put32(s, t, sum);
    put32(s, t + 4, shift);
    return s;
}

std::string save_name(uint32_t p)
{
    char name[16];
    engine_save_file_name(name, p);
    return name;
}

// Runs one work line with bytes as the save file name: the program must end
// by itself, report the file as bad, delete it and finish the line.
class BadFileRun : public TempFolder {
protected:
    std::string run_with_bad_file(const std::string& name, const std::string& bytes, const std::string& work)
    {
        write_file(path(name), bytes);
        write_file(path("worktodo.ini"), work + "\n");
        std::remove(path("results.txt").c_str());
        std::string out;
        EXPECT_EQ(run({"-d"}, &out, 60), 0) << out;
        const std::string results = read_text(path("results.txt"));
        EXPECT_NE(results.find("Error reading intermediate file: " + name + "\n"), std::string::npos) << results;
        EXPECT_EQ(read_text(path("worktodo.ini")), "");
        EXPECT_FALSE(file_exists(path(name)));
        return results;
    }
};

class CraftedSaveFile : public BadFileRun {
protected:
    // The exponent: above what 6K words can hold, so a 6K file is too short.
    // Its own length, the state three squarings before the end and what
    // the test must end with, as the executable computes them here.
    void SetUp() override
    {
        BadFileRun::SetUp();
        cpu_identify();
        engine_state_reset();
        const uint32_t max6k = fft_max_exponent(6144);
        ASSERT_GT(max6k, 0u);
        p = prime_above(uint32_t(double(max6k) * LL_LENGTH_MARGIN) + 1000);
        own = fft_length_for(1.0, 2, p, -1);
        ASSERT_GT(own, 6144u);
        ASSERT_EQ(own % 1024, 0u);

        char old[4096];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(ll_setup(p, own), 0);
        word_bytes = ll_word_bytes();
        EXPECT_EQ(engine_write_ll_save(p, gmp_ll_after(p, 5), p - 3, 0), 1);
        engine_state_release();
        ASSERT_EQ(chdir(old), 0);
        backup = read_file(path(save_name(p)));
        std::remove(path(save_name(p)).c_str());
        ASSERT_EQ(backup.size(), 22 + size_t(own) * size_t(word_bytes));
        final_res64 = res64_text(gmp_ll_after(p, 8));
    }
    uint32_t p = 0, own = 0;
    int word_bytes = 4;
    std::string backup, final_res64;
};

TEST_F(CraftedSaveFile, LucasLehmerFieldsOutOfRangeAreBadFiles)
{
    const std::string name = save_name(p), q_name = "q" + name.substr(1);
    auto with_header = [&](int16_t kind, uint32_t counter) {
        std::string s = backup;
        put16(s, 0, uint16_t(kind));
        put32(s, 2, counter);
        return s;
    };
    std::string big_shift = backup;
    {
        // The shift goes into the sum: move the sum with it.
        const size_t t = 6 + size_t(own) * size_t(word_bytes);
        put32(big_shift, t + 4, p);
        put32(big_shift, t, (get32(backup, t) + p) ^ 1u);
    }
    // Words of 24 bits read as their value; one more bit is no word.
    ASSERT_EQ(word_bytes, 4);
    std::string wide_word = backup;
    {
        const size_t at = 6 + 5 * 4, t = 6 + size_t(own) * 4;
        put32(wide_word, at, 1u << 24);
        put32(wide_word, t, get32(backup, t) - get32(backup, at) + (1u << 24));
    }
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"kind 0", with_header(0, p - 3)},
        {"a word of 25 bits", wide_word},
        {"a negative kind", with_header(-2, p - 3)},
        {"a length the FFT lacks (18K)", with_header(18, p - 3)},
        {"6K words, too short for p", ll_file(6, p - 3, 6144, 4, 0)},
        {"counter 0", with_header(ll_fft_code(own), 0)},
        {"counter 1", with_header(ll_fft_code(own), 1)},
        {"counter above p", with_header(ll_fft_code(own), p + 1)},
        {"shift count p", big_shift},
    };
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=10000000\n");
    write_file(path("local.ini"), "SelfTest" + std::to_string(own / 1024) + "Passed=1\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        write_file(path(q_name), backup);
        const std::string results = run_with_bad_file(name, row.bytes, "Test=" + std::to_string(p) + ",70,1");
        EXPECT_NE(results.find("Renaming intermediate file " + q_name + " to " + name + ".\n"), std::string::npos)
            << results;
        EXPECT_NE(results.find("M" + std::to_string(p) + " is not prime. Res64: " + final_res64 + ". Wc7: "),
                  std::string::npos)
            << results;
        EXPECT_FALSE(file_exists(path(q_name)));
    }
}

using CraftedFactoringFile = BadFileRun;

TEST_F(CraftedFactoringFile, EndsPastTheLevelAreBadFiles)
{
    const uint32_t tp = 1000003;
    auto tf_file = [](int16_t format, int16_t bits, int16_t pass, uint32_t end_high, uint32_t end_mid) {
        std::string s(32, '\0');
        put16(s, 0, 2);
        put16(s, 6, uint16_t(format));
        put16(s, 10, 0);  // end not fixed by the file
        put16(s, 12, uint16_t(bits));
        put16(s, 14, uint16_t(pass));
        put32(s, 20, 1);  // the factor words: 2^32
        put32(s, 24, end_high);
        put32(s, 28, end_mid);
        return s;
    };
    // The older 22-byte layout: pass + 1, found, factor and end below 2^64.
    std::string old_layout(22, '\0');
    put16(old_layout, 0, 2);
    put16(old_layout, 6, 1);
    put32(old_layout, 10, 1);
    put32(old_layout, 18, 1u << 31);  // an end of 2^63 decides the level
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"an end at 2^96", tf_file(999, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"an end past the level", tf_file(999, 0, 0, 0, 1u << 20)},
        {"an old-layout end past the depth", old_layout},
        {"pass 16", tf_file(999, 0, 16, 0, 1u << 8)},
    };
    write_file(path("quarr.ini"), "UseKestrova=0\nFactorOverride=40\n");
    const std::string name = save_name(tp);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string results = run_with_bad_file(name, row.bytes, "Factor=" + std::to_string(tp) + ",0");
        EXPECT_NE(results.find("M" + std::to_string(tp) + " no factor to 2^40, Wc7: "), std::string::npos)
            << results;
    }
}

}  // namespace
