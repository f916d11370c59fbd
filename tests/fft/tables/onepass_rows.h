// The one-pass dispatch rows of the kernel families, copied as data so the
// selection and the table sizes can be checked before the kernels register.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/fft_dispatch.h"

// Rows are filled by position, so the tables below depend on this member order. The values in
// counts are spread over the record by index in sse2_records.
struct Sse2Row {
    uint32_t fft_length, max_exponent;
    float timing;
    uint32_t table_bytes;
    uint32_t counts[7];  // fields 12 to 17 and the single list entry
};

// x87 rows give no timing, table size or first two counts.
struct X87Row {
    uint32_t fft_length, max_exponent;
    // loop_count and level1 to level3 go into fields of the record, while level4 is the list entry
    // and reaches the record only through count_list.
    uint32_t loop_count, level1, level2, level3, level4;
    // In both x87 tables this is 1 exactly where level4 is nonzero.
    int has_list;
};

// Lengths and exponent limits rise from row to row, but the timing does not: length 3584 has
// 0.000165 and length 4096 has 0.000163, so the shortest length that fits an exponent need not
// have the lowest timing. The second count equals the first except at lengths of 5 or 7 times a
// power of two, where it packs several group counts: length 80 has 0x4002, which is 2 in the low
// 11 bits and 8 in the next 11. The third count is length / 16 - 1.
inline constexpr Sse2Row sse2_minus_rows[] = {
    {32, 743, 1.11e-06f, 896, 0x4, 0x4, 0x1, 0x1, 0x1, 0x1, 0x1},
    {48, 1099, 1.44e-06f, 1408, 0x6, 0x6, 0x2, 0x1, 0x1, 0x1, 0x1},
    {64, 1469, 1.78e-06f, 1920, 0x8, 0x8, 0x3, 0x1, 0x1, 0x1, 0x1},
    {80, 1827, 2.22e-06f, 2176, 0xA, 0x4002, 0x4, 0x2, 0x1, 0x1, 0x1},
    {96, 2179, 2.59e-06f, 2432, 0xC, 0xC, 0x5, 0x2, 0x1, 0x1, 0x1},
    {112, 2539, 3.11e-06f, 2944, 0xE, 0x2002002, 0x6, 0x3, 0x1, 0x1, 0x1},
    {128, 2905, 3.19e-06f, 3328, 0x10, 0x10, 0x7, 0x3, 0x1, 0x1, 0x1},
    {160, 3613, 4.5e-06f, 4736, 0x14, 0x8004, 0x9, 0x9, 0x2, 0x1, 0x4},
    {192, 4311, 5.42e-06f, 5632, 0x18, 0x18, 0xB, 0xB, 0x2, 0x1, 0x5},
    {224, 5029, 6.63e-06f, 6656, 0x1C, 0x4004004, 0xD, 0xD, 0x3, 0x1, 0x6},
    {256, 5755, 6.91e-06f, 7296, 0x20, 0x20, 0xF, 0xF, 0x3, 0x1, 0x7},
    {320, 7149, 9.28e-06f, 8448, 0x28, 0x10008, 0x13, 0x9, 0x2, 0x4, 0x1},
    {384, 8527, 1.11e-05f, 9984, 0x30, 0x30, 0x17, 0xB, 0x2, 0x5, 0x1},
    {448, 9933, 1.33e-05f, 11648, 0x38, 0x8008008, 0x1B, 0xD, 0x3, 0x6, 0x1},
    {512, 11359, 1.43e-05f, 13056, 0x40, 0x40, 0x1F, 0xF, 0x3, 0x7, 0x1},
    {640, 14119, 2.15e-05f, 17408, 0x50, 0x20010, 0x27, 0x13, 0x9, 0x9, 0x402},
    {768, 16839, 2.6e-05f, 20736, 0x60, 0x60, 0x2F, 0x17, 0xB, 0xB, 0x502},
    {896, 19639, 3.21e-05f, 24448, 0x70, 0x10010010, 0x37, 0x1B, 0xD, 0xD, 0x603},
    {1024, 22477, 3.49e-05f, 26112, 0x80, 0x80, 0x3F, 0x1F, 0xF, 0xF, 0x703},
    {1280, 27899, 4.94e-05f, 33664, 0xA0, 0x40020, 0x4F, 0x27, 0x9, 0x413, 0x2},
    {1536, 33289, 6.01e-05f, 40320, 0xC0, 0xC0, 0x5F, 0x2F, 0xB, 0x517, 0x2},
    {1792, 38799, 7.19e-05f, 47232, 0xE0, 0x20020020, 0x6F, 0x37, 0xD, 0x61B, 0x3},
    {2048, 44339, 7.73e-05f, 52224, 0x100, 0x100, 0x7F, 0x3F, 0xF, 0x71F, 0x3},
    {2560, 55099, 0.000111f, 68096, 0x140, 0x80040, 0x9F, 0x4F, 0x913, 0x927, 0x402},
    {3072, 65729, 0.000131f, 81792, 0x180, 0x180, 0xBF, 0x5F, 0xB17, 0xB2F, 0x502},
    {3584, 76559, 0.000165f, 95488, 0x1C0, 0x40040040, 0xDF, 0x6F, 0xD1B, 0xD37, 0x603},
    {4096, 87549, 0.000163f, 104448, 0x200, 0x200, 0xFF, 0x7F, 0xF1F, 0xF3F, 0x703},
    {5120, 108800, 0.000215f, 135296, 0x280, 0x100080, 0x13F, 0x9F, 0x927, 0x134F, 0x402},
    {6144, 129900, 0.000276f, 162432, 0x300, 0x300, 0x17F, 0xBF, 0xB2F, 0x175F, 0x502},
    {7168, 151300, 0.000374f, 189568, 0x380, 0x80080080, 0x1BF, 0xDF, 0xD37, 0x1B6F, 0x603},
    {8192, 172700, 0.000398f, 208896, 0x400, 0x400, 0x1FF, 0xFF, 0xF3F, 0x1F7F, 0x703},
};

// Only lengths of the form 2^k and 3*2^k occur here, so the second count repeats the first in each
// row. The third count is length / 16, one more than in the minus table: 0x2 against 0x1 at length
// 32. The exponent limit is a little lower at each length, for example 739 against 743 at 32.
inline constexpr Sse2Row sse2_plus_rows[] = {
    {32, 739, 1.11e-06f, 1152, 0x4, 0x4, 0x2, 0x1, 0x1, 0x1, 0x1},
    {48, 1095, 1.44e-06f, 1920, 0x6, 0x6, 0x3, 0x1, 0x1, 0x1, 0x1},
    {64, 1465, 1.78e-06f, 2432, 0x8, 0x8, 0x4, 0x1, 0x1, 0x1, 0x1},
    {96, 2173, 2.59e-06f, 3328, 0xC, 0xC, 0x6, 0x3, 0x1, 0x1, 0x1},
    {128, 2897, 3.19e-06f, 4352, 0x10, 0x10, 0x8, 0x4, 0x1, 0x2, 0x1},
    {192, 4295, 5.42e-06f, 6784, 0x18, 0x18, 0xC, 0x6, 0x3, 0x3, 0x1},
    {256, 5729, 6.91e-06f, 8576, 0x20, 0x20, 0x10, 0x8, 0x4, 0x4, 0x1},
    {384, 8493, 1.11e-05f, 13312, 0x30, 0x30, 0x18, 0xC, 0x3, 0x6, 0x1},
    {512, 11319, 1.43e-05f, 17152, 0x40, 0x40, 0x20, 0x10, 0x4, 0x208, 0x1},
    {768, 16779, 2.6e-05f, 26624, 0x60, 0x60, 0x30, 0x18, 0x306, 0x30C, 0x1},
    {1024, 22381, 3.49e-05f, 34304, 0x80, 0x80, 0x40, 0x20, 0x408, 0x410, 0x1},
    {1536, 33189, 6.01e-05f, 52992, 0xC0, 0xC0, 0x60, 0x30, 0xC, 0x618, 0x3},
    {2048, 44221, 7.73e-05f, 68608, 0x100, 0x100, 0x80, 0x40, 0x10, 0x820, 0x204},
    {3072, 65519, 0.000131f, 106112, 0x180, 0x180, 0xC0, 0x60, 0x618, 0xC30, 0x303},
    {4096, 87271, 0.000172f, 137216, 0x200, 0x200, 0x100, 0x80, 0x820, 0x1040, 0x404},
    {6144, 129600, 0.000291f, 211968, 0x300, 0x300, 0x180, 0xC0, 0xC30, 0x1860, 0x603},
    {8192, 172400, 0.000395f, 274432, 0x400, 0x400, 0x200, 0x100, 0x1040, 0x2080, 0x804},
};

// The loop count is length / 8 - 1, so 3 at length 32 and 511 at 4096. Lengths 40 and 56 have no
// SSE2 row. At a length shared with sse2_minus_rows the exponent limit is higher here: 755 against
// 743 at 32.
inline constexpr X87Row x87_minus_rows[] = {
    {32, 755, 3, 1, 1, 1, 0, 0},
    {40, 939, 4, 1, 1, 1, 0, 0},
    {48, 1113, 5, 1, 1, 1, 0, 0},
    {56, 1303, 6, 1, 1, 1, 0, 0},
    {64, 1499, 7, 1, 1, 1, 0, 0},
    {80, 1857, 9, 2, 1, 1, 0, 0},
    {96, 2211, 11, 2, 1, 1, 0, 0},
    {112, 2585, 13, 3, 1, 1, 0, 0},
    {128, 2953, 15, 3, 1, 1, 0, 0},
    {160, 3663, 19, 4, 2, 1, 0, 0},
    {192, 4359, 23, 5, 2, 1, 0, 0},
    {224, 5093, 27, 6, 3, 1, 0, 0},
    {256, 5833, 31, 7, 3, 1, 0, 0},
    {320, 7243, 39, 9, 2, 1, 0, 0},
    {384, 8639, 47, 11, 2, 1, 0, 0},
    {448, 10085, 55, 13, 3, 1, 0, 0},
    {512, 11537, 63, 15, 3, 1, 0, 0},
    {640, 14301, 79, 19, 4, 2, 0, 0},
    {768, 17047, 95, 23, 5, 2, 0, 0},
    {896, 19881, 111, 27, 6, 3, 0, 0},
    {1024, 22799, 127, 31, 7, 3, 0, 0},
    {1280, 28295, 159, 39, 9, 2, 0, 0},
    {1536, 33761, 191, 47, 11, 2, 0, 0},
    {1792, 39411, 223, 55, 13, 3, 0, 0},
    {2048, 45061, 255, 63, 15, 3, 0, 0},
    {2560, 55825, 319, 79, 19, 4, 2, 1},
    {3072, 66519, 383, 95, 23, 5, 2, 1},
    {3584, 77599, 447, 111, 27, 6, 3, 1},
    {4096, 89047, 511, 127, 31, 7, 3, 1},
};

// The loop count is length / 8 here. Whether a row has a list does not follow from its size: 128
// has one, while 192, 384 and 1536 have none.
inline constexpr X87Row x87_plus_rows[] = {
    {32, 755, 4, 1, 1, 1, 0, 0},
    {48, 1111, 6, 3, 1, 1, 0, 0},
    {64, 1485, 8, 4, 1, 1, 0, 0},
    {96, 2199, 12, 3, 1, 1, 0, 0},
    {128, 2947, 16, 4, 1, 1, 1, 1},
    {192, 4345, 24, 6, 3, 1, 0, 0},
    {256, 5817, 32, 8, 4, 1, 1, 1},
    {384, 8607, 48, 12, 3, 1, 0, 0},
    {512, 11515, 64, 16, 4, 1, 1, 1},
    {768, 17001, 96, 24, 6, 3, 1, 1},
    {1024, 22701, 128, 32, 8, 4, 1, 1},
    {1536, 33569, 192, 48, 12, 3, 0, 0},
    {2048, 44951, 256, 64, 16, 4, 1, 1},
    {3072, 66319, 384, 96, 24, 6, 3, 1},
    {4096, 88747, 512, 128, 32, 8, 4, 1},
};

// DispatchRecords of the rows (no entry points, no family), with the list
// entries kept alive in lists.
inline std::vector<DispatchRecord> sse2_records(const Sse2Row* rows, size_t n,
                                                std::vector<std::vector<uint32_t>>& lists) {
    std::vector<DispatchRecord> out;
    // The records point into the inner vectors, so lists must outlive them. Several tables can
    // share one lists: if the outer vector reallocates, the inner vectors are moved and keep their
    // storage, so earlier pointers stay valid.
    lists.reserve(lists.size() + n);
    for (size_t i = 0; i < n; ++i) {
        const Sse2Row& r = rows[i];
        // The braces make a two-element vector, the entry and a closing zero, not a vector of
        // counts[6] zeros. Length 160 gives {4, 0}.
        lists.push_back({r.counts[6], 0});
        DispatchRecord d{};
        d.max_exponent = r.max_exponent;
        d.fft_length = r.fft_length;
        d.timing = r.timing;
        d.table_bytes = r.table_bytes;
        // The indices follow the order of the row's columns; as the types all match, a swapped
        // index would still compile and show only as wrong values.
        d.block_count = r.counts[0];
        d.packed_group_counts = r.counts[1];
        d.loop_count = r.counts[2];
        d.level_loop_count1 = r.counts[3];
        d.level_loop_count2 = r.counts[4];
        d.level_loop_count3 = r.counts[5];
        d.count_list = lists.back().data();
        out.push_back(d);
    }
    return out;
}

inline std::vector<DispatchRecord> x87_records(const X87Row* rows, size_t n,
                                               std::vector<std::vector<uint32_t>>& lists) {
    std::vector<DispatchRecord> out;
    // Room for n more lists is an upper limit, since rows without a list add none.
    lists.reserve(lists.size() + n);
    for (size_t i = 0; i < n; ++i) {
        const X87Row& r = rows[i];
        // The timing, table size, block count and packed group counts have no source in an x87 row
        // and keep these initial values.
        DispatchRecord d{};
        d.max_exponent = r.max_exponent;
        d.fft_length = r.fft_length;
        d.loop_count = r.loop_count;
        d.level_loop_count1 = r.level1;
        d.level_loop_count2 = r.level2;
        d.level_loop_count3 = r.level3;
        // Without a list, count_list keeps its value from d{} and level4 is not used.
        if (r.has_list) {
            lists.push_back({r.level4, 0});
            d.count_list = lists.back().data();
        }
        out.push_back(d);
    }
    return out;
}
