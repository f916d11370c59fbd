// What the SSE2 two-pass set-up and the product of two transformed numbers
// make sure of before a kernel runs: operands in the state the product reads
// (a plain or half-transformed operand is taken the rest of the way, an
// unknown state stops the call), and a record whose geometry the frame
// cannot run refused at set-up with a message.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <random>
#include <string>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "onepass_checks.h"

namespace {

using onepass_test::get;
using onepass_test::put;

constexpr uint32_t BASE_CPU = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;

// The first two-pass record of a length in an SSE2 table.
const DispatchRecord* twopass_record(int table, uint32_t n_len) {
    const DispatchTable& d = fft_dispatch_table(table);
    for (size_t i = 0; d.records[i]; ++i)
        if (d.records[i]->fft_length == n_len && d.records[i]->levels2 != 0) return d.records[i];
    return nullptr;
}

class TwoPassState : public onepass_test::RestoresState<int> {
  protected:
    void SetUp() override {
        RestoresState::SetUp();
        cpu_flags = BASE_CPU;
        kernels_register();
    }
};

struct Operand {
    const char* name;
    int32_t postfft;  // -1: plain; else the postfft_flag of the square that made it
};

TEST_F(TwoPassState, ProductOfTransformedNumbersTakesEveryOperandToTheFullTransform) {
    // 2^p-1 near the 10K record's limit, and 2^n+1 near the 12K all-complex one's.
    for (const int32_t c : {-1, 1}) {
        SCOPED_TRACE(c);
        const uint32_t p = c < 0 ? 209999 : 249999;
        ASSERT_EQ(fft_setup(1.0, 2, p, c, c < 0 ? 10240 : 12288), 0);
        ASSERT_NE(levels2, 0);
        const mpz_class m = (mpz_class(1) << p) + c;
        gmp_randclass rng(gmp_randinit_default);
        rng.seed(12345);
        FftNumber a = fft_number_alloc(), b = fft_number_alloc(), d = fft_number_alloc();
        // b in each state a caller may hold: plain, after a square that left
        // pass 1 done, after a plain square.
        for (const Operand op : {Operand{"plain", -1}, Operand{"post-FFT", 1}, Operand{"squared", 0}}) {
            SCOPED_TRACE(op.name);
            const mpz_class va = rng.get_z_range(m), vb = rng.get_z_range(m);
            put(va, a);
            fft_forward(a, a);
            put(vb, b);
            mpz_class want_b = vb;
            if (op.postfft >= 0) {
                postfft_flag = op.postfft;
                fft_square(b);
                postfft_flag = 0;
                want_b = vb * vb % m;
            }
            fft_error_flags = 0;
            fft_mul_both_transformed(a, b, d);
            EXPECT_EQ(fft_error_flags & FFT_ILLEGAL_SUMOUT, 0u);
            EXPECT_EQ(get(d), va * want_b % m);
            // Both operands now hold the full transform and serve again.
            EXPECT_EQ(fft_header(b)->fft_state, FFT_STATE_FORWARD);
            fft_mul_both_transformed(b, b, d);
            EXPECT_EQ(get(d), want_b * want_b % m);
        }
        // A state no operation leaves: no product, a failed call.
        put(mpz_class(5), a);
        fft_forward(a, a);
        put(mpz_class(7), d);
        fft_header(b)->fft_state = 7;
        fft_error_flags = 0;
        testing::internal::CaptureStderr();
        fft_mul_both_transformed(a, b, d);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(fft_error_flags & FFT_ILLEGAL_SUMOUT, 0u);
        EXPECT_NE(err.find("an operand is in the unknown FFT state 7"), std::string::npos) << err;
        EXPECT_EQ(get(d), 7);
        fft_error_flags = 0;
        fft_done();
    }
}

TEST_F(TwoPassState, RecordTheFrameCannotRunIsRefusedAtSetUp) {
    const DispatchRecord* real = twopass_record(TABLE_SSE2_MINUS, 10240);
    ASSERT_NE(real, nullptr);
    ASSERT_EQ(real->block_count, 10u);
    ASSERT_EQ(real->level_loop_count2, 2u | 8u << 11);  // sections 2, 8
    struct Forged {
        const char* what;
        uint32_t n_len, blocks, sections;
        const char* message;
    };
    const Forged cases[] = {
        {"one section for five", 10240, 10, 10, "its sections do not follow its block count"},
        {"sections of seven for five", 10240, 10, 2u | 4u << 11 | 4u << 22, "its sections do not follow its block count"},
        {"odd factor 9", 9216, 9, 9, "its block count has an odd factor other than 3, 5 or 7"},
    };
    for (const Forged& f : cases) {
        SCOPED_TRACE(f.what);
        DispatchRecord r = *real;
        r.fft_length = f.n_len;
        r.max_exponent = f.n_len * 19;
        r.block_count = f.blocks;
        r.loop_count = f.blocks - 1;
        r.level_loop_count2 = f.sections;
        r.flags &= RECORD_CLM_MASK;  // no cache needed, whatever the machine
        fft_table_clear(TABLE_SSE2_MINUS);
        fft_table_clear(TABLE_SSE2_PLUS);
        ASSERT_TRUE(fft_table_append_run(TABLE_SSE2_MINUS, &r, 1, 0));
        testing::internal::CaptureStderr();
        const int32_t code = fft_setup(1.0, 2, f.n_len * 17, -1, f.n_len);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, FFT_ERR_MEMORY);
        EXPECT_EQ(fft_length, 0);
        EXPECT_NE(err.find("The SSE2 two-pass record of FFT length " + std::to_string(f.n_len) +
                           " (Levels2 8, clm " + std::to_string((real->flags & RECORD_CLM_MASK) / 2) +
                           ") cannot run: " + f.message + ".\n"),
                  std::string::npos)
            << err;
    }
    fft_table_clear(TABLE_SSE2_MINUS);
    fft_table_clear(TABLE_SSE2_PLUS);
    kernels_register();
    // The real record sets up as before.
    EXPECT_EQ(fft_setup(1.0, 2, 10240 * 17, -1, 10240), 0);
}

}  // namespace
