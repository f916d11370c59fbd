// The ECM save-file reader on random bytes and on mutations of real files
// (re-summed, so the changed fields reach the checks behind the sum):
// nothing crashes, and every file it takes resumes stage 1 within B1 or
// stage 2 at a prime of at least B1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "factor/ecm_pm1/ecm_save.h"
#include "fft/fft_number.h"
#include "ecm_fixture.h"

using namespace ecm_test;

namespace {

// Puts the sum the reader computes at the end, when the fields end exactly
// 4 bytes before it; otherwise leaves s.
void resum(std::string& s)
{
    if (s.size() < 40) return;
    uint32_t sum = 0;
    for (size_t at : {8, 12, 24, 28, 32}) sum += file_u32(s, at);
    // Version 1 has no done B2 (offset 36).
    size_t at = 36;
    if (file_u32(s, 4) != 1) {
        sum += file_u32(s, at);
        at += 4;
    }
    if (!sum_file_residue(s, &at, &sum) || !sum_file_residue(s, &at, &sum) || at + 4 != s.size()) return;
    std::memcpy(s.data() + at, &sum, 4);
}

class EcmSaveFuzz : public EcmTest {
protected:
    std::string file(uint32_t state, uint32_t p1, uint32_t p2, uint32_t x, uint32_t z)
    {
        set_fft(X_, x);
        set_fft(Z_, z);
        EcmSaveFields f;
        f.state = state;
        f.curve = 2;
        f.sigma = 4242;
        f.b1 = 1000;
        f.stage1_prime = p1;
        f.stage2_prime = p2;
        f.done_b2 = 5000;
        EXPECT_EQ(ecm_save_write(name_, f, X_, Z_), 1);
        return read_file(name_);
    }
    FftNumber X_ = nullptr, Z_ = nullptr;
    const char* name_ = "e0000127";
};

TEST_F(EcmSaveFuzz, RandomAndMutatedFilesAreRejectedOrResumable)
{
    setup_number(1.0, 127, -1);
    X_ = fft_number_alloc();
    Z_ = fft_number_alloc();
    const std::string seeds[2] = {file(ECM_STATE_STAGE1, 997, 0, 123457, 98765),
                                  file(ECM_STATE_STAGE2, 1000, 4999, 4242, 31337)};
    int taken = 0, rejected = 0;
    fuzz_save_file(0xECC5A7E, seeds, 3000, 256, resum, name_, [&](int i) {
        EcmSaveFields f;
        if (!ecm_save_read(name_, &f, X_, Z_)) {
            ++rejected;
            EXPECT_FALSE(file_exists(name_)) << "case " << i;
            return;
        }
        ++taken;
        EXPECT_GE(f.curve, 1u) << "case " << i;
        EXPECT_LT(f.curve, 0xFFFFFFFFu) << "case " << i;
        EXPECT_TRUE(f.sigma > 5.0 && f.sigma < 9007199254740992.0) << "case " << i;
        EXPECT_GE(f.done_b2, f.b1) << "case " << i;
        if (f.state == ECM_STATE_STAGE1) {
            EXPECT_LE(f.stage1_prime, f.b1) << "case " << i;
        } else {
            ASSERT_EQ(f.state, ECM_STATE_STAGE2) << "case " << i;
            EXPECT_GE(f.stage2_prime, f.b1) << "case " << i;
        }
    });
    EXPECT_GT(taken, 100);
    EXPECT_GT(rejected, 100);
}

}  // namespace
