// FFT implementations as data: the dispatch record of one kernel, the family
// table of a kernel family, the four dispatch tables (x87 and SSE2, each for
// c < 0 and for c >= 0) that the kernel folders fill in order of preference,
// and fft_select, which picks the record for a modulus on this processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fft/fft_setup.h"

// ---------------------------------------------------------------------------
// Family table: the 34 routine addresses of one kernel family.
inline constexpr int FAMILY_TABLE_SLOTS = 34;
struct FamilyTable {
    OpRoutine slots[FAMILY_TABLE_SLOTS];  // 16, 17, 28, 29 stay null
};

// Bits of DispatchRecord::flags.
inline constexpr uint32_t RECORD_CLM_MASK = 0xFFFF;          // 2*clm
inline constexpr uint32_t RECORD_CACHE_SHIFT = 16;           // min L2 in KB
inline constexpr uint32_t RECORD_CACHE_MASK = 0x3FFF;
inline constexpr uint32_t RECORD_NEEDS_WRITE_PREFETCH = 0x40000000;  // cpu 0x40
inline constexpr uint32_t RECORD_NEEDS_PREFETCH = 0x80000000;        // cpu 0x04

// One FFT implementation. A record with max_exponent 0 ends a table.
struct DispatchRecord {
    uint32_t max_exponent;   // largest number of bits carried
    uint32_t fft_length;     // N in doubles
    float timing;            // seconds per squaring on the reference machine
    uint32_t table_bytes;    // set-up tables
    uint32_t flags;          // see RECORD_* above
    uint32_t scratch_bytes;  // pass-2 scratch area (0 = in place)
    uint32_t levels2;        // 0 = one-pass
    OpRoutine fft;                   // forward FFT (operation 1)
    OpRoutine square;                // square in place (2)
    OpRoutine mul;                   // multiply by a transformed operand (3)
    OpRoutine mul_both_transformed;  // product of two transformed operands (4)
    const FamilyTable* family;
    uint32_t block_count;
    uint32_t packed_group_counts;    // two-pass: 1 + block pad
    uint32_t loop_count;
    uint32_t level_loop_count1;
    uint32_t level_loop_count2;
    uint32_t level_loop_count3;
    // Zero-terminated count list; null is an empty list. Its first entry
    // becomes level_loop_count4.
    const uint32_t* count_list;
};

// The record's minimum level-2 cache in KB (0 = none).
inline uint32_t record_cache_kb(const DispatchRecord& r) {
    return (r.flags >> RECORD_CACHE_SHIFT) & RECORD_CACHE_MASK;
}
// The first entry of the count list, 0 for an empty list.
inline uint32_t record_first_count(const DispatchRecord& r) {
    return r.count_list ? r.count_list[0] : 0;
}

// ---------------------------------------------------------------------------
// The four dispatch tables.
enum DispatchTableId : int {
    TABLE_X87_MINUS = 0,   // x87_dispatch_table (2^N-c)
    TABLE_X87_PLUS = 1,    // x87_dispatch_table_ac (all-complex)
    TABLE_SSE2_MINUS = 2,  // sse2_dispatch_table
    TABLE_SSE2_PLUS = 3,   // sse2_dispatch_table_ac
    DISPATCH_TABLE_COUNT = 4,
};

// Records in order of preference. The table holds pointers to the kernel
// folders' own records, which are never copied or moved: a selected record
// stays where it is while other folders register. records ends with a null
// pointer; positions[i] is the place records[i] was registered for.
// Lengths never decrease along a table.
struct DispatchTable {
    std::vector<const DispatchRecord*> records;
    std::vector<uint32_t> positions;
};
extern DispatchTable x87_dispatch_table;
extern DispatchTable x87_dispatch_table_ac;
extern DispatchTable sse2_dispatch_table;
extern DispatchTable sse2_dispatch_table_ac;

DispatchTable& fft_dispatch_table(int which);

// Registers count records (up to a record with max_exponent 0) in one
// table, record i at place positions[i]. A table is in position order
// whatever order the kernel folders register in, so one length's
// preference order may mix records of several folders. The table keeps
// pointers: the records must stay as long as they are registered.
// Registering the same array again does nothing. false, with the table
// unchanged, when a place is taken twice or a record's length would stand
// before a shorter one.
bool fft_table_append(int which, const DispatchRecord* records, const uint32_t* positions,
                      size_t count);
// The same with consecutive places from first_position on.
bool fft_table_append_run(int which, const DispatchRecord* records, size_t count,
                          uint32_t first_position);
// "" when the table's places run from 0 without an empty one, else what
// is missing.
std::string fft_table_gap(int which);
// A start-up failure of the dispatch tables: reported, then the process ends.
[[noreturn]] void fft_tables_fatal(const std::string& what);
// Empties one table (tests install their own records this way).
void fft_table_clear(int which);
// Records of a table, not counting the end marker.
size_t fft_table_size(int which);

// ---------------------------------------------------------------------------
// Globals of the selection.
inline constexpr uint32_t FFT_KERNEL_VERSION = 2413;

// Table heads: the null-terminated record lists of the four tables, kept
// current by every registration.
extern const DispatchRecord* const* table_sse2_minus;
extern const DispatchRecord* const* table_sse2_plus;
extern const DispatchRecord* const* table_x87_minus;
extern const DispatchRecord* const* table_x87_plus;
extern uint32_t kernel_version;
extern const DispatchRecord* selected_record;  // null after a failed selection
extern int32_t forced_impl_index;  // v >= 1: the v-th usable record of the forced length
extern double bpw_margin;
extern int32_t max_small_multiplier;

// Stores the four table heads and kernel_version.
void fft_register_tables();

// 0 when the version text of v is "24.13", else 1001.
int32_t fft_check_kernel_version(uint32_t v);

// Picks a record for k*2^n+c (b is not consulted): 0 normal record, 1
// zero-padded record, 1001 wrong transform code, 1002 nothing fits (also for
// c = 0, which is no special form, and for a forced length whose words would
// be wider than 30 bits). The choice is left in selected_record.
int32_t fft_select(double k, uint32_t b, uint32_t n, int32_t c, uint32_t forced_length);
