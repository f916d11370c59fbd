// The harness of the x87 two-pass common-routine tests.
#include "x87_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu.h"
#include "fft/fft_setup.h"
#include "fft/fft_tables.h"
#include "kernels/common/x87_arith.h"
#include "kernels/twopass/x87/common/x87_twopass.h"

namespace x87tp_test {

namespace {

// The latest install's record, read again by setup for the forced length and by normalise to tell
// whether strips are gathered.
DispatchRecord record;

// 64 bytes per block and, from 128 blocks on, 64 more for each full group of 32 after the first:
// 160 blocks take 10240 + 64 * 4 = 10496. Slot's r / 32 steps cross the same group boundaries.
uint32_t scratch_bytes_for(uint32_t blocks) {
    return blocks < 128 ? 64 * blocks : 64 * blocks + 64 * (blocks / 32 - 1);
}

// Row r of the strip gathered in scratch_area.
char* slot(uint32_t r) {
    return reinterpret_cast<char*>(kernel_state.scratch_area) + r * kernel_state.norm_row_stride +
           (r / 32) * kernel_state.norm_page_step;
}

}  // namespace

void install(const Shape& s) {
    cpu_flags &= ~CPU_SSE2;
    // A live set-up is released before the record and the tables change under it.
    if (fft_length) fft_done();
    // A block holds 2^levels2 pairs, so 2^(levels2 + 1) words: 5120 >> 9 = 10 blocks.
    const uint32_t blocks = s.length >> (s.levels2 + 1);
    const uint32_t scratch = s.scratch ? scratch_bytes_for(blocks) : 0;
    const int real = s.all_complex ? 0 : 1;
    DispatchRecord r{};
    r.max_exponent = static_cast<uint32_t>(s.length * 19.5);
    r.fft_length = s.length;
    r.timing = 1.0f;
    r.table_bytes = fft_table_bytes_for(s.length, s.levels2, s.clm, scratch, 0, real);
    r.flags = s.clm;
    r.scratch_bytes = scratch;
    r.levels2 = s.levels2;
    r.family = &x87_twopass_family_table;
    r.block_count = blocks;
    r.packed_group_counts = 1;
    r.loop_count = s.all_complex ? blocks : blocks - 1;
    r.level_loop_count1 = 1;
    r.level_loop_count2 = 1;
    r.level_loop_count3 = 1;
    record = r;
    // Both tables are emptied, so a selection through them can find this record alone.
    fft_table_clear(TABLE_X87_MINUS);
    fft_table_clear(TABLE_X87_PLUS);
    fft_table_append_run(s.all_complex ? TABLE_X87_PLUS : TABLE_X87_MINUS, &record, 1, 0);
}

int32_t setup(double k, uint32_t n, int32_t c, bool forced) {
    if (fft_length) fft_done();
    return fft_setup(k, 2, n, c, forced ? record.fft_length : 0);
}

Place place(uint32_t i) {
    const uint32_t off = fft_word_offset(static_cast<uint32_t>(fft_length), i);
    // Each 4096 bytes of a block, 256 pairs of 16 bytes, are followed by 64 bytes of padding,
    // hence 4160. Offset 4184 in a block is 24 past the second page's start: position 256 + 1 =
    // 257, half 1.
    const uint32_t stride = kernel_state.pass2_block_stride;
    const uint32_t in = off % stride;
    return {off / stride, 256 * (in / 4160) + (in % 4160) / 16, (in % 16) / 8};
}

uint32_t strip_count() { return kernel_state.pages_per_block * kernel_state.rows_per_page; }

uint32_t strip_counter(uint32_t g) {
    const uint32_t spp = kernel_state.rows_per_page;
    // Pages left go in the high half, strips left in the page from bit 8, both counting the
    // current one. With 4 pages of 64 strips, g = 65 gives 0x33F00; the last strip always has
    // 0x10100.
    return ((kernel_state.pages_per_block - g / spp) << 16) | ((spp - g % spp) << 8);
}

double* strip_address(FftNumber x, uint32_t g) {
    const uint32_t spp = kernel_state.rows_per_page;
    return reinterpret_cast<double*>(reinterpret_cast<char*>(x) + (g / spp) * 4160 +
                                     (g % spp) * 32 * kernel_state.kernel_clm);
}

void normalise(FftNumber x, OpRoutine variant, bool only_strip) {
    KernelState& ks = kernel_state;
    const uint32_t rows = ks.block_count, stride = ks.pass2_block_stride;
    const size_t row_bytes = 32 * ks.kernel_clm;
    const bool scratch = record.scratch_bytes != 0;
    const uint32_t len = static_cast<uint32_t>(fft_length);
    x87::fpu_extended();
    // Seeded once before the loop, so the sum and the walk pointers carry over from strip to
    // strip.
    sum_accum[0] = 0.0;
    ks.norm_flags_ptr = ks.word_flags;
    ks.norm_weights_ptr = ks.weights;
    for (uint32_t g = 0; g < strip_count(); ++g) {
        const uint32_t counter = strip_counter(g);
        char* const row = reinterpret_cast<char*>(strip_address(x, g));
        if (scratch)
            for (uint32_t r = 0; r < rows; ++r) std::memcpy(slot(r), row + size_t{r} * stride, row_bytes);
        std::vector<uint64_t> before;
        if (only_strip) before = bits(x);
        double* const ptr = scratch ? ks.scratch_area : reinterpret_cast<double*>(row);
        x87_twopass_strip = ptr;
        x87_twopass_counter = counter;
        // Nonzero on entry, so that the check after the call can see the variant clear it.
        x87_twopass_input_offset = 4096;
        variant();
        EXPECT_EQ(x87_twopass_strip, ptr);
        EXPECT_EQ(x87_twopass_counter, counter);
        EXPECT_EQ(x87_twopass_input_offset, 0);
        // Scattered back before the comparison below, which reads x and not the scratch copy.
        if (scratch)
            for (uint32_t r = 0; r < rows; ++r) std::memcpy(row + size_t{r} * stride, slot(r), row_bytes);
        if (!only_strip) continue;
        const std::vector<uint64_t> after = bits(x);
        for (uint32_t i = 0; i < len; ++i) {
            if (after[i] == before[i]) continue;
            const Place p = place(i);
            // A strip spans 2 * kernel_clm pairs: with clm 4, position 257 belongs to strip 32.
            const bool in_strip = p.position / (2 * ks.kernel_clm) == g;
            // Only the last strip, and only with k_mul_mode 1, may also touch the last two words.
            const bool top = counter == 0x10100 && k_mul_mode == 1 && i + 2 >= len;
            ASSERT_TRUE(in_strip || top) << "strip " << g << " changed word " << i;
        }
    }
}

void finish(FftNumber x) {
    // Neither routine takes x as an argument, so the destination is set first.
    dest_arg = x;
    x87_twopass_final_carry();
    x87_twopass_exit();
}

void normalise_and_finish(FftNumber x, OpRoutine variant) {
    normalise(x, variant);
    finish(x);
}

std::vector<uint64_t> carries_bits() {
    std::vector<uint64_t> v(2 * size_t{kernel_state.block_count});
    std::memcpy(v.data(), kernel_state.carries, v.size() * 8);
    return v;
}

bool carries_clear() {
    // Bit patterns are compared, so a carry of -0.0 counts as not clear.
    for (uint64_t b : carries_bits())
        if (b != 0) return false;
    return true;
}

}  // namespace x87tp_test
