// Selection of a dispatch record: the bits-per-word tests, the zero-padded
// candidate, cache and feature skips, forced lengths and implementations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "onepass_rows.h"

namespace {

// The empty initialiser zeroes the fields that have no parameter here. The tests put a cache
// figure in KB into flags from bit 16 up and combine it with feature bits such as
// RECORD_NEEDS_PREFETCH. Keep max_exp above 0, because a record with 0 there ends the array it
// stands in.
DispatchRecord rec(uint32_t len, uint32_t max_exp, uint32_t flags = 0, uint32_t l2 = 0) {
    DispatchRecord r{};
    r.fft_length = len;
    r.max_exponent = max_exp;
    r.flags = flags;
    r.levels2 = l2;
    return r;
}

// The dispatch tables hold the addresses of records, not copies, so the four record vectors live
// in the fixture and must not be resized once installed. The member initialisers save the CPU
// globals at construction, before SetUp overwrites them.
class FftSelect : public ::testing::Test {
protected:
    uint32_t flags = cpu_flags;
    int32_t l2 = cpu_l2_cache_kb, assoc = cpu_l2_assoc;
    std::vector<std::vector<uint32_t>> lists;
    std::vector<DispatchRecord> sse2_minus, sse2_plus, x87_minus, x87_plus;

    // The tables are emptied first so that a record left by another test cannot win a walk. The
    // builders only fill the vectors; a test puts them into the tables with install_onepass or
    // appends records of its own.
    void SetUp() override {
        clear_all();
        sse2_minus = sse2_records(sse2_minus_rows, std::size(sse2_minus_rows), lists);
        sse2_plus = sse2_records(sse2_plus_rows, std::size(sse2_plus_rows), lists);
        x87_minus = x87_records(x87_minus_rows, std::size(x87_minus_rows), lists);
        x87_plus = x87_records(x87_plus_rows, std::size(x87_plus_rows), lists);
        // With SSE2 on, a test that sets no flags selects from the SSE2 tables: the plain one for
        // negative c, the all-complex one for positive c.
        cpu_flags = CPU_SSE2 | CPU_PREFETCH;
        cpu_l2_cache_kb = 512;
        cpu_l2_assoc = 8;
        bpw_margin = 0.0;
        // 0 leaves the choice to the normal walk; an index from 1 up picks a record by counting.
        forced_impl_index = 0;
        max_small_multiplier = 3;
    }
    // The tables are cleared while the fixture's vectors still exist, since the entries point into
    // them and the members are destroyed only after this returns.
    void TearDown() override {
        clear_all();
        cpu_flags = flags;
        cpu_l2_cache_kb = l2;
        cpu_l2_assoc = assoc;
        forced_impl_index = 0;
    }
    static void clear_all() {
        for (int t = 0; t < DISPATCH_TABLE_COUNT; ++t) fft_table_clear(t);
    }
    // The last argument is the place of the first record, and the others follow at consecutive
    // places. The four tables are independent, so each starts at 0.
    void install_onepass() {
        fft_table_append_run(TABLE_SSE2_MINUS, sse2_minus.data(), sse2_minus.size(), 0);
        fft_table_append_run(TABLE_SSE2_PLUS, sse2_plus.data(), sse2_plus.size(), 0);
        fft_table_append_run(TABLE_X87_MINUS, x87_minus.data(), x87_minus.size(), 0);
        fft_table_append_run(TABLE_X87_PLUS, x87_plus.data(), x87_plus.size(), 0);
    }
};

// With k = 1 and c = -1 the bits per word are p / length. For SSE2, 742/32 = 23.19 is below the
// limit 743/32 = 23.22 and stays at 32. Without CPU_SSE2 the same call reads the x87 table, whose
// limit at 32 is 755.
TEST_F(FftSelect, MersenneExponentsTakeTheShortestFittingLength) {
    install_onepass();
    struct Case {
        uint32_t flags;
        uint32_t p;
        uint32_t len;
    } cases[] = {
        // 743/32 is exactly the record's limit; the strict test sends it to 48.
        {CPU_SSE2, 743, 48},
        {CPU_SSE2, 742, 32},
        {CPU_SSE2, 172699, 8192},
        {CPU_PREFETCH, 755, 40},
        {CPU_PREFETCH, 754, 32},
        {CPU_PREFETCH, 89000, 4096},
    };
    // cpu_flags is set for each case because fft_select reads it to choose the table.
    for (const Case& c : cases) {
        cpu_flags = c.flags;
        ASSERT_EQ(fft_select(1.0, 2, c.p, -1, 0), 0) << c.p;
        ASSERT_NE(selected_record, nullptr);
        EXPECT_EQ(selected_record->fft_length, c.len) << c.p;
    }
    // 172699 was the last exponent that fits 8192, so one more finds no record. The earlier
    // successes left selected_record set, so the null check shows that a failed selection clears
    // it.
    cpu_flags = CPU_SSE2;
    EXPECT_EQ(fft_select(1.0, 2, 172700, -1, 0), FFT_ERR_TOO_LARGE);
    EXPECT_EQ(selected_record, nullptr);
}

// The sign of c picks the table. 1000 is too large for the 32 record, and 48 takes it at 1000/48 =
// 20.8 bits a word.
TEST_F(FftSelect, PositiveCUsesTheAllComplexTable) {
    install_onepass();
    ASSERT_EQ(fft_select(1.0, 2, 1000, 1, 0), 0);
    EXPECT_EQ(selected_record, sse2_dispatch_table_ac.records[1]);  // 48: 1095
}

// A result of 1 means that the zero-padded candidate was taken, 0 a normal record. For n = 20 at
// length 32, bpw is 0.625, so the left side is 3.875 and the right side 3 + 1.585 = 4.585. Longer
// lengths lower the left side and raise the right one, so no later record can pass.
TEST_F(FftSelect, TinyExponentFallsBackToZeroPadded) {
    install_onepass();
    // 3*bpw + 2 stays below 0.6*log2 N + log2 3 at every length.
    ASSERT_EQ(fft_select(1.0, 2, 20, -1, 0), 1);
    EXPECT_EQ(selected_record->fft_length, 32u);
    // k = 1, |c| = 1 and n >= 500 never considers the zero-padded record.
    for (int32_t c : {-1, 1}) {
        // 600/32 = 18.75 bits a word fits the shortest record in both tables, so the result is 0
        // for either sign of c.
        ASSERT_EQ(fft_select(1.0, 2, 600, c, 0), 0) << c;
        EXPECT_EQ(selected_record->fft_length, 32u);
    }
}

// The zero-padded walk reads the 2^N-c table even for positive c, which is why c = 3 can end at a
// record of sse2_dispatch_table. The two tables differ on purpose: the all-complex one starts at
// 64, so the two walks can end at different lengths.
TEST_F(FftSelect, ZeroPaddedCandidateWinsOnlyWhenStrictlyShorter) {
    std::vector<DispatchRecord> minus = {rec(32, 1000), rec(64, 2000)};
    std::vector<DispatchRecord> plus = {rec(64, 2000)};
    // Both tables are filled before the first selection, and the local vectors must stay unchanged
    // from here on because the tables point into them.
    fft_table_append_run(TABLE_SSE2_MINUS, minus.data(), minus.size(), 0);
    fft_table_append_run(TABLE_SSE2_PLUS, plus.data(), plus.size(), 0);

    // Both walks end at 32: the normal record is taken.
    ASSERT_EQ(fft_select(1.0, 2, 100, -3, 0), 0);
    EXPECT_EQ(selected_record, sse2_dispatch_table.records[0]);
    // No normal record passes the second test at all.
    ASSERT_EQ(fft_select(1.0, 2, 40, -3, 0), 1);
    EXPECT_EQ(selected_record, sse2_dispatch_table.records[0]);
    // The all-complex walk needs 64; the zero-padded 32 is shorter.
    ASSERT_EQ(fft_select(1.0, 2, 200, 3, 0), 1);
    EXPECT_EQ(selected_record, sse2_dispatch_table.records[0]);
    // A forced length never looks at the zero-padded candidate.
    ASSERT_EQ(fft_select(1.0, 2, 200, 3, 64), 0);
    EXPECT_EQ(selected_record, sse2_dispatch_table_ac.records[0]);
}

// The five records share length and exponent limit, so only the cache figure in the upper bits of
// flags can decide. They stand from the most to the least demanding, and the walk takes the first
// one the cache satisfies. The last record asks for nothing and catches the small caches.
TEST_F(FftSelect, CacheFigureGatesRecords) {
    std::vector<DispatchRecord> t = {rec(64, 2000, 2048u << 16), rec(64, 2000, 1024u << 16),
                                     rec(64, 2000, 512u << 16), rec(64, 2000, 257u << 16),
                                     rec(64, 2000, 0)};
    fft_table_append_run(TABLE_SSE2_MINUS, t.data(), t.size(), 0);
    struct Case {
        int32_t kb, assoc;
        size_t index;
    } cases[] = {
        {-1, -1, 2},  // unknown: as 512 KB
        {256, 4, 3},  // 4-way 256 KB passes 257
        {256, 8, 4},
        {2048, 8, 0},
        {0, 8, 4},
    };
    // An unknown size of -1 counts as 512, which fails 2048 and 1024 and passes the third record.
    // With 256 KB the associativity decides: 4 ways reach the 257 record, 8 ways fall through to
    // the last.
    for (const Case& c : cases) {
        cpu_l2_cache_kb = c.kb;
        cpu_l2_assoc = c.assoc;
        ASSERT_EQ(fft_select(1.0, 2, 1000, -1, 0), 0);
        EXPECT_EQ(selected_record, sse2_dispatch_table.records[c.index]) << c.kb << "/" << c.assoc;
    }
}

// In each table the demanding record stands first with a plain twin behind it, so a missing
// feature shows as a move from index 0 to index 1. CPU_3DNOW satisfies the write-prefetch bit,
// while CPU_PREFETCH alone does not.
TEST_F(FftSelect, FeatureBitsGateRecords) {
    std::vector<DispatchRecord> x87 = {rec(64, 2000, RECORD_NEEDS_PREFETCH | 4), rec(64, 2000, 4)};
    std::vector<DispatchRecord> sse2 = {rec(64, 2000, RECORD_NEEDS_WRITE_PREFETCH | 8),
                                        rec(64, 2000, 8)};
    fft_table_append_run(TABLE_X87_MINUS, x87.data(), x87.size(), 0);
    fft_table_append_run(TABLE_SSE2_MINUS, sse2.data(), sse2.size(), 0);
    // The expected pointers are read from the tables as this array is built, so it has to come
    // after the two appends.
    struct Case {
        uint32_t flags;
        const DispatchRecord* want;
    } cases[] = {
        {CPU_PREFETCH, x87_dispatch_table.records[0]},
        {0, x87_dispatch_table.records[1]},
        {CPU_SSE2 | CPU_3DNOW, sse2_dispatch_table.records[0]},
        {CPU_SSE2 | CPU_PREFETCH, sse2_dispatch_table.records[1]},
    };
    for (const Case& c : cases) {
        cpu_flags = c.flags;
        ASSERT_EQ(fft_select(1.0, 2, 1000, -1, 0), 0);
        EXPECT_EQ(selected_record, c.want) << c.flags;
    }
}

// A forced length replaces the walk over lengths but keeps the table choice by sign of c. An
// exponent of 0 is accepted here, which allows a record to be fetched by length alone.
TEST_F(FftSelect, ForcedLengthSkipsTheBitsPerWordTests) {
    install_onepass();
    // The record is identified by its exponent limit, 22477 at length 1024.
    ASSERT_EQ(fft_select(1.0, 2, 0, -1, 1024), 0);
    EXPECT_EQ(selected_record->max_exponent, 22477u);
    // Bits far beyond the record's maximum still give the record, as long
    // as its words can hold them: 30 bits a word at most, k's counted.
    ASSERT_EQ(fft_select(1.0, 2, 960, -1, 32), 0);
    EXPECT_EQ(selected_record->fft_length, 32u);
    // log2 3 is 1.585, so n = 958 needs 959.585 bits and fits into 960, while 959 in the refused
    // list needs 960.585.
    ASSERT_EQ(fft_select(3.0, 2, 958, 5, 32), 0);
    EXPECT_EQ(selected_record->fft_length, 32u);
    // The first three entries exceed 30 bits a word. The last has no bits to hold but asks for
    // 1000, a length no record has.
    struct Refused {
        double k;
        uint32_t n, length;
    } refused[] = {{1.0, 961, 32}, {3.0, 959, 32}, {1.0, 10000000, 32}, {1.0, 0, 1000}};
    for (const Refused& r : refused) {
        EXPECT_EQ(fft_select(r.k, 2, r.n, -1, r.length), FFT_ERR_TOO_LARGE) << r.k << " " << r.n << " " << r.length;
        EXPECT_EQ(selected_record, nullptr);
    }
}

// The index counts from 1 over the usable records of the forced length, so the leading 32 record
// must not be counted. The two flag bits are combined so that each pairing of write prefetch and
// cache figure occurs once, which shows that the feature bit filters and the cache figure does
// not.
TEST_F(FftSelect, ForcedImplementationCountsUsableRecords) {
    std::vector<DispatchRecord> t = {
        rec(32, 1000),
        rec(64, 2000, RECORD_NEEDS_WRITE_PREFETCH | (4096u << 16)),
        rec(64, 2000, 4096u << 16),
        rec(64, 2000, RECORD_NEEDS_WRITE_PREFETCH),
        rec(64, 2000),
    };
    fft_table_append_run(TABLE_SSE2_MINUS, t.data(), t.size(), 0);
    // Results are compared with addresses inside t, which works because the table stores pointers
    // to these very elements.
    const DispatchRecord* r = t.data();
    struct Case {
        uint32_t flags;
        int32_t index;
        const DispatchRecord* want;
    } cases[] = {
        // Without write prefetch the two wp records are not usable.
        {CPU_SSE2, 1, r + 2},  // cache of 4096 KB required, ignored here
        {CPU_SSE2, 2, r + 4},
        {CPU_SSE2, 3, nullptr},
        // With it only the wp records count.
        {CPU_SSE2 | CPU_3DNOW, 1, r + 1},
        {CPU_SSE2 | CPU_3DNOW, 2, r + 3},
        {CPU_SSE2 | CPU_3DNOW, 3, nullptr},
    };
    for (const Case& c : cases) {
        cpu_flags = c.flags;
        forced_impl_index = c.index;
        // An index past the last usable record gives FFT_ERR_TOO_LARGE and a null selection; it
        // does not fall back to another record.
        const int32_t res = fft_select(1.0, 2, 0, -1, 64);
        EXPECT_EQ(res, c.want ? 0 : FFT_ERR_TOO_LARGE);
        EXPECT_EQ(selected_record, c.want) << c.flags << " " << c.index;
    }
}

// The bits of k count for more than their share of a word. Spread over 32 words, k = 1000 would
// add only about 0.3 bits to each, and 700 + 10 would still be below 743, yet the selection moves
// to 48.
TEST_F(FftSelect, BitsOfKAndCCount) {
    install_onepass();
    // log2 k and 1.5*log2|c| move the boundary of the first test.
    ASSERT_EQ(fft_select(1.0, 2, 700, -1, 0), 0);
    EXPECT_EQ(selected_record->fft_length, 32u);
    ASSERT_EQ(fft_select(1.0, 2, 700, -1001, 0), 0);
    EXPECT_EQ(selected_record->fft_length, 48u);
    ASSERT_EQ(fft_select(1000.0, 2, 700, -1, 0), 0);
    EXPECT_EQ(selected_record->fft_length, 48u);
    // bpw_margin lowers every record's limit.
    bpw_margin = 0.3;
    // 740/32 = 23.125 is below the plain limit of 23.219 but above 22.919, the limit less the
    // margin, so the next length is taken.
    ASSERT_EQ(fft_select(1.0, 2, 740, -1, 0), 0);
    EXPECT_EQ(selected_record->fft_length, 48u);
}

// Two-pass records take k up to 2*bpw bits, one-pass records up to 3*bpw.
TEST_F(FftSelect, TwoPassRecordsTakeFewerBitsOfK) {
    struct Case {
        uint32_t l2;
        double k;
        uint32_t n;
        int32_t result;  // 1: only the zero-padded candidate fits
    } cases[] = {
        {0, 1482911.0, 102380, 0},  // log2 k = 20.5: floor(3*bpw) = 30 passes
        {8, 1482911.0, 102380, 1},  // floor(2*bpw) = 20 does not
        {8, 1048575.0, 102381, 0},  // log2 k just below 20, floor(2*bpw) = 20
    };
    for (const Case& c : cases) {
        // The table holds the address of r, which ends with each pass of the loop, so the old
        // entry has to go before a new record takes place 0.
        fft_table_clear(TABLE_SSE2_MINUS);
        const DispatchRecord r = rec(10240, 214400, c.l2 ? 8 : 0, c.l2);
        fft_table_append_run(TABLE_SSE2_MINUS, &r, 1, 0);
        EXPECT_EQ(fft_select(c.k, 2, c.n, -1, 0), c.result) << c.l2 << " " << c.k;
        EXPECT_EQ(selected_record, &r);
    }
}

// The same exponent with c = 1 or -1 selects a 48 record, so the refusal here comes from c alone.
// log2|c|, which the fit test uses, has no value at 0.
TEST_F(FftSelect, ZeroCIsRejected) {
    install_onepass();
    EXPECT_EQ(fft_select(1.0, 2, 1000, 0, 0), FFT_ERR_TOO_LARGE);
    EXPECT_EQ(selected_record, nullptr);
}

// The version must match exactly. The refused values differ from 2413 in one digit or by a
// trailing one, so comparing only some of the digits would let one through.
TEST(FftKernelVersion, TextMustRead2413) {
    EXPECT_EQ(fft_check_kernel_version(2413), 0);
    EXPECT_EQ(fft_check_kernel_version(2403), FFT_ERR_VERSION);
    EXPECT_EQ(fft_check_kernel_version(24130), FFT_ERR_VERSION);
    EXPECT_EQ(fft_check_kernel_version(2513), FFT_ERR_VERSION);
    fft_register_tables();
    EXPECT_EQ(kernel_version, 2413u);
}

// The place of a record, not the order of registration, fixes the table:
// one length's preference order may mix records of several kernel folders.
TEST(FftDispatchTables, PlacesGiveTheOrderWhateverTheRegistrationOrder) {
    std::vector<std::vector<uint32_t>> lists;
    struct Folder {
        std::vector<DispatchRecord> recs;
        std::vector<uint32_t> places;
    };
    const uint32_t wp = RECORD_NEEDS_WRITE_PREFETCH;
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "all-complex" : "2^N-c");
        const int table = plus ? TABLE_SSE2_PLUS : TABLE_SSE2_MINUS;
        Folder one_pass, levels8, later_a, later_b;
        one_pass.recs = plus ? sse2_records(sse2_plus_rows, std::size(sse2_plus_rows), lists)
                             : sse2_records(sse2_minus_rows, std::size(sse2_minus_rows), lists);
        // The one-pass records take places 0 to size - 1, so the next group can start at the size
        // itself.
        for (uint32_t i = 0; i < one_pass.recs.size(); ++i) one_pass.places.push_back(i);
        // Levels2 8: each length's write-prefetching twin first.
        const uint32_t first8 = static_cast<uint32_t>(one_pass.recs.size());
        const std::vector<uint32_t> lengths8 =
            plus ? std::vector<uint32_t>{12288, 16384, 24576, 32768}
                 : std::vector<uint32_t>{10240, 12288, 14336, 16384, 20480, 24576, 28672, 32768};
        for (uint32_t i = 0; i < lengths8.size(); ++i)
            for (uint32_t twin = 0; twin < 2; ++twin) {
                // The exponent limit is 21 bits a word, a filler that is above 0 and rises with
                // the length. No selection is made from these records.
                levels8.recs.push_back(rec(lengths8[i], 21 * lengths8[i], twin ? 8 : wp | 8, 8));
                levels8.places.push_back(first8 + 2 * i + twin);
            }
        EXPECT_EQ(levels8.places.back(), plus ? 24u : 46u);
        // Two folders whose records of one length interleave.
        const uint32_t at = levels8.places.back() + 1;
        // The places alternate: later_a has the first and third, later_b the second and fourth.
        // Neither array is a consecutive run, so explicit places are needed. Lengths still do not
        // fall along the places.
        later_a.recs = {rec(786432, 15000000, wp | 4, 12), rec(786432, 15000000, 8, 11)};
        later_a.places = {at, at + 2};
        later_b.recs = {rec(786432, 15000000, wp | 2, 12), rec(1048576, 20000000, 2, 11)};
        later_b.places = {at + 1, at + 3};

        const Folder* folders[] = {&one_pass, &levels8, &later_a, &later_b};
        // The addresses point into the folders' vectors, so those must be complete before this
        // list is built. Places are distinct, so the sort never has to compare the pointers.
        std::vector<std::pair<uint32_t, const DispatchRecord*>> want;
        for (const Folder* f : folders)
            for (size_t i = 0; i < f->recs.size(); ++i) want.emplace_back(f->places[i], &f->recs[i]);
        std::sort(want.begin(), want.end());
        // next_permutation visits every order only when it starts from the sorted one.
        int order[] = {0, 1, 2, 3};
        do {
            fft_table_clear(table);
            for (int k : order) {
                const Folder& f = *folders[k];
                // Each append must succeed in any order, including those where later places are
                // registered before earlier ones.
                ASSERT_TRUE(fft_table_append(table, f.recs.data(), f.places.data(), f.recs.size()));
            }
            const DispatchTable& t = fft_dispatch_table(table);
            ASSERT_EQ(fft_table_size(table), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(t.positions[i], want[i].first) << i;
                EXPECT_EQ(t.records[i], want[i].second) << i;
            }
            // records ends with a null pointer that fft_table_size does not count.
            EXPECT_EQ(t.records.back(), nullptr);
        } while (std::next_permutation(std::begin(order), std::end(order)));
        // The folders die at the end of this pass, so their addresses must leave the table first.
        fft_table_clear(table);
    }
}

// A refused append must be all or nothing. The table is therefore compared as a whole after the
// refusals, both its record pointers and its places.
TEST(FftDispatchTables, AFaultyRegistrationLeavesTheTableUnchanged) {
    fft_table_clear(TABLE_X87_MINUS);
    const std::vector<DispatchRecord> one_pass = {rec(32, 755), rec(4096, 89047)};
    const std::vector<DispatchRecord> two_pass = {rec(5120, 110400, RECORD_NEEDS_PREFETCH | 4, 8),
                                                  rec(5120, 110400, 4, 8)};
    ASSERT_TRUE(fft_table_append_run(TABLE_X87_MINUS, one_pass.data(), one_pass.size(), 0));
    // This copies the pointers, so an entry added, dropped or moved later shows as a difference.
    const std::vector<const DispatchRecord*> before = x87_dispatch_table.records;
    // The same array again is a repeat, not a conflict.
    EXPECT_TRUE(fft_table_append_run(TABLE_X87_MINUS, one_pass.data(), one_pass.size(), 0));
    // A place taken, by the table or twice within the array.
    EXPECT_FALSE(fft_table_append_run(TABLE_X87_MINUS, two_pass.data(), two_pass.size(), 1));
    // Place 5 is free in the table, so the refusal comes from the repetition inside the array.
    const uint32_t twice[] = {5, 5};
    EXPECT_FALSE(fft_table_append(TABLE_X87_MINUS, two_pass.data(), twice, 2));
    // 5120 would stand before 4096.
    const uint32_t early[] = {1, 2};
    const std::vector<DispatchRecord> between = {rec(64, 1499), rec(5120, 110400)};
    EXPECT_FALSE(fft_table_append(TABLE_X87_MINUS, between.data(), early, 2));
    EXPECT_EQ(x87_dispatch_table.records, before);
    EXPECT_EQ(x87_dispatch_table.positions, (std::vector<uint32_t>{0, 1}));
    // A record with max_exponent 0 ends the array.
    std::vector<DispatchRecord> ended = two_pass;
    // The empty record goes between the two others. The second is then behind the end mark, and
    // the size grows from 2 to 3 instead of 4. The places may leave a gap, here from 2 to 28.
    ended.insert(ended.begin() + 1, DispatchRecord{});
    ASSERT_TRUE(fft_table_append_run(TABLE_X87_MINUS, ended.data(), ended.size(), 29));
    ASSERT_EQ(fft_table_size(TABLE_X87_MINUS), 3u);
    EXPECT_EQ(x87_dispatch_table.records[2], &ended[0]);
    fft_register_tables();
    EXPECT_EQ(table_x87_minus, x87_dispatch_table.records.data());
    fft_table_clear(TABLE_X87_MINUS);
}

// Records are never copied or moved: a selection stays valid while other
// records register, and the table heads follow the tables' storage.
TEST(FftDispatchTables, SelectedRecordSurvivesLaterRegistrations) {
    const uint32_t saved_flags = cpu_flags;
    cpu_flags = CPU_SSE2;
    fft_table_clear(TABLE_SSE2_MINUS);
    const std::vector<DispatchRecord> first = {rec(32, 743), rec(48, 1099), rec(64, 1469)};
    ASSERT_TRUE(fft_table_append_run(TABLE_SSE2_MINUS, first.data(), first.size(), 0));
    ASSERT_EQ(fft_select(1.0, 2, 1000, -1, 0), 0);
    const DispatchRecord* chosen = selected_record;
    ASSERT_EQ(chosen, &first[1]);
    // A copy of the contents is kept because an unchanged address alone would not show that the
    // record had been overwritten.
    const DispatchRecord copy = *chosen;

    std::vector<DispatchRecord> more;
    // Lengths rise from 128 and so stay above the 64 already registered, which keeps the table in
    // order.
    for (uint32_t i = 0; i < 2000; ++i) more.push_back(rec(128 + 16 * i, 2000 + 300 * i));
    const size_t capacity = sse2_dispatch_table.records.capacity();
    ASSERT_TRUE(fft_table_append_run(TABLE_SSE2_MINUS, more.data(), more.size(), 100));
    // Without a change of capacity the test would not exercise the move of the storage.
    EXPECT_GT(sse2_dispatch_table.records.capacity(), capacity);
    EXPECT_EQ(selected_record, chosen);
    EXPECT_EQ(std::memcmp(selected_record, &copy, sizeof copy), 0);
    EXPECT_EQ(table_sse2_minus, sse2_dispatch_table.records.data());
    size_t walked = 0;
    // Code that walks from the head relies on the null entry to stop, so the terminator must still
    // follow the last of the 2003 records.
    for (const DispatchRecord* const* p = table_sse2_minus; *p; ++p) ++walked;
    EXPECT_EQ(walked, first.size() + more.size());
    ASSERT_EQ(fft_select(1.0, 2, 1000, -1, 0), 0);
    EXPECT_EQ(selected_record, chosen);
    fft_table_clear(TABLE_SSE2_MINUS);
    cpu_flags = saved_flags;
}

}  // namespace

namespace {

// The counts of the one-pass rows follow from their lengths.
TEST(FftOnePassRows, CountsFollowTheLength) {
    for (const Sse2Row& r : sse2_minus_rows) {
        const uint32_t n = r.fft_length;
        // Halving until the value is at most 8 leaves 5 or 7 for lengths of 5 or 7 times a power
        // of two; other lengths end at another value and keep n / 8.
        uint32_t odd = n;
        while (odd > 8) odd /= 2;
        uint32_t packed = n / 8;
        // The second field starts at bit 11. For n = 80, n / 40 is 2, so the value is 2 | 8 << 11
        // = 16386.
        if (odd == 5) packed = (n / 40) | (4 * (n / 40)) << 11;
        // Three fields start at bits 0, 11 and 22. For n = 112 they hold 2, 4 and 8.
        if (odd == 7) packed = (n / 56) | (2 * (n / 56)) << 11 | (4 * (n / 56)) << 22;
        EXPECT_EQ(r.counts[0], n / 8) << n;
        EXPECT_EQ(r.counts[1], packed) << n;
        EXPECT_EQ(r.counts[2], n / 16 - 1) << n;
    }
    // The all-complex rows have no packed form, and their last count is n / 16 without the minus
    // one: 4 instead of 3 at length 64.
    for (const Sse2Row& r : sse2_plus_rows) {
        EXPECT_EQ(r.counts[0], r.fft_length / 8);
        EXPECT_EQ(r.counts[1], r.fft_length / 8);
        EXPECT_EQ(r.counts[2], r.fft_length / 16);
    }
    for (const X87Row& r : x87_minus_rows) EXPECT_EQ(r.loop_count, r.fft_length / 8 - 1);
    for (const X87Row& r : x87_plus_rows) EXPECT_EQ(r.loop_count, r.fft_length / 8);
    // Lengths rise along each table.
    for (size_t i = 1; i < std::size(sse2_minus_rows); ++i)
        EXPECT_LT(sse2_minus_rows[i - 1].fft_length, sse2_minus_rows[i].fft_length);
    // The x87 table is checked by exponent limit, not by length, and two equal limits in a row
    // would fail.
    for (size_t i = 1; i < std::size(x87_minus_rows); ++i)
        EXPECT_LT(x87_minus_rows[i - 1].max_exponent, x87_minus_rows[i].max_exponent);
}

}  // namespace
