// The one row format of every two-pass dispatch record, SSE2 and x87: a row
// holds what the record's description prints (its table and place, length,
// levels, family, row width and pad, limits and sizes); each kernel tree's
// maker derives the remaining words and its entry points from it, so a new
// record is one row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_dispatch.h"

enum class TwoPassTable : uint8_t { minus, ac };  // 2^N-c, all-complex

// Families as the selection knows them. write_prefetch and tight need the
// 3DNow! write prefetch (flag bit 30); prefetch (x87) needs PREFETCH (bit 31).
enum class TwoPassFamily : uint8_t { generic, write_prefetch, no_prefetch, tight, prefetch };

struct TwoPassRow {
    TwoPassTable table;
    uint32_t place;          // index in its table: the selection's preference
    uint32_t length;         // FFT length in doubles
    uint32_t levels2;
    TwoPassFamily family;
    uint32_t clm;            // row width in column units (flags low 16 = 2*clm)
    int32_t pad;             // block pad bytes (-128 for no-prefetch and tight)
    uint32_t max_exponent;
    float timing;
    uint32_t table_bytes;
    uint32_t cache_kb;       // least level-2 cache (flags bits 16-29)
    uint32_t scratch_bytes;  // 0: in place
    uint32_t sections;       // level_loop_count2: block counts in 11-bit fields
};

// The four entries and the family table a family's records name.
struct TwoPassEntries {
    OpRoutine fft, square, mul, mul_both_transformed;
    const FamilyTable* family;
};

// The module name of a row: <prefix>_<len>[_ac]_l<L>[_wp|_np|_pf]_clm<k>[_tight].
std::string twopass_record_name(const char* prefix, const TwoPassRow& r);

// The flags word: 2*clm, the cache need, the family's feature bit.
uint32_t twopass_record_flags(const TwoPassRow& r);

// A record of one kernel tree, with the row it was made from.
struct TwoPassRecord {
    const TwoPassRow* row;
    const DispatchRecord* record;
};

// One kernel tree's records: its maker, its tables, what it has made.
struct TwoPassTree {
    const char* prefix;  // of the module names
    int table_minus, table_ac;
    DispatchRecord (*make)(const TwoPassRow&);
    std::vector<DispatchRecord> records[2];  // minus, ac; never reallocated once made
    std::vector<uint32_t> places[2];
    std::vector<TwoPassRecord> made;
};

// Makes the tree's records from its rows (once; later calls return the same
// records) and registers them at their places. A clash of places or a length
// out of order is fatal: a table would silently lose records.
std::span<const TwoPassRecord> twopass_register(TwoPassTree& tree, std::span<const TwoPassRow> rows);
