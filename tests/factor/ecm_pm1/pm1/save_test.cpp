// The P-1 save file: exact layout and length, round trips of both stages,
// rejection and deletion of every damaged byte, version 3 files, and writes
// that fail without touching the previous file.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_save.h"
#include "factor/ecm_pm1/save_sum.h"
#include "fft/fft_convert.h"
#include "fft/fft_setup.h"
#include "pm1_fixture.h"
#include "store/settings.h"

using namespace pm1_test;

namespace {

class SaveTest : public Pm1Test {
protected:
    void SetUp() override {
        Pm1Test::SetUp();
        setup_fft(1.0, 127, -1);
        x_ = number(mpz_class("123456789012345678901234567"));
        acc_ = number(mpz_class("98765432109876543210"));
    }
    FftNumber number(const mpz_class& v) {
        BigInt* b = big_new(40);
        mpz_class t = v;
        b->sign_len = 0;
        while (t != 0) {
            b->words[b->sign_len++] = uint32_t(mpz_class(t & 0xFFFFFFFFu).get_ui());
            t >>= 32;
        }
        FftNumber f = fft_number_alloc();
        fft_from_big(b, f);
        std::free(b);
        return f;
    }
    mpz_class value(FftNumber f) {
        BigInt* b = big_new(40);
        EXPECT_EQ(fft_to_big(f, b), 0);
        mpz_class v = to_mpz(b);
        std::free(b);
        return v;
    }
    Pm1State stage2_state() {
        Pm1State s;
        s.state = PM1_STATE_STAGE2;
        s.b1_done = s.b1_target = 1000;
        s.b2_done = 1000;
        s.b2_start = 1000;
        s.b2_end = 3000;
        s.first_residue = 8;
        stage2_d = 60;
        stage2_e = 2;
        s.bitmap_bytes = (3000 + 120 + 15) / 16;
        s.bitmap = static_cast<uint8_t*>(std::calloc(s.bitmap_bytes, 1));
        for (uint32_t i = 0; i < s.bitmap_bytes; ++i) s.bitmap[i] = uint8_t(i * 37 + 200);
        s.pairs = 250;
        s.pairs_done = 40;
        return s;
    }
    FftNumber x_ = nullptr, acc_ = nullptr;
    const char* name_ = "m0000127";
};

TEST_F(SaveTest, Stage1FileLayout) {
    Pm1State s;
    s.state = PM1_STATE_STAGE1_REST;
    s.b1_done = 0;
    s.b1_target = 5000;
    s.b2_done = 0;
    stage2_d = stage2_e = 0;
    ASSERT_EQ(pm1_save_write(name_, &s, 997, x_, nullptr), 1);
    const std::string f = read_file(name_);
    // 52 fixed bytes, no bitmap, two pair counts, x of 3 words, the sum.
    ASSERT_EQ(f.size(), 68u + 4 * 3);
    auto u32 = [&](size_t off) {
        return uint32_t(uint8_t(f[off])) | uint32_t(uint8_t(f[off + 1])) << 8 |
               uint32_t(uint8_t(f[off + 2])) << 16 | uint32_t(uint8_t(f[off + 3])) << 24;
    };
    EXPECT_EQ(u32(0), 0x1A2B3C4Du);
    EXPECT_EQ(u32(4), 4u);
    EXPECT_EQ(u32(8), 0u);
    EXPECT_EQ(u32(16), 5000u);
    EXPECT_EQ(u32(32), 997u);
    EXPECT_EQ(u32(48), 0u);
    EXPECT_EQ(u32(60), 3u);
    uint32_t sum = 0;
    for (size_t off = 8; off + 4 < f.size(); off += 4) sum += u32(off);
    EXPECT_EQ(u32(f.size() - 4), sum);
    EXPECT_FALSE(file_exists("x0000127"));
}

TEST_F(SaveTest, Stage2RoundTrip) {
    Pm1State s = stage2_state();
    ASSERT_EQ(pm1_save_write(name_, &s, 0, x_, acc_), 1);
    stage2_d = stage2_e = 0;
    Pm1State r;
    uint32_t counter = 1;
    FftNumber x = nullptr, acc = nullptr;
    ASSERT_EQ(pm1_save_read(name_, &r, &counter, &x, &acc), PM1_READ_OK);
    EXPECT_EQ(r.state, s.state);
    EXPECT_EQ(r.b1_done, s.b1_done);
    EXPECT_EQ(r.b2_end, s.b2_end);
    EXPECT_EQ(r.first_residue, s.first_residue);
    EXPECT_EQ(r.pairs, s.pairs);
    EXPECT_EQ(r.pairs_done, s.pairs_done);
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(stage2_d, 60u);
    EXPECT_EQ(stage2_e, 2u);
    ASSERT_EQ(r.bitmap_bytes, s.bitmap_bytes);
    EXPECT_EQ(std::memcmp(r.bitmap, s.bitmap, s.bitmap_bytes), 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_TRUE(value(x) == value(x_));
    EXPECT_TRUE(value(acc) == value(acc_));
    pm1_state_clear(&s);
    pm1_state_clear(&r);
}

// Every single changed byte, in any field, the bitmap or a residue, gets the
// file rejected and deleted.
TEST_F(SaveTest, AnyChangedByteIsRejected) {
    Pm1State s = stage2_state();
    ASSERT_EQ(pm1_save_write(name_, &s, 0, x_, acc_), 1);
    const std::string good = read_file(name_);
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t delta : {uint8_t(1), uint8_t(0x80)}) {
            std::string bad = good;
            bad[i] = char(uint8_t(bad[i]) ^ delta);
            write_file(name_, bad);
            Pm1State r;
            uint32_t counter;
            FftNumber x = nullptr, acc = nullptr;
            ASSERT_EQ(pm1_save_read(name_, &r, &counter, &x, &acc), PM1_READ_BAD) << "byte " << i;
            ASSERT_FALSE(file_exists(name_)) << "byte " << i;
            EXPECT_EQ(x, nullptr);
            EXPECT_EQ(r.bitmap, nullptr);
        }
    }
    // Cut short anywhere, or with bytes after the sum.
    for (size_t len : {size_t(0), size_t(3), size_t(30), good.size() - 1}) {
        write_file(name_, good.substr(0, len));
        Pm1State r;
        uint32_t counter;
        FftNumber x = nullptr, acc = nullptr;
        EXPECT_EQ(pm1_save_read(name_, &r, &counter, &x, &acc), PM1_READ_BAD) << len;
        EXPECT_FALSE(file_exists(name_));
    }
    write_file(name_, good + std::string(1, '\0'));
    Pm1State r;
    uint32_t counter;
    FftNumber x = nullptr, acc = nullptr;
    EXPECT_EQ(pm1_save_read(name_, &r, &counter, &x, &acc), PM1_READ_BAD);
    pm1_state_clear(&s);
}

// A file whose sum is right but whose plan no run makes is not trusted.
TEST_F(SaveTest, ImpossiblePlanIsRejected) {
    Pm1State s = stage2_state();
    for (auto [d, e] : {std::pair{60u, 13u}, std::pair{45u, 2u}, std::pair{30u, 2u}}) {
        stage2_d = d;
        stage2_e = e;
        ASSERT_EQ(pm1_save_write(name_, &s, 0, x_, acc_), 1);
        Pm1State r;
        uint32_t counter;
        FftNumber x = nullptr, acc = nullptr;
        EXPECT_EQ(pm1_save_read(name_, &r, &counter, &x, &acc), PM1_READ_BAD) << d << " " << e;
    }
    pm1_state_clear(&s);
}

// Version 3: no plan, bitmap or pair counts; stage 2 takes b2_done from the
// counter when B is 0, or when A is 1 and B at least 12.
TEST_F(SaveTest, ReadsVersion3) {
    struct Case {
        uint32_t a, b, want_b2_done;
    } cases[] = {{0, 0, 2500}, {1, 12, 2500}, {1, 11, 1500}, {2, 20, 1500}};
    for (const Case& c : cases) {
        FILE* f = std::fopen(name_, "wb");
        ASSERT_NE(f, nullptr);
        uint32_t sum = 0;
        write_u32_le(f, 0x1A2B3C4D);
        write_u32_le(f, 3);
        for (uint32_t v : {1u, 1000u, 1000u, 1500u, 1000u, 3000u, 2500u, c.a, c.b})
            sum_write_u32(f, v, &sum);
        sum_write_bigint(f, x_, &sum);
        sum_write_bigint(f, acc_, &sum);
        write_u32_le(f, sum);
        std::fclose(f);
        Pm1State r;
        uint32_t counter;
        FftNumber x = nullptr, acc = nullptr;
        ASSERT_EQ(pm1_save_read(name_, &r, &counter, &x, &acc), PM1_READ_OK);
        EXPECT_EQ(r.b2_done, c.want_b2_done);
        EXPECT_EQ(r.bitmap_bytes, 0u);
        EXPECT_TRUE(value(acc) == value(acc_));
    }
}

TEST_F(SaveTest, OtherVersionsAreRejected) {
    Pm1State s;
    ASSERT_EQ(pm1_save_write(name_, &s, 0, x_, nullptr), 1);
    const std::string good = read_file(name_);
    for (char v : {char(2), char(5)}) {
        std::string bad = good;
        bad[4] = v;
        write_file(name_, bad);
        Pm1State r;
        uint32_t counter;
        FftNumber x = nullptr, acc = nullptr;
        EXPECT_EQ(pm1_save_read(name_, &r, &counter, &x, &acc), PM1_READ_BAD);
        EXPECT_FALSE(file_exists(name_));
    }
}

// A file that cannot be opened now is kept for a later try.
TEST_F(SaveTest, UnopenableFileIsKept) {
    Pm1State s;
    ASSERT_EQ(pm1_save_write(name_, &s, 0, x_, nullptr), 1);
    const std::string link = "m0000131";
    ASSERT_EQ(symlink("no_such_target", link.c_str()), 0);
    Pm1State r;
    uint32_t counter;
    FftNumber x = nullptr, acc = nullptr;
    EXPECT_EQ(pm1_save_read(link.c_str(), &r, &counter, &x, &acc), PM1_READ_TRANSIENT);
    struct stat st;
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
}

// Without a segment in progress the stored plan is not stepped by: the one
// an ECM run left in files of earlier versions (D 210, E 0, no P-1 plan)
// reads as none, a P-1 plan is kept (a stage-2 GCD to come names its E), and
// with a bitmap only a P-1 plan is taken.
TEST_F(SaveTest, APlanIsCheckedOnlyWhereASegmentUsesIt) {
    const struct {
        uint32_t state, d, e, want_d, want_e;
    } cases[] = {
        {PM1_STATE_STAGE1_EXP, 210, 0, 0, 0},     {PM1_STATE_STAGE1_REST, 4620, 31, 0, 0},
        {PM1_STATE_STAGE2_DONE, 210, 0, 0, 0},    {PM1_STATE_STAGE2, 2310, 6, 2310, 6},
        {PM1_STATE_STAGE2_DONE, 2310, 12, 2310, 12},
    };
    for (const auto& c : cases) {
        Pm1State s;
        s.state = c.state;
        s.b1_done = s.b1_target = s.b2_done = 997;
        stage2_d = c.d;
        stage2_e = c.e;
        const bool acc = c.state == PM1_STATE_STAGE2;
        ASSERT_EQ(pm1_save_write(name_, &s, c.state == PM1_STATE_STAGE1_REST ? 997 : 3, x_, acc ? acc_ : nullptr), 1);
        stage2_d = stage2_e = 77;
        Pm1State r;
        uint32_t counter = 0;
        FftNumber x = nullptr, a = nullptr;
        EXPECT_EQ(pm1_save_read(name_, &r, &counter, &x, &a), PM1_READ_OK) << c.state << " " << c.d;
        EXPECT_EQ(stage2_d, c.want_d) << c.state << " " << c.d;
        EXPECT_EQ(stage2_e, c.want_e) << c.state << " " << c.d;
        pm1_state_clear(&r);
    }
    // A segment in progress with the plan an ECM run leaves is refused.
    Pm1State s = stage2_state();
    stage2_d = 210;
    stage2_e = 0;
    ASSERT_EQ(pm1_save_write(name_, &s, 0, x_, acc_), 1);
    Pm1State r;
    uint32_t counter = 0;
    FftNumber x = nullptr, a = nullptr;
    EXPECT_EQ(pm1_save_read(name_, &r, &counter, &x, &a), PM1_READ_BAD);
    EXPECT_FALSE(file_exists(name_));
    pm1_state_clear(&s);
    pm1_state_clear(&r);
}

// A write that fails leaves the previous file whole.
TEST_F(SaveTest, FailedWriteKeepsThePreviousFile) {
    for (int two : {0, 1}) {
        TwoBackupFiles = two;
        Pm1State s;
        ASSERT_EQ(pm1_save_write(name_, &s, 11, x_, nullptr), 1);
        const std::string before = read_file(name_);
        // The temporary cannot be made: its name is taken by a directory.
        ASSERT_EQ(mkdir("x0000127", 0755), 0);
        EXPECT_EQ(pm1_save_write(name_, &s, 12, x_, acc_), 0);
        EXPECT_EQ(read_file(name_), before);
        ASSERT_EQ(rmdir("x0000127"), 0);
        // A zero residue cannot be written either.
        FftNumber zero = number(0);
        EXPECT_EQ(pm1_save_write(name_, &s, 13, zero, nullptr), 0);
        EXPECT_EQ(read_file(name_), before);
        EXPECT_FALSE(file_exists("x0000127"));
    }
}

}  // namespace
