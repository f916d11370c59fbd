// Dispatch records against the library: the tables the executable
// registers, in the order of their places, and every two-pass record's
// geometry and table bytes against the layout the library builds for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/startup.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_tables.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/x87/x87_onepass.h"

namespace {

// The section counts in 11-bit fields, from the leading factor of n_blocks.
uint32_t section_word(uint32_t n_blocks) {
    // Halving leaves the leading factor: 20 goes to 10 and then 5, 28 to 14 and then 7, while 12
    // stops at 6.
    uint32_t lead = n_blocks;
    while (lead > 8) lead /= 2;
    // Two sections of one and four fifths. n_blocks = 20 gives 4 and 16, packed as 4 | 16 << 11 =
    // 0x8004.
    if (lead == 5) return n_blocks / 5 | (4 * n_blocks / 5) << 11;
    // Three sections of one, two and four sevenths. n_blocks = 14 gives 2, 4 and 8, packed as
    // 0x2002002.
    if (lead == 7) return n_blocks / 7 | (2 * n_blocks / 7) << 11 | (4 * n_blocks / 7) << 22;
    // Leading factors 6 and 8 make a single section, so the word is the count itself. Even 1024
    // fits an 11-bit field.
    return n_blocks;
}

// What the library's layout and loader take from an SSE2 two-pass record.
void expect_sse2_twopass_record(const DispatchRecord& r, bool real) {
    SCOPED_TRACE(std::to_string(r.fft_length) + (real ? " 2^N-c" : " all-complex") + " flags " +
                 std::to_string(r.flags));
    const uint32_t l2 = r.levels2;
    // Fatal, because the shifts and the table size below depend on this value.
    ASSERT_TRUE(l2 == 8 || (l2 >= 10 && l2 <= 13)) << l2;
    // A block covers 2^(levels2 + 2) words, so 10240 with levels2 = 8 has 10240 >> 10 = 10 blocks.
    // Shifting back on the next line proves that no remainder was dropped.
    const uint32_t n_blocks = r.fft_length >> (l2 + 2);
    EXPECT_EQ(n_blocks << (l2 + 2), r.fft_length);
    EXPECT_TRUE(n_blocks >= 5 && n_blocks <= 1024) << n_blocks;
    EXPECT_EQ(r.block_count, n_blocks);
    // The real transform loops over one block fewer, 9 for the 10 blocks of length 10240.
    EXPECT_EQ(r.loop_count, real ? n_blocks - 1 : n_blocks);
    EXPECT_EQ(r.level_loop_count2, section_word(n_blocks));
    EXPECT_EQ(r.level_loop_count1, 1u);
    EXPECT_EQ(r.level_loop_count3, 1u);
    EXPECT_EQ(record_first_count(r), 1u);
    const uint32_t clm = r.flags & RECORD_CLM_MASK;
    EXPECT_TRUE(clm == 2 || clm == 4 || clm == 8) << clm;
    // 1 + the block pad, a multiple of 128 (-128 included).
    EXPECT_EQ((static_cast<int32_t>(r.packed_group_counts) - 1) % 128, 0);
    // The scratch size comes from the record itself, so this ties table_bytes to the record's
    // other fields instead of to a fixed number.
    EXPECT_EQ(r.table_bytes, fft_table_bytes_for(r.fft_length, l2, clm, r.scratch_bytes, 1, real ? 1 : 0));
}

// The Levels2 8 records, by hand: length, n_blocks, section word and table
// bytes of each length, in both families (generic, write-prefetching twin).
TEST(FftTwoPassRecords, Levels2EightGeometries) {
    struct Geometry {
        bool real;
        uint32_t n_len, n_blocks, sections, table_bytes;
    } const geometries[] = {
        {true, 10240, 10, 0x4002, 59904},      {true, 12288, 12, 0xC, 69632},
        {true, 14336, 14, 0x2002002, 79488},   {true, 16384, 16, 0x10, 89088},
        {true, 20480, 20, 0x8004, 107904},     {true, 24576, 24, 0x18, 127232},
        {true, 28672, 28, 0x4004004, 146688},  {true, 32768, 32, 0x20, 165888},
        {false, 12288, 12, 0xC, 64896},        {false, 16384, 16, 0x10, 84224},
        {false, 24576, 24, 0x18, 123904},      {false, 32768, 32, 0x20, 162816},
    };
    // A list opening with 1, the first count the helper expects. It is static, so the pointer in
    // the record stays valid.
    static const uint32_t list[] = {1, 0};
    for (const Geometry& g : geometries)
        for (const uint32_t flags : {8u, 0x40000008u}) {
            // Zeroing first matters: scratch_bytes is never set below and goes into the table size
            // as 0.
            DispatchRecord r{};
            r.fft_length = g.n_len;
            r.max_exponent = 21 * g.n_len;
            r.table_bytes = g.table_bytes;
            r.flags = flags;
            r.levels2 = 8;
            r.block_count = g.n_blocks;
            r.packed_group_counts = 897;  // block pad 896
            // Same rule as in the helper, but built from the hand-written block count, so a wrong
            // row in the table fails here.
            r.loop_count = g.real ? g.n_blocks - 1 : g.n_blocks;
            r.level_loop_count1 = 1;
            r.level_loop_count2 = g.sections;
            r.level_loop_count3 = 1;
            r.count_list = list;
            expect_sse2_twopass_record(r, g.real);
        }
}

// The tables as the executable has them.
class FftProgramTables : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the tests can read the tables without
    // registering anything themselves.
    static void SetUpTestSuite() { console_wire_services(); }
};

TEST_F(FftProgramTables, RecordsStandInTheOrderOfTheirPlaces) {
    // Places count from 0, so 31 one-pass records fill 0 to 30 and the next run starts at 31.
    // Places 31 to 46 are 16, matching the eight real lengths above in two flag variants each; 17
    // to 24 match the four all-complex ones. Zeros in the x87 rows switch that check off.
    const struct {
        int table;
        const DispatchRecord* one_pass;
        uint32_t one_pass_count;
        uint32_t levels8_first, levels8_last;  // places of the Levels2 8 records
    } tables[] = {
        {TABLE_SSE2_MINUS, sse2_onepass_records, 31, 31, 46},
        {TABLE_SSE2_PLUS, sse2_onepass_records_ac, 17, 17, 24},
        {TABLE_X87_MINUS, x87_onepass_records, 29, 0, 0},
        {TABLE_X87_PLUS, x87_onepass_records_ac, 15, 0, 0},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE("table " + std::to_string(t.table));
        const DispatchTable& d = fft_dispatch_table(t.table);
        const size_t count = fft_table_size(t.table);
        // Fatal, as the loops below index up to these counts.
        ASSERT_GE(count, t.one_pass_count);
        ASSERT_EQ(d.positions.size(), count);
        // The record list has one entry more than there are records, a null that closes it.
        EXPECT_EQ(d.records[count], nullptr);
        for (uint32_t i = 0; i < t.one_pass_count; ++i) {
            EXPECT_EQ(d.positions[i], i);
            // Compares addresses: the table must point at the family's own array element, not at
            // an equal copy.
            EXPECT_EQ(d.records[i], &t.one_pass[i]) << i;
        }
        for (size_t i = 1; i < count; ++i) {
            const DispatchRecord& a = *d.records[i - 1];
            const DispatchRecord& b = *d.records[i];
            // Places must rise strictly but may have gaps, while lengths may repeat. Records of
            // one length have to agree on the largest exponent.
            EXPECT_LT(d.positions[i - 1], d.positions[i]) << i;
            EXPECT_LE(a.fft_length, b.fft_length) << i;
            if (a.fft_length == b.fft_length) {
                EXPECT_EQ(a.max_exponent, b.max_exponent) << i;
            }
        }
        for (size_t i = t.one_pass_count; i < count; ++i) {
            const uint32_t l2 = d.records[i]->levels2;
            // Past the one-pass run only two-pass records may follow, and a zero levels2 marks a
            // one-pass record.
            EXPECT_NE(l2, 0u) << "place " << d.positions[i];
            if (t.levels8_last && l2 == 8) {
                EXPECT_GE(d.positions[i], t.levels8_first);
                EXPECT_LE(d.positions[i], t.levels8_last);
            }
        }
    }
}

// The Levels2-11 records of 40960 to 131072 (in place) and the Levels2-10
// records take their own places, every one of them.
TEST_F(FftProgramTables, MiddleTwoPassRecordsTakeTheirPlaces) {
    const struct {
        int table;
        // l10_extra is a single place outside the contiguous run, with 0 meaning there is none.
        uint32_t l11_first, l11_last, l10_first, l10_last, l10_extra;
    } tables[] = {{TABLE_SSE2_MINUS, 47, 62, 63, 85, 94}, {TABLE_SSE2_PLUS, 25, 32, 33, 43, 0}};
    for (const auto& t : tables) {
        SCOPED_TRACE("table " + std::to_string(t.table));
        const DispatchTable& d = fft_dispatch_table(t.table);
        std::vector<uint32_t> l11, l10;
        // Stops one short of the end to leave out the closing null.
        for (size_t i = 0; i + 1 < d.records.size(); ++i) {
            const DispatchRecord& r = *d.records[i];
            // Longer records with levels2 = 11 have places outside this run, so the length limit
            // keeps them out of the list.
            if (r.levels2 == 11 && r.fft_length <= 131072) l11.push_back(d.positions[i]);
            if (r.levels2 == 10) l10.push_back(d.positions[i]);
        }
        std::vector<uint32_t> want11, want10;
        for (uint32_t p = t.l11_first; p <= t.l11_last; ++p) want11.push_back(p);
        for (uint32_t p = t.l10_first; p <= t.l10_last; ++p) want10.push_back(p);
        // Appended last because the found places come in ascending order, and 94 lies beyond 85.
        // Comparing whole vectors catches a missing, extra or misplaced record alike.
        if (t.l10_extra) want10.push_back(t.l10_extra);
        EXPECT_EQ(l11, want11);
        EXPECT_EQ(l10, want10);
    }
}

TEST_F(FftProgramTables, TwoPassRecordsFitTheLibrarysLayout) {
    int checked = 0;
    for (const int table : {TABLE_SSE2_MINUS, TABLE_SSE2_PLUS}) {
        const DispatchTable& d = fft_dispatch_table(table);
        for (const DispatchRecord* r : d.records) {
            // Skips the closing null and the one-pass records, which have no block geometry to
            // check.
            if (!r || r->levels2 == 0) continue;
            expect_sse2_twopass_record(*r, table == TABLE_SSE2_MINUS);
            ++checked;
        }
    }
    RecordProperty("sse2_twopass_records", checked);
}

}  // namespace
