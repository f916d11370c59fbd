// Lucas-Lehmer save files of the length the program picks whose words are
// wider than its own (the reader takes words of 24 bits), with a right sum,
// through the executable: each must be read as the number its words hold,
// so the test ends with the residue GMP gives from that number.
#include <cstdio>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cpu/cpu.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "support/engine_state.h"
#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

void put_le(std::string& s, uint32_t v, int bytes)
{
    for (int b = 0; b < bytes; ++b) s.push_back(char(v >> (8 * b)));
}

// The length the program runs p on and how it lays the words out there.
struct Layout {
    uint32_t length = 0;
    uint32_t bits = 0;  // word j starts at bit ceil(j * bits / length)
    int word_bytes = 0;
    bool generic = false;
};

struct Case {
    const char* what;
    uint32_t p;
    uint32_t counter;
    uint32_t want_length;         // 0: whatever the program picks
    int32_t (*word)(uint32_t j);  // within the file's word width
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class LlWideWords : public TempFolder, public ::testing::WithParamInterface<Case> {
protected:
    Layout layout_of(uint32_t p)
    {
        Layout l;
        char old[4096];
        EXPECT_NE(getcwd(old, sizeof old), nullptr);
        EXPECT_EQ(chdir(dir.c_str()), 0);
        cpu_identify();
        engine_state_reset();
        const uint32_t own = fft_length_for(1.0, 2, p, -1);
        EXPECT_EQ(ll_setup(p, own), 0);
        l.length = uint32_t(fft_length);
        l.generic = generic_reduction != 0;
        l.bits = l.generic ? uint32_t(fft_n) : p;
        l.word_bytes = ll_word_bytes();
        engine_state_release();
        EXPECT_EQ(chdir(old), 0);
        return l;
    }
};

TEST_P(LlWideWords, ReadAsTheNumberTheWordsHold)
{
    const Case& c = GetParam();
    const Layout l = layout_of(c.p);
    ASSERT_GT(l.length, 0u);
    if (c.want_length) {
        ASSERT_EQ(l.length, c.want_length);
    }

    std::string file;
    put_le(file, uint16_t(ll_fft_code(l.length)), 2);
    put_le(file, c.counter, 4);
    const mpz_class m = (mpz_class(1) << c.p) - 1;
    mpz_class value = 0;
    uint32_t sum = 0;
    for (uint32_t j = 0; j < l.length; ++j) {
        const int32_t w = c.word(j);
        if (l.word_bytes == 2) {
            ASSERT_EQ(w, int16_t(w)) << j;
        }
        put_le(file, uint32_t(w), l.word_bytes);
        sum += uint32_t(w);
        const uint64_t base = (uint64_t(j) * l.bits + l.length - 1) / l.length;
        value += mpz_class(w) << mp_bitcnt_t(base);
    }
    put_le(file, sum, 4);
    for (int field = 0; field < 3; ++field) put_le(file, 0, 4);  // shift, reserved, error word
    value %= m;
    if (value < 0) value += m;
    // p - counter squarings from the number in the file.
    for (uint32_t i = c.counter; i < c.p; ++i) value = (value * value - 2) % m;
    if (value < 0) value += m;

    char name[16];
    engine_save_file_name(name, c.p);
    write_file(path(name), file);
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=10000000\nSoftCrossover=0\n");
    write_file(path("worktodo.ini"), "Test=" + std::to_string(c.p) + ",99,1\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(results.find("Error reading"), std::string::npos) << results;
    EXPECT_EQ(results.find("hardware"), std::string::npos) << results;
    EXPECT_NE(out.find("Resuming primality test of M" + std::to_string(c.p) + " at iteration " +
                       std::to_string(c.counter) + " "),
              std::string::npos)
        << out;
    EXPECT_NE(results.find("M" + std::to_string(c.p) + " is not prime. Res64: " + res64_text(value) + "."),
              std::string::npos)
        << results;
}

// Spread over the whole 24-bit range a four-byte word takes.
int32_t scattered(uint32_t j)
{
    return int32_t((j * 2654435761u) % (1u << 25)) - (1 << 24);
}

// M20011 on 1024 words (code 1025, odd), 2^23 times wider than its words;
// M160001 on 8192 words (code 8, even); M331 under the generic
// reduction, whose two-byte words are laid out by the plain set-up beneath.
INSTANTIATE_TEST_SUITE_P(
    Files, LlWideWords,
    ::testing::Values(Case{"every_word_minus_2_to_23_on_1024_words", 20011, 19500, 1024,
                           [](uint32_t) { return -(1 << 23); }},
                      Case{"words_across_24_bits_on_8192_words", 160001, 159700, 8192, scattered},
                      Case{"generic_reduction_every_word_minus_2_to_15", 331, 200, 0,
                           [](uint32_t) { return -(1 << 15); }}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

}  // namespace
