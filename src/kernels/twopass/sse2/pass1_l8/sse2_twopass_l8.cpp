// Levels2-8 modules: every length runs the shared frame; a module is its
// geometry, read from its record, and its prefetch kind.
#include "kernels/twopass/sse2/pass1_l8/sse2_twopass_l8.h"

#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

// Instantiates a generic and a write-prefetching module for each length and table suffix, and
// registers a dispatch record for each at start-up. The records fix clm 4 and no scratch area, so
// lengths differ only in their limits, table size, loop count and sections. Module and record meet
// through pasted function names, so a length missing from the module list but present in a record
// array fails to compile.
#define SSE2_TWOPASS_L8_DEFINE(n, ac)                               \
    SSE2_TWOPASS_MODULE(sse2_twopass_##n##ac##_l8_clm4, t1)         \
    SSE2_TWOPASS_MODULE(sse2_twopass_##n##ac##_l8_wp_clm4, write)
SSE2_TWOPASS_L8_MODULES(SSE2_TWOPASS_L8_DEFINE)

namespace {

// Passed as the wp argument, it sets the flag bit and, being nonzero, also switches the record to
// the write-prefetch family table.
constexpr uint32_t WP = RECORD_NEEDS_WRITE_PREFETCH;
const uint32_t count_list[] = {1, 0};

}  // namespace

// The 897 sits in the field that holds the block pad plus one in the other record macros, so the
// pad here is 896. The loops value is the general pass-2 block count and is passed in, not derived
// from n.
#define SSE2_TWOPASS_L8_RECORD(n, ac, wp, fam, maxexp, timing, bytes, loops, sections)       \
    {maxexp, n, timing, bytes, 8u | (wp), 0, 8,                                              \
     sse2_twopass_##n##ac##_l8##fam##_clm4_fft, sse2_twopass_##n##ac##_l8##fam##_clm4_square, \
     sse2_twopass_##n##ac##_l8##fam##_clm4_mul,                                              \
     sse2_twopass_##n##ac##_l8##fam##_clm4_mul_both_transformed,                             \
     (wp) ? &sse2_twopass_wp_family_table : &sse2_twopass_family_table, (n) / 1024, 897,     \
     loops, 1, sections, 1, count_list}
// Each length: the write-prefetching record, then the generic one.
#define SSE2_TWOPASS_L8_PAIR(n, ac, maxexp, timing, bytes, loops, sections)      \
    SSE2_TWOPASS_L8_RECORD(n, ac, WP, _wp, maxexp, timing, bytes, loops, sections), \
        SSE2_TWOPASS_L8_RECORD(n, ac, 0, , maxexp, timing, bytes, loops, sections)

// loops must be n / 1024 - 1 in this table, as block 0 is handled apart: 10240 has 10 blocks and 9
// loops, 32768 has 32 and 31. Nothing checks the typed value against n.
const DispatchRecord sse2_twopass_l8_records[16] = {
    SSE2_TWOPASS_L8_PAIR(10240, , 214400, 0.00047f, 59904, 9, 0x4002),
    SSE2_TWOPASS_L8_PAIR(12288, , 255300, 0.00059f, 69632, 11, 0xC),
    SSE2_TWOPASS_L8_PAIR(14336, , 297300, 0.000716f, 79488, 13, 0x2002002),
    SSE2_TWOPASS_L8_PAIR(16384, , 340400, 0.000787f, 89088, 15, 0x10),
    SSE2_TWOPASS_L8_PAIR(20480, , 423300, 0.00103f, 107904, 19, 0x8004),
    SSE2_TWOPASS_L8_PAIR(24576, , 504600, 0.00132f, 127232, 23, 0x18),
    SSE2_TWOPASS_L8_PAIR(28672, , 587500, 0.00156f, 146688, 27, 0x4004004),
    SSE2_TWOPASS_L8_PAIR(32768, , 671400, 0.00175f, 165888, 31, 0x20),
};

// All blocks go through the general loop here, so loops is the full n / 1024: 12 for 12288,
// against 11 in the table above.
const DispatchRecord sse2_twopass_l8_records_ac[8] = {
    SSE2_TWOPASS_L8_PAIR(12288, _ac, 254800, 0.000626f, 64896, 12, 0xC),
    SSE2_TWOPASS_L8_PAIR(16384, _ac, 339100, 0.000857f, 84224, 16, 0x10),
    SSE2_TWOPASS_L8_PAIR(24576, _ac, 503400, 0.00135f, 123904, 24, 0x18),
    SSE2_TWOPASS_L8_PAIR(32768, _ac, 669600, 0.00179f, 162816, 32, 0x20),
};

void sse2_twopass_l8_register_tables() {
    sse2tp::register_setup_hook();
    // Sixteen records from place 31 end at 46, and the in-place Levels2-11 run starts at 47.
    fft_table_append_run(TABLE_SSE2_MINUS, sse2_twopass_l8_records, 16, 31);
    // Places 17 to 24, followed by the all-complex Levels2-11 run at 25.
    fft_table_append_run(TABLE_SSE2_PLUS, sse2_twopass_l8_records_ac, 8, 17);
}

namespace {
// Placed after the record arrays so that they are initialised before the registration reads them.
const bool registered = (sse2_twopass_l8_register_tables(), true);
}  // namespace
