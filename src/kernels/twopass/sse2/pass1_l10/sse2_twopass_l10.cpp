// Levels2-10 modules: every length runs the shared frame through the
// scratch area; a module is its geometry, read from its record, and its
// prefetch kind.
#include "kernels/twopass/sse2/pass1_l10/sse2_twopass_l10.h"

#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

#define SSE2_TWOPASS_L10_DEFINE(n, ac, fam, clm, pf) \
    SSE2_TWOPASS_MODULE(sse2_twopass_##n##ac##_l10##fam##_clm##clm, pf)
SSE2_TWOPASS_L10_MODULES(SSE2_TWOPASS_L10_DEFINE)

namespace {

constexpr uint32_t WP = RECORD_NEEDS_WRITE_PREFETCH;
constexpr uint32_t KB256 = 256u << RECORD_CACHE_SHIFT;
constexpr uint32_t KB512 = 512u << RECORD_CACHE_SHIFT;
const uint32_t count_list[] = {1, 0};

}  // namespace

// One record; general is the pass-2 block loop's count (n_blocks - 1 in
// the 2^N-c table, whose block 0 pass 2 treats first).
#define SSE2_TWOPASS_L10_RECORD(n, ac, fam, clm, general, maxexp, timing, bytes, need, scratch,   \
                                pad, sections)                                                   \
    {maxexp, n, timing, bytes, 2u * (clm) | (need), scratch, 10,                                 \
     sse2_twopass_##n##ac##_l10##fam##_clm##clm##_fft,                                           \
     sse2_twopass_##n##ac##_l10##fam##_clm##clm##_square,                                        \
     sse2_twopass_##n##ac##_l10##fam##_clm##clm##_mul,                                           \
     sse2_twopass_##n##ac##_l10##fam##_clm##clm##_mul_both_transformed,                          \
     ((need) & WP) ? &sse2_twopass_wp_family_table : &sse2_twopass_family_table, (n) / 4096,     \
     static_cast<uint32_t>((pad) + 1), general, 1, sections, 1, count_list}
#define L10(n, fam, clm, maxexp, timing, bytes, need, scratch, pad, sections) \
    SSE2_TWOPASS_L10_RECORD(n, , fam, clm, (n) / 4096 - 1, maxexp, timing, bytes, need, scratch, pad, sections)
#define L10_AC(n, fam, clm, maxexp, timing, bytes, need, scratch, pad, sections) \
    SSE2_TWOPASS_L10_RECORD(n, _ac, fam, clm, (n) / 4096, maxexp, timing, bytes, need, scratch, pad, sections)

// Each length: the write-prefetching record, then the generic ones with the
// widest row first, so the first record a processor may use is its best.
const DispatchRecord sse2_twopass_l10_records[24] = {
    L10(163840, _wp, 2, 3251000, 0.00914f, 471424, WP, 10752, 0, 0x10008),
    L10(163840, , 2, 3251000, 0.00914f, 471424, 0, 10752, 0, 0x10008),
    L10(196608, _wp, 2, 3875000, 0.0114f, 555392, WP, 12928, 0, 0x30),
    L10(196608, , 4, 3875000, 0.0114f, 555392, KB256, 25216, 512, 0x30),
    L10(196608, , 1, 3875000, 0.0114f, 555392, 0, 6784, 256, 0x30),
    L10(229376, _wp, 2, 4512000, 0.0134f, 639616, WP, 15104, 0, 0x8008008),
    L10(229376, , 4, 4512000, 0.0134f, 639616, KB256, 29440, 512, 0x8008008),
    L10(229376, , 2, 4512000, 0.0134f, 639616, 0, 15104, 0, 0x8008008),
    L10(262144, _wp, 2, 5158000, 0.015f, 721920, WP, 17280, 0, 0x40),
    L10(262144, , 4, 5158000, 0.015f, 721920, KB256, 33664, 512, 0x40),
    L10(262144, , 2, 5158000, 0.015f, 721920, KB256, 17280, 0, 0x40),
    L10(327680, _wp, 1, 6421000, 0.0192f, 890624, WP, 11392, 256, 0x20010),
    L10(327680, , 4, 6421000, 0.0192f, 890624, KB256, 42112, 512, 0x20010),
    L10(327680, , 1, 6421000, 0.0192f, 890624, 0, 11392, 256, 0x20010),
    L10(393216, _wp, 1, 7651000, 0.0238f, 1058432, WP, 13696, 256, 0x60),
    L10(393216, , 4, 7651000, 0.0238f, 1058432, KB256, 50560, 512, 0x60),
    L10(393216, , 2, 7651000, 0.0238f, 1058432, 0, 25984, 0, 0x60),
    L10(458752, _wp, 1, 8908000, 0.0283f, 1226496, WP, 16000, 256, 0x10010010),
    L10(458752, , 4, 8908000, 0.0283f, 1226496, KB512, 59008, 512, 0x10010010),
    L10(458752, , 2, 8908000, 0.0283f, 1226496, 0, 30336, 0, 0x10010010),
    L10(524288, _wp, 1, 10180000, 0.0319f, 1392640, WP, 18304, 256, 0x80),
    L10(524288, , 4, 10180000, 0.0319f, 1392640, KB512, 67456, 512, 0x80),
    L10(524288, , 2, 10180000, 0.0319f, 1392640, 0, 34688, 0, 0x80),
    // The last record of its length: for processors with little cache.
    L10(786432, _np, 1, 15070000, 0.0507f, 2066816, 0, 27520, -128, 0xC0),
};

const DispatchRecord sse2_twopass_l10_records_ac[11] = {
    L10_AC(196608, _wp, 2, 3867000, 0.0136f, 529536, WP, 12928, 0, 0x30),
    L10_AC(196608, , 1, 3867000, 0.0136f, 529536, 0, 6784, 256, 0x30),
    L10_AC(262144, _wp, 1, 5146000, 0.0179f, 697344, WP, 9088, 256, 0x40),
    L10_AC(262144, , 4, 5146000, 0.0179f, 697344, KB256, 33664, 512, 0x40),
    L10_AC(262144, , 2, 5146000, 0.0179f, 697344, 0, 17280, 0, 0x40),
    L10_AC(393216, _wp, 1, 7635000, 0.0273f, 1036288, WP, 13696, 256, 0x60),
    L10_AC(393216, , 4, 7635000, 0.0273f, 1036288, KB512, 50560, 512, 0x60),
    L10_AC(393216, , 2, 7635000, 0.0273f, 1036288, 0, 25984, 0, 0x60),
    L10_AC(524288, _wp, 1, 10150000, 0.0368f, 1372160, WP, 18304, 256, 0x80),
    L10_AC(524288, , 4, 10150000, 0.0368f, 1372160, KB512, 67456, 512, 0x80),
    L10_AC(524288, , 2, 10150000, 0.0368f, 1372160, 0, 34688, 0, 0x80),
};

namespace {

// 163840 to 524288 follow the in-place Levels2-11 records; the records of
// 655360 and 786432 from deeper pass-2 levels lie between them and 786432
// without prefetch.
const uint32_t positions[24] = {63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74,
                                75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 94};

}  // namespace

void sse2_twopass_l10_register_tables() {
    sse2tp::register_setup_hook();
    fft_table_append(TABLE_SSE2_MINUS, sse2_twopass_l10_records, positions, 24);
    fft_table_append_run(TABLE_SSE2_PLUS, sse2_twopass_l10_records_ac, 11, 33);
}

namespace {
const bool registered = (sse2_twopass_l10_register_tables(), true);
}  // namespace
