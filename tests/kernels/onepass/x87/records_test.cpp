// The x87 one-pass records and family table as data: the fields that follow
// from the length (loop count, table bytes), the family table's empty slots,
// and what the selection picks from them once registered.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_tables.h"
#include "kernels/kernels.h"
#include "kernels/onepass/x87/x87_onepass.h"

namespace {

// The flag real tells the two tables apart, because loop count and table size follow different
// rules in each.
struct Table {
    const DispatchRecord* recs;
    size_t count;
    bool real;
};

TEST(X87Records, FieldsFollowFromTheLength) {
    for (const Table& t : {Table{x87_onepass_records, 29, true}, Table{x87_onepass_records_ac, 15, false}}) {
        for (size_t i = 0; i < t.count; ++i) {
            const DispatchRecord& r = t.recs[i];
            SCOPED_TRACE(std::to_string(r.fft_length) + (t.real ? "" : " all-complex"));
            // A real length of 32 gives 32 / 8 - 1 = 3, while an all-complex length of 32 would
            // give 4.
            EXPECT_EQ(r.loop_count, t.real ? r.fft_length / 8 - 1 : r.fft_length / 8);
            EXPECT_EQ(r.table_bytes, fft_table_bytes_for(r.fft_length, 0, 0, 0, 0, t.real ? 1 : 0));
            EXPECT_EQ(r.levels2, 0u);
            EXPECT_EQ(r.flags, 0u);
            EXPECT_EQ(r.family, &x87_onepass_family_table);
            EXPECT_GT(r.timing, 0.0f);
            ASSERT_TRUE(r.fft && r.square && r.mul && r.mul_both_transformed);
            if (i > 0) {
                // Both comparisons are strict, so a repeated length fails as well as one out of
                // order.
                EXPECT_GT(r.fft_length, t.recs[i - 1].fft_length);
                EXPECT_GT(r.max_exponent, t.recs[i - 1].max_exponent);
            }
        }
    }
}

TEST(X87Records, FamilyTableSlots) {
    const FamilyTable& f = x87_onepass_family_table;
    for (int s = 0; s < FAMILY_TABLE_SLOTS; ++s) {
        // The comparison works both ways: these four slots must be null, and a null in another
        // slot fails too.
        const bool empty = s == 16 || s == 17 || s == 28 || s == 29;
        EXPECT_EQ(f.slots[s] == nullptr, empty) << "slot " << s;
    }
    // The transformed-operand slots are the unnormalised operations again.
    EXPECT_EQ(f.slots[FAM_ADD_TRANSFORMED], f.slots[FAM_ADD]);
    EXPECT_EQ(f.slots[FAM_SUB_TRANSFORMED], f.slots[FAM_SUB]);
    EXPECT_EQ(f.slots[FAM_ADDSUB_TRANSFORMED], f.slots[FAM_ADDSUB]);
}

TEST(X87Records, SelectionWithoutSse2PicksThem) {
    const uint32_t saved = cpu_flags;
    cpu_flags &= ~CPU_SSE2;
    kernels_register();
    EXPECT_EQ(fft_table_size(TABLE_X87_MINUS) >= 29, true);
    struct Pick {
        uint32_t n;
        int32_t c;
        uint32_t len;
    } picks[] = {{86243, -1, 4096}, {756, -1, 40}, {700, -1, 32}, {44497, -1, 2048}, {88000, 1, 4096}};
    // With length 0 the selection decides. Exponents 700 and 756 lie on either side of a limit,
    // the first still fitting length 32 and the second needing 40. The pick with c = 1 goes
    // through the plus side, so both signs are covered. The family pointer shows that the record
    // came from this family and not from another one with the same length.
    for (const Pick& p : picks) {
        ASSERT_EQ(fft_select(1.0, 2, p.n, p.c, 0), 0) << p.n;
        EXPECT_EQ(selected_record->fft_length, p.len) << p.n;
        EXPECT_EQ(selected_record->family, &x87_onepass_family_table) << p.n;
    }
    cpu_flags = saved;
}

}  // namespace
