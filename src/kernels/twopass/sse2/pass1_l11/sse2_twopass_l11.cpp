// In-place Levels2-11 modules: every length runs the shared frame on the
// number itself; a module is its geometry, read from its record, and its
// prefetch kind.
#include "kernels/twopass/sse2/pass1_l11/sse2_twopass_l11.h"

#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

// Instantiates two kernel modules for each length and table suffix, then describes each module in
// a dispatch record. A record points at the four entry functions of one module, and a static
// initialiser hands both record arrays to the SSE2 dispatch tables at start-up. Pasted function
// names are the only tie between module and record, so a length needs an entry in the module list
// as well as in a record array.
#define SSE2_TWOPASS_L11_DEFINE(n, ac)                               \
    SSE2_TWOPASS_MODULE(sse2_twopass_##n##ac##_l11_clm4, t1)         \
    SSE2_TWOPASS_MODULE(sse2_twopass_##n##ac##_l11_wp_clm4, write)
SSE2_TWOPASS_L11_MODULES(SSE2_TWOPASS_L11_DEFINE)

namespace {

// Used twice in a record: ORed into the flags beside the 8, and tested as a condition to pick the
// family table, so it has to be nonzero. Generic records pass 0 instead.
constexpr uint32_t WP = RECORD_NEEDS_WRITE_PREFETCH;
const uint32_t count_list[] = {1, 0};

}  // namespace

// Block pad 0; general is the pass-2 block loop's count (n_blocks - 1 in
// the 2^N-c table, whose block 0 pass 2 treats first).
#define SSE2_TWOPASS_L11_RECORD(n, ac, wp, fam, general, maxexp, timing, bytes, sections)       \
    {maxexp, n, timing, bytes, 8u | (wp), 0, 11,                                                \
     sse2_twopass_##n##ac##_l11##fam##_clm4_fft, sse2_twopass_##n##ac##_l11##fam##_clm4_square, \
     sse2_twopass_##n##ac##_l11##fam##_clm4_mul,                                                \
     sse2_twopass_##n##ac##_l11##fam##_clm4_mul_both_transformed,                               \
     (wp) ? &sse2_twopass_wp_family_table : &sse2_twopass_family_table, (n) / 8192, 1,          \
     general, 1, sections, 1, count_list}
// Each length: the write-prefetching record, then the generic one.
#define SSE2_TWOPASS_L11_PAIR(n, ac, general, maxexp, timing, bytes, sections)              \
    SSE2_TWOPASS_L11_RECORD(n, ac, WP, _wp, general, maxexp, timing, bytes, sections),     \
        SSE2_TWOPASS_L11_RECORD(n, ac, 0, , general, maxexp, timing, bytes, sections)
// The empty second argument pastes to nothing, giving names without a table suffix. For 40960
// there are 5 blocks, of which the general loop takes 4.
#define SSE2_TWOPASS_L11_MINUS(n, maxexp, timing, bytes, sections) \
    SSE2_TWOPASS_L11_PAIR(n, , (n) / 8192 - 1, maxexp, timing, bytes, sections)
// Here the general loop takes each block: 49152 gives 6 blocks and a count of 6.
#define SSE2_TWOPASS_L11_PLUS(n, maxexp, timing, bytes, sections) \
    SSE2_TWOPASS_L11_PAIR(n, _ac, (n) / 8192, maxexp, timing, bytes, sections)

// Each line expands to two records that differ in flags, functions and family table, so 8 lengths
// fill the 16 elements. The array size and the count passed at registration must change together.
const DispatchRecord sse2_twopass_l11_records[16] = {
    SSE2_TWOPASS_L11_MINUS(40960, 835200, 0.00225f, 189696, 0x2001),
    SSE2_TWOPASS_L11_MINUS(49152, 995500, 0.00279f, 206208, 0x6),
    SSE2_TWOPASS_L11_MINUS(57344, 1158000, 0.00327f, 222976, 0x1001001),
    SSE2_TWOPASS_L11_MINUS(65536, 1325000, 0.00367f, 239488, 0x8),
    SSE2_TWOPASS_L11_MINUS(81920, 1648000, 0.00474f, 273408, 0x4002),
    SSE2_TWOPASS_L11_MINUS(98304, 1966000, 0.00584f, 306688, 0xC),
    SSE2_TWOPASS_L11_MINUS(114688, 2287000, 0.00693f, 340096, 0x2002002),
    SSE2_TWOPASS_L11_MINUS(131072, 2614000, 0.00779f, 373248, 0x10),
};

const DispatchRecord sse2_twopass_l11_records_ac[8] = {
    SSE2_TWOPASS_L11_PLUS(49152, 992800, 0.00303f, 145280, 0x6),
    SSE2_TWOPASS_L11_PLUS(65536, 1320000, 0.00404f, 178560, 0x8),
    SSE2_TWOPASS_L11_PLUS(98304, 1962000, 0.00644f, 245632, 0xC),
    SSE2_TWOPASS_L11_PLUS(131072, 2610000, 0.00871f, 312064, 0x10),
};

void sse2_twopass_l11_register_tables() {
    sse2tp::register_setup_hook();
    // The run fills places 47 to 62, directly after the Levels2-8 run (31 to 46) and before the
    // Levels2-10 records, which start at 63. One more length here would shift the places used by
    // those later records.
    fft_table_append_run(TABLE_SSE2_MINUS, sse2_twopass_l11_records, 16, 47);
    // Places 25 to 32, between the all-complex Levels2-8 run ending at 24 and the Levels2-10 run
    // starting at 33.
    fft_table_append_run(TABLE_SSE2_PLUS, sse2_twopass_l11_records_ac, 8, 25);
}

namespace {
// The comma expression runs the registration during static initialisation. It stands below the
// records because objects in one source file are initialised in order of definition; between files
// no order is fixed, which is why the places are given explicitly.
const bool registered = (sse2_twopass_l11_register_tables(), true);
}  // namespace
