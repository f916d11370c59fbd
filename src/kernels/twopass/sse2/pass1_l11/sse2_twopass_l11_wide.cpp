// Levels2-11 modules of 640K to 2M: every length runs the shared frame; a
// module is its geometry, read from its record, and its prefetch kind.
#include "kernels/twopass/sse2/pass1_l11/sse2_twopass_l11_wide.h"

#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

// Instantiates one module per length, suffix and variant, and lists each in a dispatch record with
// its scratch size, block pad and flags. The variant token holds the clm and, for the modules
// without prefetch, an np_ prefix, so it selects the functions a record points at. The prefetch
// kind itself is not stored in the record. At start-up both arrays go into the SSE2 tables at
// listed places, interleaved with records from other folders.
#define SSE2_TWOPASS_L11_WIDE_DEFINE(n, ac, v, pf) SSE2_TWOPASS_MODULE(sse2_twopass_##n##ac##_l11_##v, pf)
// The list in the header drives both the declarations there and the definitions here: 26 modules,
// matching the 17 and 9 records below. The records and their places are not generated from it and
// have to be extended by hand.
SSE2_TWOPASS_L11_WIDE_MODULES(SSE2_TWOPASS_L11_WIDE_DEFINE)

namespace {

const uint32_t count_list[] = {1, 0};

}  // namespace

// last: 1 in the 2^N-c table, whose pass-2 loop leaves block 0 to its own
// code, 0 in the all-complex table.
#define SSE2_TWOPASS_L11_WIDE_RECORD(n, ac, v, last, maxexp, timing, bytes, flags, scratch, pad, sections) \
    {maxexp, n, timing, bytes, flags, scratch, 11,                                                      \
     sse2_twopass_##n##ac##_l11_##v##_fft, sse2_twopass_##n##ac##_l11_##v##_square,                     \
     sse2_twopass_##n##ac##_l11_##v##_mul, sse2_twopass_##n##ac##_l11_##v##_mul_both_transformed,       \
     &sse2_twopass_family_table, (n) / 8192, static_cast<uint32_t>(1 + (pad)), (n) / 8192 - (last), 1,  \
     sections, 1, count_list}
// The variadic part carries the seven values from maxexp to sections. The pad is stored plus one:
// 512 becomes 513, while -128 becomes -127, which needs the cast in the record macro because a
// negative constant may not narrow to unsigned inside braces.
#define REAL(n, v, ...) SSE2_TWOPASS_L11_WIDE_RECORD(n, , v, 1, __VA_ARGS__)
// With last 0 the general count equals the block count: 786432 gives 96 and 96, where the other
// table would give 96 and 95.
#define AC(n, v, ...) SSE2_TWOPASS_L11_WIDE_RECORD(n, _ac, v, 0, __VA_ARGS__)

// The low flag digit is twice the clm: 8, 4 or 2. Within a length the flags value falls from one
// record to the next, so the more demanding records are met first and the one with plain 0x2 comes
// last.
const DispatchRecord sse2_twopass_l11_wide_records[17] = {
    REAL(655360, clm4, 12650000, 0.041f, 1437440, 0x1000008, 42112, 0, 0x20010),
    REAL(655360, clm1, 12650000, 0.041f, 1437440, 0x2, 11392, 256, 0x20010),
    REAL(786432, clm4, 15070000, 0.0507f, 1703552, 0x1010008, 50560, 0, 0x60),
    REAL(786432, clm2, 15070000, 0.0507f, 1703552, 0x1000004, 25984, 512, 0x60),
    REAL(917504, clm4, 17550000, 0.0607f, 1969920, 0x1010008, 59008, 0, 0x10010010),
    REAL(917504, clm2, 17550000, 0.0607f, 1969920, 0x1000004, 30336, 512, 0x10010010),
    REAL(917504, np_clm1, 17550000, 0.0607f, 1969920, 0x2, 16000, -128, 0x10010010),
    REAL(1048576, clm4, 20050000, 0.0676f, 2234368, 0x2000008, 67456, 0, 0x80),
    REAL(1048576, clm2, 20050000, 0.0676f, 2234368, 0x1000004, 34688, 512, 0x80),
    REAL(1048576, np_clm1, 20050000, 0.0676f, 2234368, 0x2, 18304, -128, 0x80),
    REAL(1310720, clm2, 24930000, 0.0892f, 2769152, 0x1000004, 43392, 512, 0x40020),
    REAL(1310720, np_clm1, 24930000, 0.0892f, 2769152, 0x2, 22912, -128, 0x40020),
    REAL(1572864, clm1, 29690000, 0.113f, 3301760, 0x1000002, 27520, 256, 0xC0),
    REAL(1572864, np_clm1, 29690000, 0.113f, 3301760, 0x2, 27520, -128, 0xC0),
    REAL(1835008, clm1, 34560000, 0.135f, 3834368, 0x1000002, 32128, 256, 0x20020020),
    REAL(1835008, np_clm1, 34560000, 0.135f, 3834368, 0x2, 32128, -128, 0x20020020),
    REAL(2097152, np_clm1, 39500000, 0.155f, 4362240, 0x2, 36736, -128, 0x100),
};

const DispatchRecord sse2_twopass_l11_wide_records_ac[9] = {
    AC(786432, clm4, 15040000, 0.0566f, 1648640, 0x2000008, 50560, 0, 0x60),
    AC(786432, clm2, 15040000, 0.0566f, 1648640, 0x1000004, 25984, 512, 0x60),
    AC(786432, np_clm1, 15040000, 0.0566f, 1648640, 0x2, 13696, -128, 0x60),
    AC(1048576, clm4, 20000000, 0.0761f, 2181120, 0x2000008, 67456, 0, 0x80),
    AC(1048576, clm2, 20000000, 0.0761f, 2181120, 0x1000004, 34688, 512, 0x80),
    AC(1048576, np_clm1, 20000000, 0.0761f, 2181120, 0x2, 18304, -128, 0x80),
    AC(1572864, clm1, 29640000, 0.125f, 3252352, 0x1000002, 27520, 256, 0xC0),
    AC(1572864, np_clm1, 29640000, 0.125f, 3252352, 0x2, 27520, -128, 0xC0),
    AC(2097152, np_clm1, 39390000, 0.169f, 4317184, 0x2, 36736, -128, 0x100),
};

#undef REAL
#undef AC

namespace {

// Their places among the records of every folder; the Levels2-12 records of
// a length stand before these, one all-complex 1M record between them.
const uint32_t places[17] = {88, 89, 92, 93, 98, 99, 100, 104, 105, 106, 109, 110, 114, 115, 119, 120, 125};
// Entry i belongs to record i of the all-complex array. For 1048576 the clm4 record takes 51, the
// Levels2-12 clm 1 record takes 52, and clm2 and np_clm1 follow at 53 and 54.
const uint32_t places_ac[9] = {46, 47, 48, 51, 53, 54, 58, 59, 63};

}  // namespace

void sse2_twopass_l11_wide_register_tables() {
    // Every registration function in these folders makes this call first, so it runs several times
    // when several record sets are linked in.
    sse2tp::register_setup_hook();
    // The places have gaps, so a list is passed instead of a first place. For 786432, 90 and 91
    // are Levels2-12 records, 92 and 93 come from here, and 94 is the Levels2-10 record without
    // prefetch. The count covers both arrays, which must stay equally long and in step.
    fft_table_append(TABLE_SSE2_MINUS, sse2_twopass_l11_wide_records, places, 17);
    fft_table_append(TABLE_SSE2_PLUS, sse2_twopass_l11_wide_records_ac, places_ac, 9);
}

namespace {
// Runs only if this object file is linked. From a static library, that takes a reference to one of
// its symbols.
const bool registered = (sse2_twopass_l11_wide_register_tables(), true);
}  // namespace
