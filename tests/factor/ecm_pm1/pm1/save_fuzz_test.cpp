// The P-1 save-file reader on random bytes and on mutations of real files
// (re-summed, so the changed fields reach the checks behind the sum):
// nothing crashes, and every file it takes can be resumed within the
// tables and the bitmap of its plan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_plan.h"
#include "factor/ecm_pm1/pm1_save.h"
#include "factor/ecm_pm1/prime_sieve.h"
#include "fft/fft_convert.h"
#include "pm1_fixture.h"

using namespace pm1_test;

namespace {

// Puts the sum the reader computes at the end, when the fields (as the
// reader walks them) end exactly 4 bytes before it; otherwise leaves s.
void resum(std::string& s)
{
    if (s.size() < 8) return;
    const uint32_t version = file_u32(s, 4);
    size_t at = 8;
    uint32_t sum = 0;
    auto take = [&](uint32_t* v) {
        if (at + 4 > s.size()) return false;
        *v = file_u32(s, at);
        at += 4;
        sum += *v;
        return true;
    };
    uint32_t state = 0, v = 0;
    const int fields = version == 4 ? 11 : 9;
    for (int i = 0; i < fields; ++i) {
        if (!take(&v)) return;
        if (i == 0) state = v;
    }
    if (version == 4) {
        if (uint64_t(at) + v > s.size()) return;
        for (uint32_t i = 0; i < v; ++i) sum += uint32_t(int32_t(int8_t(s[at + i])));
        at += v;
        if (!take(&v) || !take(&v)) return;
    }
    for (int n = 0; n < (pm1_state_has_acc(state) ? 2 : 1); ++n)
        if (!sum_file_residue(s, &at, &sum)) return;
    if (at + 4 != s.size()) return;
    std::memcpy(s.data() + at, &sum, 4);
}

class SaveFuzz : public Pm1Test {
protected:
    void SetUp() override
    {
        Pm1Test::SetUp();
        setup_fft(1.0, 127, -1);
    }
    FftNumber number(uint32_t v)
    {
        FftNumber f = fft_number_alloc();
        fft_from_double(double(v), f);
        return f;
    }
    // A stage-2 file of a segment in progress, and a stage-1 one.
    std::string stage2_file()
    {
        Pm1State s;
        s.state = PM1_STATE_STAGE2;
        // A short segment keeps the file small, so most mutations land on
        // the fields rather than the bitmap.
        s.b1_done = s.b1_target = s.b2_done = s.b2_start = 1000;
        s.b2_end = 1100;
        s.first_residue = 0;
        stage2_d = 30;
        stage2_e = 2;
        s.bitmap_bytes = (s.b2_end + 2 * stage2_d + 15) / 16;
        s.bitmap = static_cast<uint8_t*>(std::calloc(s.bitmap_bytes, 1));
        for (uint32_t i = 0; i < s.bitmap_bytes; ++i) s.bitmap[i] = uint8_t(i * 37 + 200);
        s.pairs = 250;
        s.pairs_done = 40;
        FftNumber x = number(123457), acc = number(98765);
        EXPECT_EQ(pm1_save_write(name_, &s, 0, x, acc), 1);
        pm1_state_clear(&s);
        fft_number_free(x);
        fft_number_free(acc);
        return read_file(name_);
    }
    std::string stage1_file()
    {
        Pm1State s;
        s.state = PM1_STATE_STAGE1_EXP;
        s.b1_target = 5000;
        stage2_d = stage2_e = 0;
        FftNumber x = number(3);
        EXPECT_EQ(pm1_save_write(name_, &s, 997, x, nullptr), 1);
        fft_number_free(x);
        return read_file(name_);
    }
    const char* name_ = "m0000127";
};

// What a resumed run relies on: stage 1 resumes within its bound; stage 2
// at a residue below D, with every residue counted, and each row centre a
// (a - D < b2_end) with its offsets j < D inside the bitmap.
void expect_resumable(const Pm1State& s, uint32_t counter, FftNumber x, FftNumber acc)
{
    ASSERT_NE(x, nullptr);
    if (s.state == PM1_STATE_STAGE1_REST) {
        EXPECT_LE(counter, s.b1_target);
    }
    EXPECT_LE(s.state, uint32_t(PM1_STATE_SPLIT2));
    EXPECT_EQ(acc != nullptr, pm1_state_has_acc(s.state));
    // The split walks primes: it has no segment.
    if (pm1_state_is_split(s.state)) {
        EXPECT_EQ(s.bitmap_bytes, 0u);
    }
    EXPECT_LE(stage2_e, PM1_MAX_E);
    if (s.bitmap_bytes == 0) return;
    const uint32_t D = stage2_d, E = stage2_e;
    ASSERT_NE(s.bitmap, nullptr);
    ASSERT_NE(D, 0u);
    EXPECT_TRUE(E == 1 || (E >= 2 && E % 2 == 0)) << E;
    EXPECT_LT(s.b2_start, s.b2_end);
    uint32_t residues = 0, first = 0;
    for (uint32_t j = 1; j < D; j += 2) {
        if (!is_coprime(j, D)) continue;
        if (residues++ == s.first_residue) first = j;
    }
    EXPECT_EQ(residues, pm1_residue_count(D)) << D;
    EXPECT_NE(first, 0u) << "residue " << s.first_residue << " of D " << D;
    EXPECT_GE(uint64_t(s.bitmap_bytes) * 16, uint64_t(s.b2_end) + 2ull * D - 1);
}

TEST_F(SaveFuzz, RandomAndMutatedFilesAreRejectedOrResumable)
{
    const std::string seeds[2] = {stage2_file(), stage1_file()};
    int taken = 0, rejected = 0;
    fuzz_save_file(0x5EED1234, seeds, 4000, 512, resum, name_, [&](int i) {
        Pm1State s;
        uint32_t counter = 0;
        FftNumber x = nullptr, acc = nullptr;
        const int got = pm1_save_read(name_, &s, &counter, &x, &acc);
        ASSERT_NE(got, PM1_READ_TRANSIENT) << "case " << i;
        if (got == PM1_READ_OK) {
            ++taken;
            ASSERT_NO_FATAL_FAILURE(expect_resumable(s, counter, x, acc)) << "case " << i;
        } else {
            ++rejected;
            EXPECT_EQ(x, nullptr);
            EXPECT_EQ(s.bitmap, nullptr);
            EXPECT_FALSE(file_exists(name_));
        }
        pm1_state_clear(&s);
        if (x) fft_number_free(x);
        if (acc) fft_number_free(acc);
    });
    // Both ways out are reached: the cases are not all noise.
    EXPECT_GT(taken, 100);
    EXPECT_GT(rejected, 100);
}

}  // namespace
