// Every place of the two SSE2 dispatch tables holds the record its
// description gives, one-pass records included: the selection's preference
// is the place, so a record at a wrong place, a clash or an empty place
// changes which FFT a number gets.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fft/fft_dispatch.h"
#include "kernels/kernels.h"
#include "kernels/twopass/sse2/records/sse2_twopass_records.h"

namespace {

// The module at each place, in place order.
const char* const minus_places[] = {
    "sse2_onepass_32", "sse2_onepass_48", "sse2_onepass_64", "sse2_onepass_80", "sse2_onepass_96",
    "sse2_onepass_112", "sse2_onepass_128", "sse2_onepass_160", "sse2_onepass_192", "sse2_onepass_224",
    "sse2_onepass_256", "sse2_onepass_320", "sse2_onepass_384", "sse2_onepass_448", "sse2_onepass_512",
    "sse2_onepass_640", "sse2_onepass_768", "sse2_onepass_896", "sse2_onepass_1024", "sse2_onepass_1280",
    "sse2_onepass_1536", "sse2_onepass_1792", "sse2_onepass_2048", "sse2_onepass_2560", "sse2_onepass_3072",
    "sse2_onepass_3584", "sse2_onepass_4096", "sse2_onepass_5120", "sse2_onepass_6144", "sse2_onepass_7168",
    "sse2_onepass_8192", "sse2_twopass_10240_l8_wp_clm4", "sse2_twopass_10240_l8_clm4",
    "sse2_twopass_12288_l8_wp_clm4", "sse2_twopass_12288_l8_clm4", "sse2_twopass_14336_l8_wp_clm4",
    "sse2_twopass_14336_l8_clm4", "sse2_twopass_16384_l8_wp_clm4", "sse2_twopass_16384_l8_clm4",
    "sse2_twopass_20480_l8_wp_clm4", "sse2_twopass_20480_l8_clm4", "sse2_twopass_24576_l8_wp_clm4",
    "sse2_twopass_24576_l8_clm4", "sse2_twopass_28672_l8_wp_clm4", "sse2_twopass_28672_l8_clm4",
    "sse2_twopass_32768_l8_wp_clm4", "sse2_twopass_32768_l8_clm4", "sse2_twopass_40960_l11_wp_clm4",
    "sse2_twopass_40960_l11_clm4", "sse2_twopass_49152_l11_wp_clm4", "sse2_twopass_49152_l11_clm4",
    "sse2_twopass_57344_l11_wp_clm4", "sse2_twopass_57344_l11_clm4", "sse2_twopass_65536_l11_wp_clm4",
    "sse2_twopass_65536_l11_clm4", "sse2_twopass_81920_l11_wp_clm4", "sse2_twopass_81920_l11_clm4",
    "sse2_twopass_98304_l11_wp_clm4", "sse2_twopass_98304_l11_clm4", "sse2_twopass_114688_l11_wp_clm4",
    "sse2_twopass_114688_l11_clm4", "sse2_twopass_131072_l11_wp_clm4", "sse2_twopass_131072_l11_clm4",
    "sse2_twopass_163840_l10_wp_clm2", "sse2_twopass_163840_l10_clm2", "sse2_twopass_196608_l10_wp_clm2",
    "sse2_twopass_196608_l10_clm4", "sse2_twopass_196608_l10_clm1", "sse2_twopass_229376_l10_wp_clm2",
    "sse2_twopass_229376_l10_clm4", "sse2_twopass_229376_l10_clm2", "sse2_twopass_262144_l10_wp_clm2",
    "sse2_twopass_262144_l10_clm4", "sse2_twopass_262144_l10_clm2", "sse2_twopass_327680_l10_wp_clm1",
    "sse2_twopass_327680_l10_clm4", "sse2_twopass_327680_l10_clm1", "sse2_twopass_393216_l10_wp_clm1",
    "sse2_twopass_393216_l10_clm4", "sse2_twopass_393216_l10_clm2", "sse2_twopass_458752_l10_wp_clm1",
    "sse2_twopass_458752_l10_clm4", "sse2_twopass_458752_l10_clm2", "sse2_twopass_524288_l10_wp_clm1",
    "sse2_twopass_524288_l10_clm4", "sse2_twopass_524288_l10_clm2", "sse2_twopass_655360_l12_wp_clm2",
    "sse2_twopass_655360_l12_clm2", "sse2_twopass_655360_l11_clm4", "sse2_twopass_655360_l11_clm1",
    "sse2_twopass_786432_l12_wp_clm2", "sse2_twopass_786432_l12_clm2", "sse2_twopass_786432_l11_clm4",
    "sse2_twopass_786432_l11_clm2", "sse2_twopass_786432_l10_np_clm1", "sse2_twopass_917504_l12_wp_clm2",
    "sse2_twopass_917504_l12_wp_clm1", "sse2_twopass_917504_l12_clm2", "sse2_twopass_917504_l11_clm4",
    "sse2_twopass_917504_l11_clm2", "sse2_twopass_917504_l11_np_clm1", "sse2_twopass_1048576_l12_wp_clm2",
    "sse2_twopass_1048576_l12_wp_clm1", "sse2_twopass_1048576_l12_clm1", "sse2_twopass_1048576_l11_clm4",
    "sse2_twopass_1048576_l11_clm2", "sse2_twopass_1048576_l11_np_clm1", "sse2_twopass_1310720_l12_wp_clm1",
    "sse2_twopass_1310720_l12_clm4", "sse2_twopass_1310720_l11_clm2", "sse2_twopass_1310720_l11_np_clm1",
    "sse2_twopass_1572864_l12_wp_clm1", "sse2_twopass_1572864_l12_clm4", "sse2_twopass_1572864_l12_clm1",
    "sse2_twopass_1572864_l11_clm1", "sse2_twopass_1572864_l11_np_clm1", "sse2_twopass_1835008_l12_wp_clm1",
    "sse2_twopass_1835008_l12_clm4", "sse2_twopass_1835008_l12_clm1", "sse2_twopass_1835008_l11_clm1",
    "sse2_twopass_1835008_l11_np_clm1", "sse2_twopass_2097152_l12_wp_clm1", "sse2_twopass_2097152_l12_clm4",
    "sse2_twopass_2097152_l12_clm1", "sse2_twopass_2097152_l12_clm2", "sse2_twopass_2097152_l11_np_clm1",
    "sse2_twopass_2621440_l13_wp_clm1", "sse2_twopass_2621440_l12_wp_clm1", "sse2_twopass_2621440_l12_clm4",
    "sse2_twopass_2621440_l12_clm1", "sse2_twopass_3145728_l13_wp_clm1", "sse2_twopass_3145728_l12_wp_clm1",
    "sse2_twopass_3145728_l12_clm4", "sse2_twopass_3145728_l12_clm1", "sse2_twopass_3670016_l13_wp_clm1",
    "sse2_twopass_3670016_l12_wp_clm1", "sse2_twopass_3670016_l12_clm4", "sse2_twopass_3670016_l12_clm2",
    "sse2_twopass_3670016_l12_clm1", "sse2_twopass_4194304_l13_wp_clm1", "sse2_twopass_4194304_l12_wp_clm1",
    "sse2_twopass_4194304_l12_clm4", "sse2_twopass_4194304_l12_clm2", "sse2_twopass_4194304_l12_clm1",
    "sse2_twopass_5242880_l12_wp_clm4", "sse2_twopass_5242880_l12_wp_clm1", "sse2_twopass_5242880_l12_clm4",
    "sse2_twopass_5242880_l12_clm1", "sse2_twopass_6291456_l12_wp_clm4", "sse2_twopass_6291456_l12_wp_clm1",
    "sse2_twopass_6291456_l12_clm4", "sse2_twopass_6291456_l12_clm2", "sse2_twopass_6291456_l12_clm1",
    "sse2_twopass_7340032_l12_wp_clm4", "sse2_twopass_7340032_l12_wp_clm1", "sse2_twopass_7340032_l12_clm4",
    "sse2_twopass_7340032_l12_clm2", "sse2_twopass_7340032_l12_clm1", "sse2_twopass_8388608_l12_wp_clm4",
    "sse2_twopass_8388608_l12_wp_clm1", "sse2_twopass_8388608_l12_clm4", "sse2_twopass_8388608_l12_clm2",
    "sse2_twopass_8388608_l12_clm1", "sse2_twopass_10485760_l13_wp_clm4", "sse2_twopass_10485760_l13_wp_clm1",
    "sse2_twopass_10485760_l13_clm4", "sse2_twopass_10485760_l13_clm1", "sse2_twopass_12582912_l13_wp_clm4",
    "sse2_twopass_12582912_l13_wp_clm1", "sse2_twopass_12582912_l13_clm4", "sse2_twopass_12582912_l13_clm2",
    "sse2_twopass_12582912_l13_clm1", "sse2_twopass_14680064_l13_wp_clm4",
    "sse2_twopass_14680064_l13_wp_clm1", "sse2_twopass_14680064_l13_clm4", "sse2_twopass_14680064_l13_clm2",
    "sse2_twopass_14680064_l13_clm1", "sse2_twopass_16777216_l13_wp_clm4",
    "sse2_twopass_16777216_l13_wp_clm1", "sse2_twopass_16777216_l13_clm4", "sse2_twopass_16777216_l13_clm2",
    "sse2_twopass_16777216_l13_clm1", "sse2_twopass_20971520_l13_wp_clm2",
    "sse2_twopass_20971520_l13_wp_clm1_tight", "sse2_twopass_20971520_l13_clm2",
    "sse2_twopass_20971520_l13_clm1", "sse2_twopass_25165824_l13_wp_clm2",
    "sse2_twopass_25165824_l13_wp_clm1_tight", "sse2_twopass_25165824_l13_clm2",
    "sse2_twopass_25165824_l13_clm1", "sse2_twopass_25165824_l13_np_clm1",
    "sse2_twopass_29360128_l13_wp_clm2", "sse2_twopass_29360128_l13_wp_clm1_tight",
    "sse2_twopass_29360128_l13_clm2", "sse2_twopass_29360128_l13_clm1", "sse2_twopass_29360128_l13_np_clm1",
    "sse2_twopass_33554432_l13_wp_clm1", "sse2_twopass_33554432_l13_wp_clm1_tight",
    "sse2_twopass_33554432_l13_clm2", "sse2_twopass_33554432_l13_clm1", "sse2_twopass_33554432_l13_np_clm1",
};
// The wanted order of the plus table, where the index in this list is the place. Places 0 to 16
// are the one-pass lengths 32 to 8192, and place 17 is the first two-pass record, of length 12288.
// Lengths never decrease, but records of one length follow no sorted order: at 1048576 an l11
// entry stands between two l12 entries. Sorting the list would therefore break the test. A record
// added to the table needs its name inserted here at the same place, since everything after it
// moves up by one and the length of the list is compared too.
const char* const ac_places[] = {
    "sse2_onepass_32_ac", "sse2_onepass_48_ac", "sse2_onepass_64_ac", "sse2_onepass_96_ac",
    "sse2_onepass_128_ac", "sse2_onepass_192_ac", "sse2_onepass_256_ac", "sse2_onepass_384_ac",
    "sse2_onepass_512_ac", "sse2_onepass_768_ac", "sse2_onepass_1024_ac", "sse2_onepass_1536_ac",
    "sse2_onepass_2048_ac", "sse2_onepass_3072_ac", "sse2_onepass_4096_ac", "sse2_onepass_6144_ac",
    "sse2_onepass_8192_ac", "sse2_twopass_12288_ac_l8_wp_clm4", "sse2_twopass_12288_ac_l8_clm4",
    "sse2_twopass_16384_ac_l8_wp_clm4", "sse2_twopass_16384_ac_l8_clm4", "sse2_twopass_24576_ac_l8_wp_clm4",
    "sse2_twopass_24576_ac_l8_clm4", "sse2_twopass_32768_ac_l8_wp_clm4", "sse2_twopass_32768_ac_l8_clm4",
    "sse2_twopass_49152_ac_l11_wp_clm4", "sse2_twopass_49152_ac_l11_clm4",
    "sse2_twopass_65536_ac_l11_wp_clm4", "sse2_twopass_65536_ac_l11_clm4",
    "sse2_twopass_98304_ac_l11_wp_clm4", "sse2_twopass_98304_ac_l11_clm4",
    "sse2_twopass_131072_ac_l11_wp_clm4", "sse2_twopass_131072_ac_l11_clm4",
    "sse2_twopass_196608_ac_l10_wp_clm2", "sse2_twopass_196608_ac_l10_clm1",
    "sse2_twopass_262144_ac_l10_wp_clm1", "sse2_twopass_262144_ac_l10_clm4",
    "sse2_twopass_262144_ac_l10_clm2", "sse2_twopass_393216_ac_l10_wp_clm1",
    "sse2_twopass_393216_ac_l10_clm4", "sse2_twopass_393216_ac_l10_clm2",
    "sse2_twopass_524288_ac_l10_wp_clm1", "sse2_twopass_524288_ac_l10_clm4",
    "sse2_twopass_524288_ac_l10_clm2", "sse2_twopass_786432_ac_l12_wp_clm2",
    "sse2_twopass_786432_ac_l12_clm2", "sse2_twopass_786432_ac_l11_clm4", "sse2_twopass_786432_ac_l11_clm2",
    "sse2_twopass_786432_ac_l11_np_clm1", "sse2_twopass_1048576_ac_l12_wp_clm1",
    "sse2_twopass_1048576_ac_l12_clm4", "sse2_twopass_1048576_ac_l11_clm4",
    "sse2_twopass_1048576_ac_l12_clm1", "sse2_twopass_1048576_ac_l11_clm2",
    "sse2_twopass_1048576_ac_l11_np_clm1", "sse2_twopass_1572864_ac_l12_wp_clm1",
    "sse2_twopass_1572864_ac_l12_clm4", "sse2_twopass_1572864_ac_l12_clm1",
    "sse2_twopass_1572864_ac_l11_clm1", "sse2_twopass_1572864_ac_l11_np_clm1",
    "sse2_twopass_2097152_ac_l12_wp_clm1", "sse2_twopass_2097152_ac_l12_clm4",
    "sse2_twopass_2097152_ac_l12_clm1", "sse2_twopass_2097152_ac_l11_np_clm1",
    "sse2_twopass_3145728_ac_l13_wp_clm1", "sse2_twopass_3145728_ac_l12_wp_clm1",
    "sse2_twopass_3145728_ac_l12_clm4", "sse2_twopass_3145728_ac_l12_clm2",
    "sse2_twopass_3145728_ac_l12_clm1", "sse2_twopass_4194304_ac_l13_wp_clm1",
    "sse2_twopass_4194304_ac_l12_wp_clm1", "sse2_twopass_4194304_ac_l12_clm4",
    "sse2_twopass_4194304_ac_l12_clm2", "sse2_twopass_4194304_ac_l12_clm1",
    "sse2_twopass_6291456_ac_l12_wp_clm4", "sse2_twopass_6291456_ac_l12_wp_clm1",
    "sse2_twopass_6291456_ac_l12_clm4", "sse2_twopass_6291456_ac_l12_clm2",
    "sse2_twopass_6291456_ac_l12_clm1", "sse2_twopass_8388608_ac_l12_wp_clm4",
    "sse2_twopass_8388608_ac_l12_wp_clm1", "sse2_twopass_8388608_ac_l12_clm4",
    "sse2_twopass_8388608_ac_l12_clm2", "sse2_twopass_8388608_ac_l12_clm1",
    "sse2_twopass_12582912_ac_l13_wp_clm4", "sse2_twopass_12582912_ac_l13_wp_clm1",
    "sse2_twopass_12582912_ac_l13_clm2", "sse2_twopass_12582912_ac_l13_clm1",
    "sse2_twopass_16777216_ac_l13_wp_clm4", "sse2_twopass_16777216_ac_l13_wp_clm1",
    "sse2_twopass_16777216_ac_l13_clm2", "sse2_twopass_16777216_ac_l13_clm1",
    "sse2_twopass_25165824_ac_l13_wp_clm2", "sse2_twopass_25165824_ac_l13_wp_clm1_tight",
    "sse2_twopass_25165824_ac_l13_clm2", "sse2_twopass_25165824_ac_l13_clm1",
    "sse2_twopass_25165824_ac_l13_np_clm1", "sse2_twopass_33554432_ac_l13_wp_clm1",
    "sse2_twopass_33554432_ac_l13_wp_clm1_tight", "sse2_twopass_33554432_ac_l13_clm2",
    "sse2_twopass_33554432_ac_l13_clm1", "sse2_twopass_33554432_ac_l13_np_clm1",
};

// Turns a record back into the name used in the lists above. A one-pass name can be built from the
// record alone, because each one-pass length occurs once in a list. Two-pass records often share a
// length, as the five of length 2097152 in the minus list do, so their names come from the map
// that the caller fills.
std::string name_of(const DispatchRecord* r, bool ac, const std::map<const DispatchRecord*, std::string>& twopass) {
    // This has to come before the lookup, because the map is filled from the two-pass records
    // only. Length 48 gives sse2_onepass_48, or sse2_onepass_48_ac when ac is set. The record
    // itself is not asked which kind it is, so ac must agree with the table being read.
    if (r->levels2 == 0) return "sse2_onepass_" + std::to_string(r->fft_length) + (ac ? "_ac" : "");
    // The key is the address of the record, not its contents. A table entry that is a copy of a
    // registered record, equal in every field, would not be found.
    auto it = twopass.find(r);
    // The question mark matches no name in either list, so an unknown record fails the comparison
    // at its own place instead of ending the test, and the places after it are still compared.
    return it == twopass.end() ? "?" : it->second;
}

// Compares both tables with the lists place by place. The names on one side come from the row that
// describes each two-pass record, and on the other from the lists written out above, so a record
// tied to the wrong row shows up just as a misplaced one does.
TEST(DispatchPlaces, EveryPlaceOfBothSse2TablesHoldsItsRecord) {
    // The tables are read below, so registration has to come first. The other test in this file
    // makes the same call, which lets either one run alone or in any order.
    kernels_register();
    std::map<const DispatchRecord*, std::string> twopass;
    // Each entry pairs a record with its row, and the name is made from the row. This map is the
    // only link from a record's address back to its description. If one record were listed twice,
    // the later name would replace the earlier one.
    for (const TwoPassRecord& m : sse2_twopass_register()) twopass[m.record] = twopass_record_name("sse2_twopass", *m.row);
    struct Table {
        int id;
        // Used only for the suffix of one-pass names. Two-pass names already carry their _ac from
        // the row, as in sse2_twopass_12288_ac_l8_clm4.
        bool ac;
        const char* const* want;
        size_t count;
    };
    // The count comes from std::size on the arrays themselves, so adding a name to a list changes
    // the expected table size without a second number to keep in step. The id, the flag and the
    // list in each entry belong together: a wrong flag would make every one-pass name in that
    // table differ by its suffix.
    for (const Table& t : {Table{TABLE_SSE2_MINUS, false, minus_places, std::size(minus_places)},
                           Table{TABLE_SSE2_PLUS, true, ac_places, std::size(ac_places)}}) {
        const DispatchTable& d = fft_dispatch_table(t.id);
        // The loop below runs to the length of the list, so the sizes must agree before the table
        // is indexed. A table with one record too few would otherwise be read past its last entry,
        // and one with a record too many would leave that record uncompared. As a fatal check it
        // ends the whole test, so a wrong size in the minus table means the plus table is not
        // looked at.
        ASSERT_EQ(fft_table_size(t.id), t.count);
        for (size_t i = 0; i < t.count; ++i) {
            // Entry i must also carry the place number i. With places 0, 1, 3 the entry at index 2
            // would report 3, so a gap is seen here even when the names are in the right order.
            EXPECT_EQ(d.positions[i], i);
            // A single missing record shifts all later ones, so many failures in a row usually
            // have one cause, at the first place reported.
            EXPECT_EQ(name_of(d.records[i], t.ac, twopass), t.want[i]) << "place " << i;
        }
    }
}

// Goes over every table id below DISPATCH_TABLE_COUNT, not just the two SSE2 tables, and so covers
// tables that have no list of names here. It checks numbering only: two records that had swapped
// places would pass this test and fail the one above.
TEST(DispatchPlaces, EveryTableRunsFromPlaceZeroWithoutAGap) {
    kernels_register();
    // The check is not fatal, so one run reports each table that has a gap, with the returned text
    // and the table's id.
    for (int t = 0; t < DISPATCH_TABLE_COUNT; ++t) EXPECT_EQ(fft_table_gap(t), "") << t;
}

}  // namespace
