// The dispatch records of the x87 one-pass family and its family table.
// One row per record: length, maximum exponent, timing (seconds per
// squaring, scaled from the SSE2 record of the same length by the measured
// x87/SSE2 ratio), table bytes, loop_count, level_loop_count1 to 3 and the
// single list entry (0: no list).
#include "kernels/onepass/x87/x87_onepass.h"

// Ties every transform length to its four entry points, limits and loop counts as constant data,
// so adding a length means adding a row and raising the counts. Both record arrays point at this
// one family table, so the sums and normalisations are common to all lengths and read the length
// at run time. Registration hands the arrays to the shared FFT tables. Slots here are positional:
// a rational block, then an irrational block in the same order, each variant without and then with
// the round-off check. The nullptr pairs hold places this family does not fill, so dropping one
// would shift every later slot.
const FamilyTable x87_onepass_family_table = {{
    x87_onepass_add_norm, x87_onepass_add, x87_onepass_sub_norm, x87_onepass_sub,
    x87_onepass_addsub_norm, x87_onepass_addsub, x87_onepass_copy_zero,
    x87_onepass_add, x87_onepass_sub, x87_onepass_addsub,
    x87_onepass_norm_rat_addin, x87_onepass_norm_rat_addin_chk,
    x87_onepass_norm_rat_mulc, x87_onepass_norm_rat_mulc_chk,
    x87_onepass_norm_rat_lowhalf, x87_onepass_norm_rat_lowhalf_chk,
    nullptr, nullptr,
    x87_onepass_norm_rat_zp_plain, x87_onepass_norm_rat_zp_plain_chk,
    x87_onepass_norm_rat_zp_mulc, x87_onepass_norm_rat_zp_mulc_chk,
    x87_onepass_norm_irr_addin, x87_onepass_norm_irr_addin_chk,
    x87_onepass_norm_irr_mulc, x87_onepass_norm_irr_mulc_chk,
    x87_onepass_norm_irr_lowhalf, x87_onepass_norm_irr_lowhalf_chk,
    nullptr, nullptr,
    x87_onepass_norm_irr_zp_plain, x87_onepass_norm_irr_zp_plain_chk,
    x87_onepass_norm_irr_zp_mulc, x87_onepass_norm_irr_zp_mulc_chk,
}};

namespace {

// The count lists of the records that have one (each ended by 0).
const uint32_t list_2[2] = {2, 0};
const uint32_t list_3[2] = {3, 0};
const uint32_t list_1[2] = {1, 0};
const uint32_t list_4[2] = {4, 0};

// Maps a row's last column to a static list, so the record's pointer stays valid for the whole
// run. For example, 2 yields {2, 0}, while 0 yields nullptr. A value above 4 also yields nullptr
// without any diagnostic, so a larger count needs its own array and branch here.
constexpr const uint32_t* list_of(uint32_t e) {
    return e == 1 ? list_1 : e == 2 ? list_2 : e == 3 ? list_3 : e == 4 ? list_4 : nullptr;
}

}  // namespace

// The length must be a bare literal, because it is pasted into the function names: ROW(32, ...)
// refers to x87_onepass_32_fft. The record stores the maximum exponent before the length, the
// reverse of the argument order.
#define ROW(n, maxexp, timing, bytes, lc, l1, l2, l3, l4)                                   \
    {maxexp, n, timing, bytes, 0, 0, 0, x87_onepass_##n##_fft, x87_onepass_##n##_square,    \
     x87_onepass_##n##_mul, x87_onepass_##n##_mul_both_transformed,                         \
     &x87_onepass_family_table, 0, 0, lc, l1, l2, l3, list_of(l4)}
// Same field order as ROW, with _ac_ pasted into the function names; a change to the record layout
// has to be made in both macros.
#define ACROW(n, maxexp, timing, bytes, lc, l1, l2, l3, l4)                                 \
    {maxexp, n, timing, bytes, 0, 0, 0, x87_onepass_##n##_ac_fft,                           \
     x87_onepass_##n##_ac_square, x87_onepass_##n##_ac_mul,                                 \
     x87_onepass_##n##_ac_mul_both_transformed, &x87_onepass_family_table, 0, 0, lc, l1,    \
     l2, l3, list_of(l4)}

// Rows ascend in length, and loop_count is n/8 - 1 throughout, such as 511 for 4096. The exponent
// grows more slowly than the length: 755/32 is about 23.6 bits per double, 89047/4096 about 21.7.
const DispatchRecord x87_onepass_records[29] = {
    ROW(32, 755, 3.05e-06f, 672, 3, 1, 1, 1, 0),
    ROW(40, 939, 5.32e-06f, 948, 4, 1, 1, 1, 0),
    ROW(48, 1113, 5.52e-06f, 1128, 5, 1, 1, 1, 0),
    ROW(56, 1303, 8.45e-06f, 1356, 6, 1, 1, 1, 0),
    ROW(64, 1499, 6.27e-06f, 1392, 7, 1, 1, 1, 0),
    ROW(80, 1857, 7.49e-06f, 1848, 9, 2, 1, 1, 0),
    ROW(96, 2211, 1.42e-05f, 2208, 11, 2, 1, 1, 0),
    ROW(112, 2585, 1.6e-05f, 2616, 13, 3, 1, 1, 0),
    ROW(128, 2953, 9.86e-06f, 2832, 15, 3, 1, 1, 0),
    ROW(160, 3663, 2.39e-05f, 3840, 19, 4, 2, 1, 0),
    ROW(192, 4359, 2.69e-05f, 4608, 23, 5, 2, 1, 0),
    ROW(224, 5093, 3.51e-05f, 5424, 27, 6, 3, 1, 0),
    ROW(256, 5833, 3.82e-05f, 5712, 31, 7, 3, 1, 0),
    ROW(320, 7243, 6.2e-05f, 7680, 39, 9, 2, 1, 0),
    ROW(384, 8639, 6.61e-05f, 9216, 47, 11, 2, 1, 0),
    ROW(448, 10085, 8.9e-05f, 10800, 55, 13, 3, 1, 0),
    ROW(512, 11537, 8.01e-05f, 11472, 63, 15, 3, 1, 0),
    ROW(640, 14301, 0.000147f, 15552, 79, 19, 4, 2, 0),
    ROW(768, 17047, 0.00016f, 18672, 95, 23, 5, 2, 0),
    ROW(896, 19881, 0.000231f, 21840, 111, 27, 6, 3, 0),
    ROW(1024, 22799, 0.000216f, 22992, 127, 31, 7, 3, 0),
    ROW(1280, 28295, 0.00038f, 31152, 159, 39, 9, 2, 0),
    ROW(1536, 33761, 0.000404f, 37392, 191, 47, 11, 2, 0),
    ROW(1792, 39411, 0.000586f, 43680, 223, 55, 13, 3, 0),
    ROW(2048, 45061, 0.000598f, 46032, 255, 63, 15, 3, 0),
    ROW(2560, 55825, 0.00105f, 62544, 319, 79, 19, 4, 2),
    ROW(3072, 66519, 0.000908f, 75072, 383, 95, 23, 5, 2),
    ROW(3584, 77599, 0.0012f, 87648, 447, 111, 27, 6, 3),
    ROW(4096, 89047, 0.00109f, 92112, 511, 127, 31, 7, 3),
};

// Lengths are only powers of two or three times one, and loop_count is n/8 here, without the minus
// one of the other table.
const DispatchRecord x87_onepass_records_ac[15] = {
    ACROW(32, 755, 4.8e-06f, 976, 4, 1, 1, 1, 0),
    ACROW(48, 1111, 6.53e-06f, 1608, 6, 3, 1, 1, 0),
    ACROW(64, 1485, 1.34e-05f, 1952, 8, 4, 1, 1, 0),
    ACROW(96, 2199, 1.18e-05f, 3072, 12, 3, 1, 1, 0),
    ACROW(128, 2947, 1.82e-05f, 3904, 16, 4, 1, 1, 1),
    ACROW(192, 4345, 3.74e-05f, 6288, 24, 6, 3, 1, 0),
    ACROW(256, 5817, 4.21e-05f, 7808, 32, 8, 4, 1, 1),
    ACROW(384, 8607, 8.16e-05f, 12432, 48, 12, 3, 1, 0),
    ACROW(512, 11515, 0.000108f, 15616, 64, 16, 4, 1, 1),
    ACROW(768, 17001, 0.000245f, 25008, 96, 24, 6, 3, 1),
    ACROW(1024, 22701, 0.000294f, 31232, 128, 32, 8, 4, 1),
    ACROW(1536, 33569, 0.000492f, 49872, 192, 48, 12, 3, 0),
    ACROW(2048, 44951, 0.0005f, 62464, 256, 64, 16, 4, 1),
    ACROW(3072, 66319, 0.00134f, 99888, 384, 96, 24, 6, 3),
    ACROW(4096, 88747, 0.00128f, 124928, 512, 128, 32, 8, 4),
};

// The counts must equal the array sizes. A failed first append skips the second, and either
// failure ends in the fatal call.
void x87_onepass_register_tables() {
    // The one-pass lengths head both tables: places 0 to 28 and 0 to 14.
    if (!fft_table_append_run(TABLE_X87_MINUS, x87_onepass_records, 29, 0) ||
        !fft_table_append_run(TABLE_X87_PLUS, x87_onepass_records_ac, 15, 0))
        fft_tables_fatal("x87 one-pass records clash with a table's places or lengths");
}
