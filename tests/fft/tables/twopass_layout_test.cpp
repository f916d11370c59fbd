// The SSE2 two-pass data layout: word offsets of worked examples with one,
// two and three sections, overlapping blocks of a -128 pad, and the limits
// of the copy with zeroing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_setup.h"
#include "fft/fft_number.h"
#include "fft/fft_query.h"

namespace {

// Word offsets worked out by hand from blocks, sections and units.
TEST(FftTwoPassLayout, WordOffsetsOfWorkedExamples) {
    const struct {
        uint32_t n_len, l2, word, offset;
    } cases[] = {
        // Levels2 11, 5 blocks: sections of 1 and 4 blocks.
        {40960, 11, 1, 64},
        {40960, 11, 1024, 8},       // lane 1 of column 0
        {40960, 11, 2048, 16},      // word row 1: block 0, second half
        {40960, 11, 4096, 66560},   // word row 2: block 1
        {40960, 11, 20480, 32},     // N/2
        {40960, 11, 40959, 332664},
        // 10 blocks: sections of 2 and 8; word row 1 is block 1.
        {81920, 11, 2048, 66560},
        {81920, 11, 4096, 16},      // word row 2: block 0, second half
        {81920, 11, 8192, 133120},  // word row 4: block 2
        // 14 blocks: sections of 2, 4 and 8.
        {114688, 11, 2048, 66560},   // word row 1: block 1
        {114688, 11, 4096, 16},      // word row 2: block 0, second half
        {114688, 11, 6144, 66576},   // word row 3: block 1, second half
        {114688, 11, 8192, 133120},  // word row 4: block 2
        {114688, 11, 16384, 133136},  // word row 8: block 2, second half
        {114688, 11, 24576, 399360},  // word row 12: block 6
        {114688, 11, 40960, 399376},  // word row 20: block 6, second half
        {114688, 11, 57343, 931672},  // last of half 0: block 13, lane 1, column 1023
        {114688, 11, 57344, 32},
    };
    for (const auto& c : cases) {
        FakeSetup s(1.0, 20 * c.n_len, -1, c.n_len, 1, c.l2, 8, 0);
        EXPECT_EQ(fft_word_offset(c.n_len, c.word), c.offset) << c.n_len << " word " << c.word;
    }
    FakeSetup s(1.0, 20 * 40960, -1, 40960, 1, 11, 8, 0);
    EXPECT_EQ(fft_number_bytes(40960), 332672u);
}

struct PadCase {
    uint32_t n_len, l2;
    int32_t pad;
};

// With a block pad of -128 a block begins in the last pad bytes of the one
// before: all N words still have their own 8 bytes, none in pad bytes, all
// inside the data area.
TEST(FftTwoPassLayout, OverlappingBlocksLoseNoData) {
    const PadCase cases[] = {
        {10240, 8, -128},  {20480, 10, -128}, {57344, 11, -128}, {114688, 11, -128},
        {229376, 12, -128}, {327680, 13, -128}, {196608, 12, -128}, {40960, 11, 0},
        {10240, 8, 896},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.n_len) + " pad " + std::to_string(c.pad));
        FakeSetup s(1.0, 20 * c.n_len, -1, c.n_len, 1, c.l2, 8, c.pad);
        const int64_t pages = int64_t{1} << (c.l2 - 8);
        const int64_t stride = pages * 8320 + c.pad;
        const int64_t n_blocks = c.n_len >> (c.l2 + 2);
        const int64_t data_bytes = (n_blocks - 1) * stride + pages * 8320 - 128;
        EXPECT_EQ(static_cast<int64_t>(fft_number_bytes(c.n_len)), data_bytes);
        std::vector<uint32_t> offsets(c.n_len);
        for (uint32_t i = 0; i < c.n_len; ++i) {
            const int64_t o = fft_word_offset(c.n_len, i);
            offsets[i] = static_cast<uint32_t>(o);
            ASSERT_EQ(o % 8, 0) << "word " << i;
            ASSERT_LT(o, data_bytes) << "word " << i;
            // Within its block, a word never sits in the 128 pad bytes of a unit.
            ASSERT_LT((o - o / stride * stride) % 8320, 8192) << "word " << i;
        }
        std::sort(offsets.begin(), offsets.end());
        EXPECT_EQ(std::adjacent_find(offsets.begin(), offsets.end()), offsets.end());
    }
}

// The copy with zeroing clears, per slot of a 64-byte group, the lines below
// the slot's limit: exactly the n lowest words, whatever the sections or pads.
TEST(FftTwoPassLayout, ZeroingLimitsCoverExactlyTheLowWords) {
    const PadCase cases[] = {
        {10240, 8, 896}, {40960, 11, 0}, {114688, 11, -128}, {20480, 10, 256}, {24576, 8, 896},
    };
    for (const PadCase& c : cases) {
        FakeSetup s(1.0, 20 * c.n_len, -1, c.n_len, 1, c.l2, 8, c.pad);
        const uint32_t e = 1u << (c.l2 - 1), half = c.n_len / 2;
        for (const uint32_t n : {1u, 5u, e - 1, e, e + 1, 2 * e + 3, 5 * e, half / 2 + 7, half - 1, half}) {
            SCOPED_TRACE(std::to_string(c.n_len) + " n " + std::to_string(n));
            int32_t limits[8];
            fft_zeroing_limits(static_cast<int32_t>(n), limits);
            for (int slot = 4; slot < 8; ++slot) EXPECT_EQ(limits[slot], 0);
            for (uint32_t j = 0; j < c.n_len; ++j) {
                const int32_t o = static_cast<int32_t>(fft_word_offset(c.n_len, j));
                const bool zeroed = o < limits[(o % 64) / 8];
                ASSERT_EQ(zeroed, j < n) << "word " << j;
            }
        }
    }
}

}  // namespace
