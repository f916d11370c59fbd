// Every x87 two-pass record as a row, in place order per table; the maker
// derives the rest. The prefetching twins stand just before their records.
#include "kernels/twopass/x87/records/x87_twopass_records.h"

namespace {

using enum TwoPassTable;
using enum TwoPassFamily;

// table, place, length, Levels2, family, clm, pad, max exponent, timing, table bytes,
// least L2 KB, scratch bytes, sections
const TwoPassRow rows[] = {
    // 8 pass-2 levels (blocks of 256 pairs, in place): 5120 to 81920.
    {minus, 29, 5120, 8, generic, 2, 0, 110400, 0.00152f, 24848, 0, 0, 1},
    {minus, 30, 6144, 8, generic, 2, 0, 131100, 0.00191f, 28016, 0, 0, 1},
    {minus, 31, 7168, 8, generic, 2, 0, 152800, 0.00226f, 31232, 0, 0, 1},
    {minus, 32, 8192, 8, generic, 2, 0, 175300, 0.00242f, 34400, 0, 0, 1},
    {minus, 33, 10240, 8, generic, 2, 0, 217700, 0.00333f, 40880, 0, 0, 1},
    {minus, 34, 12288, 8, generic, 2, 0, 258200, 0.00397f, 47264, 0, 0, 1},
    {minus, 35, 14336, 8, generic, 2, 0, 301400, 0.00488f, 53696, 0, 0, 1},
    {minus, 36, 16384, 8, generic, 2, 0, 346100, 0.00522f, 59936, 0, 0, 1},
    {minus, 37, 20480, 8, generic, 2, 0, 430300, 0.00692f, 72800, 0, 0, 1},
    {minus, 38, 24576, 8, generic, 2, 0, 511600, 0.00826f, 85568, 0, 0, 1},
    {minus, 39, 28672, 8, generic, 2, 0, 596100, 0.0101f, 98384, 0, 0, 1},
    {minus, 40, 32768, 8, generic, 2, 0, 683700, 0.0109f, 111008, 0, 0, 1},
    {minus, 41, 40960, 8, prefetch, 2, 0, 848800, 0.0151f, 136832, 0, 0, 1},
    {minus, 42, 40960, 8, generic, 2, 0, 848800, 0.0151f, 136832, 0, 0, 1},
    {minus, 43, 49152, 8, prefetch, 2, 0, 1009000, 0.0184f, 162416, 0, 0, 1},
    {minus, 44, 49152, 8, generic, 2, 0, 1009000, 0.0184f, 162416, 0, 0, 1},
    {minus, 45, 57344, 8, prefetch, 2, 0, 1177000, 0.0227f, 188048, 0, 0, 1},
    {minus, 46, 57344, 8, generic, 2, 0, 1177000, 0.0227f, 188048, 0, 0, 1},
    {minus, 47, 65536, 8, prefetch, 1, 0, 1350000, 0.0252f, 213152, 0, 0, 1},
    {minus, 48, 65536, 8, generic, 1, 0, 1350000, 0.0252f, 213152, 0, 0, 1},
    {minus, 49, 81920, 8, prefetch, 1, 0, 1678000, 0.036f, 264752, 0, 0, 1},
    {minus, 50, 81920, 8, generic, 1, 0, 1678000, 0.036f, 264752, 0, 0, 1},
    {ac, 15, 6144, 8, generic, 2, 0, 130600, 0.00191f, 26512, 0, 0, 1},
    {ac, 16, 8192, 8, generic, 2, 0, 174000, 0.00284f, 32960, 0, 0, 1},
    {ac, 17, 12288, 8, generic, 2, 0, 257700, 0.00397f, 46000, 0, 0, 1},
    {ac, 18, 16384, 8, generic, 2, 0, 344700, 0.00588f, 58752, 0, 0, 1},
    {ac, 19, 24576, 8, generic, 2, 0, 508600, 0.00826f, 84688, 0, 0, 1},
    {ac, 20, 32768, 8, generic, 2, 0, 679400, 0.01299f, 110336, 0, 0, 1},
    {ac, 21, 49152, 8, prefetch, 2, 0, 1006000, 0.0184f, 162352, 0, 0, 1},
    {ac, 22, 49152, 8, generic, 2, 0, 1006000, 0.0184f, 162352, 0, 0, 1},
    {ac, 23, 65536, 8, prefetch, 1, 0, 1345000, 0.03283f, 213504, 0, 0, 1},
    {ac, 24, 65536, 8, generic, 1, 0, 1345000, 0.03283f, 213504, 0, 0, 1},
};

}  // namespace

// The span takes its length from the array's bound, so a row added or removed above needs no count
// changed here, and it views static storage, so it stays valid after the call.
// x87_twopass_register hands these rows on with x87_twopass_make_record, which stops fatally on a
// row that breaks its rules: the length must be a whole number, at least two, of blocks of 2 <<
// Levels2 doubles, pad must be 0, and at 8 levels the scratch bytes must be 0. Length 5120 at 8
// levels gives 5120 / 512 = 10 blocks and a loop count of 9 in the minus table; 6144 in the ac
// table gives 12 and 12.
std::span<const TwoPassRow> x87_twopass_rows() { return rows; }
