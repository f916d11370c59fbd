// FFT numbers: word layouts, header, allocation with free list and pool,
// word access and aligned memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "fake_setup.h"
#include "fft/fft_number.h"
#include "onepass_rows.h"

namespace {

// Offsets are distinct 8-byte slots below data_bytes; a one-pass number
// uses every slot.
void expect_bijection(int layout, uint32_t n_len, uint32_t l2, uint32_t pad, bool dense) {
    // The size is taken from the last word, which presumes that it has the highest offset. The
    // range check below fails if another word lies beyond it.
    const uint32_t bytes = fft_word_offset_in(layout, n_len, n_len - 1, l2, pad) + 8;
    std::vector<bool> used(bytes / 8 + 1);
    for (uint32_t i = 0; i < n_len; ++i) {
        const uint32_t o = fft_word_offset_in(layout, n_len, i, l2, pad);
        ASSERT_EQ(o % 8, 0u) << n_len << " word " << i;
        // This must come before the bitmap is indexed, as an offset out of range would read past
        // its end.
        ASSERT_LT(o, bytes) << n_len << " word " << i;
        ASSERT_FALSE(used[o / 8]) << layout << " " << n_len << " word " << i;
        used[o / 8] = true;
    }
    // n_len distinct slots within 8 * n_len bytes leave none unused, so the size check completes
    // the proof for dense layouts.
    if (dense) {
        EXPECT_EQ(bytes, 8 * n_len) << n_len;
    }
}

// The layout depends on the length and not on the sign of c, so the rows of both tables go through
// the same layout constant.
TEST(FftWordOffset, OnePassLayoutsAreBijections) {
    for (const Sse2Row& r : sse2_minus_rows) expect_bijection(LAYOUT_SSE2_ONEPASS, r.fft_length, 0, 0, true);
    for (const Sse2Row& r : sse2_plus_rows) expect_bijection(LAYOUT_SSE2_ONEPASS, r.fft_length, 0, 0, true);
    for (const X87Row& r : x87_minus_rows) expect_bijection(LAYOUT_X87_ONEPASS, r.fft_length, 0, 0, true);
    for (const X87Row& r : x87_plus_rows) expect_bijection(LAYOUT_X87_ONEPASS, r.fft_length, 0, 0, true);
}

// These layouts contain gaps for padding, so only distinct, aligned offsets are required and not a
// full range.
TEST(FftWordOffset, TwoPassLayoutsAreBijections) {
    const struct {
        int layout;
        uint32_t n_len, l2, pad;
    } cases[] = {
        {LAYOUT_X87_TWOPASS, 5120, 8, 0},     {LAYOUT_X87_TWOPASS, 98304, 10, 0},
        {LAYOUT_SSE2_TWOPASS, 10240, 8, 896}, {LAYOUT_SSE2_TWOPASS, 40960, 11, 0},
        {LAYOUT_SSE2_TWOPASS, 229376, 10, 256}, {LAYOUT_SSE2_TWOPASS, 163840, 10, 512},
    };
    for (const auto& c : cases) expect_bijection(c.layout, c.n_len, c.l2, c.pad, false);
}

// In the x87 layouts, words j and j + n/2 share a 16-byte pair: for 32, words 0 and 16 lie at 0
// and 8, word 1 at 16. The two-pass form adds 64 bytes after 256 pairs, and 128 where a pass-2
// block ends too. For SSE2 with levels 8, a block is 2^10 doubles or 8192 bytes, so word 256
// starts at 8192 + 128 + 896 = 9216.
TEST(FftWordOffset, WorkedExamples) {
    const struct {
        int layout;
        uint32_t n_len, l2, pad, word, offset;
    } cases[] = {
        {LAYOUT_X87_ONEPASS, 32, 0, 0, 0, 0},
        {LAYOUT_X87_ONEPASS, 32, 0, 0, 16, 8},
        {LAYOUT_X87_ONEPASS, 32, 0, 0, 1, 16},
        {LAYOUT_X87_ONEPASS, 32, 0, 0, 17, 24},
        {LAYOUT_X87_TWOPASS, 5120, 10, 0, 256, 16 * 256 + 64},
        {LAYOUT_X87_TWOPASS, 5120, 8, 0, 256, 16 * 256 + 128},  // also a pass-2 block ends
        {LAYOUT_X87_TWOPASS, 5120, 10, 0, 2560 + 255, 16 * 255 + 8},
        {LAYOUT_SSE2_ONEPASS, 64, 0, 0, 0, 0},
        {LAYOUT_SSE2_ONEPASS, 64, 0, 0, 1, 16},
        {LAYOUT_SSE2_ONEPASS, 64, 0, 0, 16, 8},
        {LAYOUT_SSE2_ONEPASS, 64, 0, 0, 8, 256},
        {LAYOUT_SSE2_ONEPASS, 64, 0, 0, 32, 32},
        {LAYOUT_SSE2_ONEPASS, 64, 0, 0, 2, 64},
        // 80 = 5*16: the first t = 2 groups hold the first fifth of each half.
        {LAYOUT_SSE2_ONEPASS, 80, 0, 0, 2, 64},
        {LAYOUT_SSE2_ONEPASS, 80, 0, 0, 4, 8},
        {LAYOUT_SSE2_ONEPASS, 80, 0, 0, 8, 128},
        // SSE2 two-pass: a block of 2^(L+2) doubles, then its pad.
        // Words j and j + 2^(L-1) share a 16-byte pair; j + 1 is the next line.
        {LAYOUT_SSE2_TWOPASS, 10240, 8, 896, 1, 64},
        {LAYOUT_SSE2_TWOPASS, 10240, 8, 896, 128, 8},
        {LAYOUT_SSE2_TWOPASS, 10240, 8, 896, 256, 8192 + 128 + 896},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fft_word_offset_in(c.layout, c.n_len, c.word, c.l2, c.pad), c.offset)
            << c.layout << " " << c.n_len << " word " << c.word;
}

// Without a pad, SSE2 two-pass data pads 128 bytes after every 8192.
TEST(FftWordOffset, Sse2TwoPassPadsEvery8192Bytes) {
    const uint32_t n_len = 40960, l2 = 11;
    // The step of 7 shares no factor with 40960, so the sampled words do not all fall on the same
    // position within a block.
    for (uint32_t i = 0; i < n_len; i += 7) {
        // Data and padding repeat every 8192 + 128 = 8320 bytes, so a remainder of 8192 or more
        // would put a word into the padding.
        const uint32_t o = fft_word_offset_in(LAYOUT_SSE2_TWOPASS, n_len, i, l2, 0);
        EXPECT_LT(o % 8320, 8192u) << i;
    }
    // With one: each block of 2^(L+2) doubles is followed by it. 40960 has
    // five blocks; the first holds j' = 0 and 1, so block 1 starts at 2^(L+1).
    const uint32_t block = 8 << (l2 + 2);
    // Here a block is 8 << 13 = 65536 bytes with eight paddings of 128 inside, so word 4096 is
    // expected at 65536 + 1024 + 256 = 66816.
    const uint32_t o = fft_word_offset_in(LAYOUT_SSE2_TWOPASS, n_len, 2u << l2, l2, 256);
    EXPECT_EQ(o, block + 128 * (block / 8192) + 256);
}

// The set-up fixes the length at 64, so each number has 512 data bytes. It is the first member and
// therefore destroyed last, and its globals hold for the whole test and TearDown.
class FftNumbers : public ::testing::Test {
protected:
    FakeSetup setup{1.0, 1000, -1, 64, 1};
    int32_t saved_align = alloc_alignment, saved_offset = alloc_offset;
    // A caller's pool outlives its numbers: TearDown releases them first.
    std::vector<char> pool = std::vector<char>(4096);
    // Each test starts without numbers and without a pool, so allocations come from the heap until
    // a test sets pool_next and pool_bytes_left.
    void SetUp() override {
        fft_number_reset();
        alloc_alignment = 128;
        alloc_offset = 0;
        pool_next = nullptr;
        pool_bytes_left = 0;
    }
    void TearDown() override {
        fft_number_release_all();
        pool_next = nullptr;
        pool_bytes_left = 0;
        alloc_alignment = saved_align;
        alloc_offset = saved_offset;
    }
};

// A number taken from the free list keeps both its words and its header fields. Callers that need
// a zero or a fresh unnorm_count must set it themselves after reuse.
TEST_F(FftNumbers, NewNumbersAreZeroAndReusedOnesUnchanged) {
    FftNumber a = fft_number_alloc();
    ASSERT_NE(a, nullptr);
    FftNumberHeader* h = fft_header(a);
    EXPECT_EQ(h->data_bytes, 512);
    EXPECT_EQ(h->heap_block, 1);
    EXPECT_EQ(h->unnorm_count, 1);
    EXPECT_EQ(h->fft_state, 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(a[i], 0.0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 128, 0u);

    a[5] = 7.0;
    h->unnorm_count = 3;
    h->fft_state = 3;
    fft_number_free(a);
    fft_number_free(a);  // twice: listed once
    EXPECT_EQ(free_count, 1);
    FftNumber b = fft_number_alloc();
    EXPECT_EQ(b, a);
    EXPECT_EQ(b[5], 7.0);
    EXPECT_EQ(fft_header(b)->unnorm_count, 3);
    EXPECT_EQ(fft_header(b)->fft_state, 3);
    // The reused number left the list, so this call has to create another one.
    EXPECT_NE(fft_number_alloc(), a);  // the free list is empty again
    fft_number_free(nullptr);
    EXPECT_EQ(free_count, 0);
}

// Saved word i lies 40 + 8 * i bytes below the data. Word 6 starts 88 bytes below, still inside
// the 96 bytes that precede the data. Reading through memcpy checks the position independently of
// the accessor.
TEST_F(FftNumbers, ZeroPaddedWordsSitBelowTheHeaderFields) {
    FftNumber a = fft_number_alloc();
    for (int i = 0; i < 7; ++i) fft_zp_saved_word(a, i) = i + 1.0;
    const char* data = reinterpret_cast<const char*>(a);
    for (int i = 0; i < 7; ++i) {
        double v;
        std::memcpy(&v, data - 40 - 8 * i, 8);
        EXPECT_EQ(v, i + 1.0) << i;
    }
}

// Growth happens when a number no longer fits, not when the list becomes full: 50 numbers keep
// capacity 50, and the next one makes it 75. The half is rounded down, so 75 + 37 gives 112.
TEST_F(FftNumbers, ListsGrowByHalf) {
    for (int i = 0; i < 50; ++i) ASSERT_NE(fft_number_alloc(), nullptr);
    EXPECT_EQ(number_capacity, 50);
    fft_number_alloc();
    EXPECT_EQ(number_capacity, 75);
    for (int i = 51; i < 75; ++i) fft_number_alloc();
    EXPECT_EQ(number_capacity, 75);
    fft_number_alloc();
    EXPECT_EQ(number_capacity, 112);
    EXPECT_EQ(number_count, 76);
    fft_number_free_all();
    EXPECT_EQ(free_count, 76);
    // Freeing all lists the numbers in the order of their allocation.
    for (int i = 0; i < 76; ++i) EXPECT_EQ(free_list[i], number_list[i]);
}

// Freeing a listed number again leaves the count at 4. Unfree then closes the gap, so the later
// entries move down by one and keep their order.
TEST_F(FftNumbers, UnfreeRemovesEveryOccurrenceKeepingOrder) {
    FftNumber n[4];
    for (auto& x : n) x = fft_number_alloc();
    fft_number_free_all();
    fft_number_free2(n[1]);  // already there
    EXPECT_EQ(free_count, 4);
    fft_number_unfree(n[1]);
    ASSERT_EQ(free_count, 3);
    EXPECT_EQ(free_list[0], n[0]);
    EXPECT_EQ(free_list[1], n[2]);
    EXPECT_EQ(free_list[2], n[3]);
}

// A block is data plus 96 bytes, rounded up to 128: 608 becomes 640. The pool serves a request
// only if 512 bytes remain afterwards, so 1152 bytes are enough and 1151 are not. On refusal the
// number comes from the heap and the pool variables stay as they were.
TEST_F(FftNumbers, PoolServesOnlyWhileItKeepsDataBytesSpare) {
    const int32_t data = 512, block = (512 + 96 + 127) / 128 * 128;
    for (int extra : {0, -1}) {
        fft_number_release_all();
        pool_next = pool.data();
        pool_bytes_left = data + block + extra;
        FftNumber a = fft_number_alloc();
        if (extra == 0) {
            // The data follows pool_next directly after the 96 bytes; its address is not rounded
            // up.
            EXPECT_EQ(reinterpret_cast<char*>(a), pool.data() + 96);
            EXPECT_EQ(fft_header(a)->heap_block, 0);
            EXPECT_EQ(pool_next, pool.data() + block);
            EXPECT_EQ(pool_bytes_left, data);
        } else {
            EXPECT_EQ(fft_header(a)->heap_block, 1);
            EXPECT_EQ(pool_next, pool.data());
            EXPECT_EQ(pool_bytes_left, data + block - 1);
        }
    }
}

// The data address, not the start of the block, must leave the remainder alloc_offset when divided
// by alloc_alignment. For {4096, 64} it lies 64 bytes past a page boundary.
TEST_F(FftNumbers, HeapDataKeepsTheAlignmentOffset) {
    const int32_t cases[][2] = {{128, 0}, {1024, 128}, {4096, 0}, {4096, 64}};
    for (const auto& c : cases) {
        alloc_alignment = c[0];
        alloc_offset = c[1];
        FftNumber a = fft_number_alloc();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % c[0], static_cast<uintptr_t>(c[1]));
    }
}

// The copy takes words, sumout and the saved words below the header. heap_block describes where
// the destination's own memory came from, so it must stay 0 for the pooled number.
TEST_F(FftNumbers, CopyKeepsTheDestinationsBlockFlag) {
    FftNumber heap = fft_number_alloc();
    pool_next = pool.data();
    pool_bytes_left = 4096;
    FftNumber pooled = fft_number_alloc();
    heap[3] = 1.5;
    fft_header(heap)->sumout = 2.5;
    fft_zp_saved_word(heap, 6) = 4.0;
    fft_number_copy(heap, pooled);
    EXPECT_EQ(pooled[3], 1.5);
    EXPECT_EQ(fft_header(pooled)->sumout, 2.5);
    EXPECT_EQ(fft_zp_saved_word(pooled, 6), 4.0);
    EXPECT_EQ(fft_header(pooled)->heap_block, 0);
}

// In rational mode the stored value is cut toward zero, so 5.9 gives 5 and -5.9 gives -5. The
// range is tested at both ends of int32_t: -2^31 passes and one less is refused.
TEST_F(FftNumbers, GetWordRoundsAndRejectsNonFinite) {
    rational_fft = 1;
    FftNumber a = fft_number_alloc();
    const struct {
        double stored;
        int32_t result, value;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), -1, 99},
        {-std::numeric_limits<double>::infinity(), -1, 99},
        {std::nan(""), -1, 99},
        {0x1p40, -1, 99},  // beyond 32 bits
        {-0x1p31 - 1, -1, 99},
        {-0x1p31, 0, INT32_MIN},
        {2147483647.0, 0, INT32_MAX},
        {5.9, 0, 5},
        {-5.9, 0, -5},
    };
    for (const auto& c : cases) {
        *fft_word_address(a, 3) = c.stored;
        // The start value 99 is outside the accepted results, so finding it again shows that a
        // refused word leaves the output untouched.
        int32_t out = 99;
        EXPECT_EQ(fft_get_word(a, 3, &out), c.result) << c.stored;
        EXPECT_EQ(out, c.value) << c.stored;
    }
    // Irrational mode rounds the unweighted value to nearest, halves away
    // from zero except -0.5.
    rational_fft = 0;
    fft_weights_init(0, 1.0, 1000, -1, 64);  // word 0 has weight 1
    const double rounding[][2] = {{-0.5, 0}, {-1.5, -2}, {1.5, 2}, {0.49, 0}, {-0.51, -1}};
    for (const auto& r : rounding) {
        *fft_word_address(a, 0) = r[0];
        int32_t out = 99;
        EXPECT_EQ(fft_get_word(a, 0, &out), 0);
        EXPECT_EQ(out, static_cast<int32_t>(r[1])) << r[0];
    }
}

// 1203 / 64 is not a whole number, so rational mode is off and the words go through their weights.
// Any rounding error left by weighting and unweighting must stay below one half.
TEST_F(FftNumbers, SetThenGetRoundTripsWeightedWords) {
    for (const int32_t c : {-1, -3, 5}) {
        FakeSetup s(1.0, 1203, c, 64, 1);
        FftNumber a = fft_number_alloc();
        for (uint32_t i = 0; i < 64; ++i) {
            // The product wraps modulo 2^32, which is defined for unsigned values. The cast comes
            // before the subtraction so that results from -1000000 to 1000000 keep their sign.
            const int32_t v = static_cast<int32_t>(i * 2654435761u % 2000001) - 1000000;
            fft_set_word(a, i, v);
            int32_t out = 0;
            ASSERT_EQ(fft_get_word(a, i, &out), 0);
            EXPECT_EQ(out, v) << c << " word " << i;
        }
        fft_set_word(a, 7, 0);
        EXPECT_EQ(*fft_word_address(a, 7), 0.0);
    }
}

// 1203 = 64 * 18 + 51, so 51 words have 19 bits and the other 13 have 18.
TEST_F(FftNumbers, BigWordsAndBitPositions) {
    FakeSetup s(1.0, 1203, -1, 64, 1);  // 18.8 bits per word
    int bigs = 0;
    for (uint32_t i = 0; i < 64; ++i) bigs += fft_is_big_word(i);
    EXPECT_EQ(bigs, 1203 % 64);
    uint32_t w;
    int32_t b;
    fft_bit_to_word(0, &w, &b);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(b, 0);
    fft_bit_to_word(19, &w, &b);  // word 1 starts at bit ceil(18.797) = 19
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(b, 0);
    // Bits past the end are not an error: the last word is returned, with a bit number counted
    // from its base that may exceed the word's size.
    fft_bit_to_word(5000, &w, &b);
    EXPECT_EQ(w, 63u);
    EXPECT_EQ(b, 5000 - fft_word_base(63));
}

// Alignment applies to p + offset, so p itself may be unaligned: with alignment 16 and offset 100
// it lies 12 bytes past a multiple of 16. The free call still takes p as returned.
TEST(FftAlignedMemory, BlockPlusOffsetIsAligned) {
    for (size_t align : {16u, 128u, 4096u})
        for (size_t offset : {0u, 8u, 32u, 100u}) {
            char* p = static_cast<char*>(mem_alloc_aligned_offset(1000, align, offset));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p + offset) % align, 0u);
            // Filling all 1000 bytes before the free checks that the data does not overlap what
            // the free call needs.
            std::memset(p, 0xAB, 1000);
            mem_free_aligned(p);
        }
    void* q = mem_alloc_aligned(64, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
    mem_free_aligned(q);
    mem_free_aligned(nullptr);
}

}  // namespace
