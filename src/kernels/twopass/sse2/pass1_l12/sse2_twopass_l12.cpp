// Levels2-12 modules: every length runs the shared frame; a module is its
// geometry, read from its record. All of them prefetch the next row group.
#include "kernels/twopass/sse2/pass1_l12/sse2_twopass_l12.h"

#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

#define SSE2_TWOPASS_L12_DEFINE(n, ac, clm) SSE2_TWOPASS_MODULE(sse2_twopass_##n##ac##_l12_clm##clm, t1)
SSE2_TWOPASS_L12_MODULES(SSE2_TWOPASS_L12_DEFINE)

namespace {

const uint32_t count_list[] = {1, 0};

}  // namespace

// The block pad grows with clm: 256, 512 or 1024 bytes. last: 1 in the
// 2^N-c table, whose pass-2 loop leaves block 0 to its own code, 0 in the
// all-complex table.
#define SSE2_TWOPASS_L12_RECORD(n, ac, clm, last, maxexp, timing, bytes, flags, scratch, sections)      \
    {maxexp, n, timing, bytes, flags, scratch, 12,                                                      \
     sse2_twopass_##n##ac##_l12_clm##clm##_fft, sse2_twopass_##n##ac##_l12_clm##clm##_square,           \
     sse2_twopass_##n##ac##_l12_clm##clm##_mul,                                                        \
     sse2_twopass_##n##ac##_l12_clm##clm##_mul_both_transformed, &sse2_twopass_family_table,           \
     (n) / 16384, 1 + 256 * (clm), (n) / 16384 - (last), 1, sections, 1, count_list}
#define REAL(n, clm, ...) SSE2_TWOPASS_L12_RECORD(n, , clm, 1, __VA_ARGS__)
#define AC(n, clm, ...) SSE2_TWOPASS_L12_RECORD(n, _ac, clm, 0, __VA_ARGS__)

const DispatchRecord sse2_twopass_l12_records[19] = {
    REAL(655360, 2, 12650000, 0.041f, 1214848, 0x4000004, 10752, 0x10008),
    REAL(786432, 2, 15070000, 0.0507f, 1413504, 0x4000004, 12928, 0x30),
    REAL(917504, 2, 17550000, 0.0607f, 1612416, 0x4000004, 15104, 0x8008008),
    REAL(1048576, 1, 20050000, 0.0676f, 1809408, 0x4000002, 9088, 0x40),
    REAL(1310720, 4, 24930000, 0.0892f, 2207488, 0x1010008, 42112, 0x20010),
    REAL(1572864, 4, 29690000, 0.113f, 2604672, 0x2000008, 50560, 0x60),
    REAL(1572864, 1, 29690000, 0.113f, 2604672, 0x1010002, 13696, 0x60),
    REAL(1835008, 4, 34560000, 0.135f, 3002112, 0x2000008, 59008, 0x10010010),
    REAL(1835008, 1, 34560000, 0.135f, 3002112, 0x1010002, 16000, 0x10010010),
    REAL(2097152, 4, 39500000, 0.155f, 3397632, 0x2000008, 67456, 0x80),
    REAL(2097152, 1, 39500000, 0.155f, 3397632, 0x1010002, 18304, 0x80),
    REAL(2097152, 2, 39500000, 0.155f, 3397632, 0x1000004, 34688, 0x80),
    REAL(2621440, 4, 49100000, 0.204f, 4194560, 0x2000008, 84352, 0x40020),
    REAL(2621440, 1, 49100000, 0.204f, 4194560, 0x2, 22912, 0x40020),
    REAL(3145728, 4, 58520000, 0.259f, 4989312, 0x2000008, 101248, 0xC0),
    REAL(3145728, 1, 58520000, 0.259f, 4989312, 0x2, 27520, 0xC0),
    REAL(3670016, 4, 68130000, 0.323f, 5784064, 0x4000008, 118144, 0x20020020),
    REAL(3670016, 2, 68130000, 0.323f, 5784064, 0x2000004, 60800, 0x20020020),
    REAL(3670016, 1, 68130000, 0.323f, 5784064, 0x2, 32128, 0x20020020),
};

// The two 1572864 records reserve 1536 scratch bytes beyond what their
// modules use; the extra room only moves the tables after the scratch area.
const DispatchRecord sse2_twopass_l12_records_ac[10] = {
    AC(786432, 2, 15040000, 0.0566f, 1285248, 0x4000004, 12928, 0x30),
    AC(1048576, 4, 20000000, 0.0761f, 1682432, 0x8000008, 33664, 0x40),
    AC(1048576, 1, 20000000, 0.0761f, 1682432, 0x1010002, 9088, 0x40),
    AC(1572864, 4, 29640000, 0.125f, 2480128, 0x2000008, 52096, 0x60),
    AC(1572864, 1, 29640000, 0.125f, 2480128, 0x1010002, 15232, 0x60),
    AC(2097152, 4, 39390000, 0.169f, 3274752, 0x2000008, 67456, 0x80),
    AC(2097152, 1, 39390000, 0.169f, 3274752, 0x1000002, 18304, 0x80),
    AC(3145728, 4, 58410000, 0.289f, 4870272, 0x4000008, 101248, 0xC0),
    AC(3145728, 2, 58410000, 0.289f, 4870272, 0x2000004, 52096, 0xC0),
    AC(3145728, 1, 58410000, 0.289f, 4870272, 0x2, 27520, 0xC0),
};

#undef REAL
#undef AC

namespace {

// Their places among the records of every folder: after the
// write-prefetching records of a length, before its Levels2-11 records (but
// for the all-complex 1M clm 1 record), last where a length has none.
const uint32_t places[19] = {87,  91,  97,  103, 108, 112, 113, 117, 118, 122,
                             123, 124, 128, 129, 132, 133, 136, 137, 138};
const uint32_t places_ac[10] = {45, 50, 52, 56, 57, 61, 62, 66, 67, 68};

}  // namespace

void sse2_twopass_l12_register_tables() {
    sse2tp::register_setup_hook();
    fft_table_append(TABLE_SSE2_MINUS, sse2_twopass_l12_records, places, 19);
    fft_table_append(TABLE_SSE2_PLUS, sse2_twopass_l12_records_ac, places_ac, 10);
}

namespace {
const bool registered = (sse2_twopass_l12_register_tables(), true);
}  // namespace
